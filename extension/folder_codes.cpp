#include "folder_codes.h"

#include <string.h>

void code_to_text(uint32_t code, char text[5]) {
  int n = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    char c = static_cast<char>((code >> shift) & 0xff);
    if (c == '\0') break;
    text[n++] = c;
  }
  text[n] = '\0';
}

uint32_t text_to_code(const char *text) {
  uint32_t code = 0;
  bool ended = false;
  for (int i = 0; i < 4; ++i) {
    ended = ended || text[i] == '\0';
    code = (code << 8) | (ended ? 0x20u : static_cast<unsigned char>(text[i]));
  }
  return code;
}

const char *folder_extension(const char *name) {
  const char *dot = strrchr(name, '.');
  return dot ? dot : name + strlen(name);
}
