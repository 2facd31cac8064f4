// The runner's own messages on stderr.
#pragma once

namespace vorn {

// Writes "vorn: MESSAGE\n" to stderr, each control character of MESSAGE
// shown as \xHH, as every diagnostic of the project shows them (a file name
// given on the command line cannot rewrite the line). Flushes stdout first
// so that what a script printed before the failure shows before the
// message.
void diag(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace vorn
