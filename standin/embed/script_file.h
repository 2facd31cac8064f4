// Reading the script file.
#pragma once

#include <sys/stat.h>

#include <string>

namespace vorn {

// Reads all bytes of the file `path` into `text` ("-" is a file of that
// name: scripts read files by name). Only a regular file or a pipe (or
// socket) is read: a device such as /dev/zero has no end. False with the
// reason in `error` otherwise, or when it cannot be opened or read.
bool read_script(const std::string &path, std::string &text, std::string &error);

// Opens `path` for reading when it is of a kind read_script reads (looked
// at before the open and again on what was opened): the descriptor, with
// its stat in `st`; -1 with the reason in `error` otherwise.
int open_readable(const std::string &path, struct stat &st, std::string &error);

// The same for standard input, the script of `vorn -`.
bool read_standard_input(std::string &text, std::string &error);

// Whether standard input is something read_script takes as a script.
bool stdin_is_script();

}  // namespace vorn
