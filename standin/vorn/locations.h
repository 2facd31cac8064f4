// Where the runner finds its extension modules and which folders make up
// the search path.
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace vorn {

// The module folder: --extensions if given; else "extensions" beside the
// real executable (the build tree); else ../lib/vorn/extensions from it (the
// installed layout).
std::string extensions_folder(const options &opts);

// The search path roots in order: the script's folder (the working folder
// for -e), each --path, then each non-empty entry of `vorn_path` (the
// colon-separated VORN_PATH, may be null). Relative folders are made
// absolute against the working folder.
std::vector<std::string> search_roots(const options &opts, const char *vorn_path);

}  // namespace vorn
