// SPDX-License-Identifier: MIT
// What the Folder class works out with neither the engine nor the host:
// four-character codes, file name extensions and times in milliseconds.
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

// The time `seconds` + `nanoseconds` (0 to 999999999) in milliseconds since
// the epoch, as a double holds it: the fraction cut to whole microseconds,
// and the double never above the time so cut. Rounded to the nearest
// double, a time within a tenth of a microsecond of the next millisecond
// (or second) would read as that one; far from 1970, where a double holds
// no fraction, the whole milliseconds are rounded down as well.
double folder_milliseconds(int64_t seconds, uint32_t nanoseconds);

#endif  // FOLDER_CODES_H
