// Where the runner finds its extension modules and which folders make up
// the search path.
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace vorn {

// The module folders in load order: each --extensions DIR, each non-empty
// entry of `vorn_extensions` (the colon-separated VORN_EXTENSIONS, may be
// null), then the default folder: "extensions" beside the real executable
// (the build tree), else ../lib/vorn/extensions from it (the installed
// layout). The executable is the target of the link `exe_link`
// (/proc/self/exe); when that cannot be read the default is `installed`,
// the folder compiled in, and never anything relative to the working
// folder. False with the reason in `error` when a named folder is not a
// folder, or when the executable is unknown, `installed` is missing and no
// other folder was named.
bool extension_folders(const options &opts, const char *vorn_extensions,
                       const std::string &exe_link, const std::string &installed,
                       std::vector<std::string> &folders, std::string &error);

// The non-empty entries of the colon-separated `list` (may be null).
std::vector<std::string> split_list(const char *list);

// The search path roots in order: the script's folder (the working folder
// for -e, standard input and the REPL), each --path, then each non-empty
// entry of `vorn_path` (the colon-separated VORN_PATH, may be null).
// Relative folders are made absolute against the working folder.
std::vector<std::string> search_roots(const options &opts, const char *vorn_path);

}  // namespace vorn
