// SPDX-License-Identifier: MIT
// Where the runner finds its extension modules and which folders make up
// the search path.
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace vorn {

// Where the default module folders are.
struct module_places {
  std::string exe_link;   // the link to the running executable (/proc/self/exe)
  std::string installed;  // the package's folder compiled in
  std::string local;      // the folder for modules built by others
  const char *xdg_data_home = nullptr;  // XDG_DATA_HOME, may be null
  const char *home = nullptr;           // HOME, may be null
};

// The module folders in load order: each --extensions DIR, each non-empty
// entry of `vorn_extensions` (the colon-separated VORN_EXTENSIONS, may be
// null), then the default folders. The executable is the target of
// `places.exe_link`. When "extensions" lies beside it (the build tree), that
// folder is the one default. Otherwise (the installed layout) they are the
// user's folder, $XDG_DATA_HOME/vorn/extensions (else
// $HOME/.local/share/vorn/extensions; a value that is not an absolute path
// is not used), then `places.local`, then the package's folder,
// ../lib/vorn/extensions from the executable; when the link cannot be read
// that is `places.installed`, the folder compiled in, and never anything
// relative to the working folder. The default folders may be missing. False
// with the reason in `error` when a named folder is not a folder, or when
// the executable is unknown, `places.installed` is missing and no folder was
// named.
bool extension_folders(const options &opts, const char *vorn_extensions,
                       const module_places &places, std::vector<std::string> &folders,
                       std::string &error);

// The non-empty entries of the colon-separated `list` (may be null).
std::vector<std::string> split_list(const char *list);

// The search path roots in order: the script's folder (the working folder
// for -e, standard input and the REPL), each --path, then each non-empty
// entry of `vorn_path` (the colon-separated VORN_PATH, may be null).
// Relative folders are made absolute against the working folder.
std::vector<std::string> search_roots(const options &opts, const char *vorn_path);

}  // namespace vorn
