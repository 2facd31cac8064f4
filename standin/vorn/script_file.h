// Reading the script file.
#pragma once

#include <string>

namespace vorn {

// Reads all bytes of `path` into `text`. False with the reason in `error`
// when it cannot be opened or read (a folder cannot be read).
bool read_script(const std::string &path, std::string &text, std::string &error);

}  // namespace vorn
