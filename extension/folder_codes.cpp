// SPDX-License-Identifier: MIT
#include "folder_codes.h"

#include <math.h>
#include <string.h>

// Unpacks from the high byte and stops at the first zero byte, so code 0 gives "" and the text
// never exceeds four characters plus the terminator.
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
    // Once the terminator is seen, `ended` keeps later bytes from being read; "mp3" is padded with
    // a space to "mp3 ".
    ended = ended || text[i] == '\0';
    code = (code << 8) | (ended ? 0x20u : static_cast<unsigned char>(text[i]));
  }
  return code;
}

// The result points into `name`, dot included: "a.tar.gz" gives ".gz", and no dot gives the empty
// tail.
const char *folder_extension(const char *name) {
  const char *dot = strrchr(name, '.');
  return dot ? dot : name + strlen(name);
}

double folder_milliseconds(int64_t seconds, uint32_t nanoseconds) {
  // Exact in 128 bits: any second, and the microseconds within it.
  __int128 us = static_cast<__int128>(seconds) * 1000000 + nanoseconds / 1000;
  __int128 ms = us / 1000, rest = us % 1000;
  // For -1 s and 999999999 ns, `us` is -1: division gives 0 and -1, corrected here to -1 and 999.
  if (rest < 0) {  // rounded down, not toward zero
    ms -= 1;
    rest += 1000;
  }
  constexpr __int128 exact = __int128{1} << 53;  // whole numbers a double holds
  double d;
  if (us > -exact && us < exact) {
    d = static_cast<double>(static_cast<int64_t>(us)) / 1000;  // the nearest double
  } else if (ms > -exact && ms < exact) {
    d = static_cast<double>(static_cast<int64_t>(ms)) + static_cast<double>(rest) / 1000;
  } else {
    d = static_cast<double>(ms);
    // The conversion may round up, as 2^53+3 does to 2^53+4; stepping down keeps the result from
    // passing `ms`.
    return static_cast<__int128>(d) > ms ? nextafter(d, -HUGE_VAL) : d;
  }
  double next = static_cast<double>(static_cast<int64_t>(ms + 1));
  // Adding the fraction can round up to the next millisecond: 2^52+1 with `rest` 999 gives 2^52+2,
  // stepped back to 2^52+1.
  return d < next ? d : nextafter(next, -HUGE_VAL);
}
