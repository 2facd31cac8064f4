// Texts of the Folder class that need no engine: four-character codes and
// file name extensions.
#ifndef FOLDER_CODES_H
#define FOLDER_CODES_H

#include <stdint.h>

// The four bytes of `code`, most significant first, then a zero; a zero
// byte inside the code ends the text early.
void code_to_text(uint32_t code, char text[5]);

// The code of the first four bytes of `text`, blanks standing in for the
// bytes a shorter text lacks; never holds a zero byte.
uint32_t text_to_code(const char *text);

// The extension of the file name `name`: from its last '.' to its end,
// the dot included; the terminating zero (an empty text) when it has none.
const char *folder_extension(const char *name);

#endif  // FOLDER_CODES_H
