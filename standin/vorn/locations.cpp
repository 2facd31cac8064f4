// SPDX-License-Identifier: MIT
#include "locations.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace vorn {

namespace {

// `p` made absolute and normal, with no trailing separator ("" is ".").
std::string absolute_text(const fs::path &p) {
  // The error_code form reports failure without throwing; the path is then normalized as given.
  std::error_code ec;
  fs::path given = p.empty() ? fs::path(".") : p;
  fs::path abs = fs::absolute(given, ec);
  fs::path normal = (ec ? given : abs).lexically_normal();
  // Normalizing "/a/b/" keeps the last slash, which leaves no file name; its parent is "/a/b". The
  // root has no file name either and must stay as it is.
  if (!normal.has_filename() && normal != normal.root_path())
    normal = normal.parent_path();
  return normal.string();
}

bool is_folder(const std::string &dir) {
  std::error_code ec;
  return fs::is_directory(dir, ec);
}

}  // namespace

std::vector<std::string> split_list(const char *list) {
  std::vector<std::string> entries;
  std::string rest = list ? list : "";
  size_t start = 0;
  // For "a::b" start goes 0, 2, 3, 5: "a" is taken, the empty entry skipped, "b" taken, and 5 is
  // past the size of 4.
  while (start <= rest.size()) {
    size_t end = rest.find(':', start);
    if (end == std::string::npos) end = rest.size();
    if (end > start) entries.push_back(rest.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

bool extension_folders(const options &opts, const char *vorn_extensions,
                       const module_places &places, std::vector<std::string> &folders,
                       std::string &error) {
  folders = opts.extensions;
  for (std::string &dir : split_list(vorn_extensions)) folders.push_back(std::move(dir));
  // Checked before the default folders are added, so only folders named by option or variable must
  // exist.
  for (const std::string &dir : folders) {
    if (!is_folder(dir)) {
      error = "no extensions folder " + dir;
      return false;
    }
  }
  // The link is resolved so that a link to the runner still finds the
  // modules beside the real file.
  std::error_code ec;
  fs::path exe = fs::read_symlink(places.exe_link, ec);
  bool known = !ec && exe.is_absolute();
  if (known && is_folder((exe.parent_path() / "extensions").string())) {
    // A build tree's runner loads the modules built beside it, not those
    // installed for the packaged one.
    folders.push_back((exe.parent_path() / "extensions").string());
    return true;
  }
  // For /usr/bin/vorn this is /usr/lib/vorn/extensions. When the executable is unknown the value
  // is replaced below.
  fs::path package = exe.parent_path().parent_path() / "lib" / "vorn" / "extensions";
  if (!known) {
    // An unknown executable is an error only if the compiled-in folder is missing and no folder
    // was named either.
    if (!is_folder(places.installed) && folders.empty()) {
      error = "cannot tell where the extension modules are: " + places.exe_link + ": " +
              (ec ? ec.message() : "not an absolute path") + ", and " + places.installed +
              " is not a folder; name one with --extensions";
      return false;
    }
    package = places.installed;
  }
  // HOME is looked at only when XDG_DATA_HOME is unset or not absolute; with neither, there is no
  // user's folder in the list.
  if (places.xdg_data_home && places.xdg_data_home[0] == '/')
    folders.push_back(std::string(places.xdg_data_home) + "/vorn/extensions");
  else if (places.home && places.home[0] == '/')
    folders.push_back(std::string(places.home) + "/.local/share/vorn/extensions");
  folders.push_back(places.local);
  folders.push_back(package.string());
  return true;
}

std::vector<std::string> search_roots(const options &opts, const char *vorn_path) {
  std::vector<std::string> roots;
  bool script_file = !opts.code && !opts.script.empty() && opts.script != "-";
  // "lib/a.js" gives "lib"; a plain "a.js" has an empty parent, which absolute_text takes as the
  // working folder.
  roots.push_back(
      absolute_text(script_file ? fs::path(opts.script).parent_path() : fs::path(".")));
  for (const std::string &dir : opts.paths) roots.push_back(absolute_text(dir));
  for (const std::string &dir : split_list(vorn_path))
    roots.push_back(absolute_text(dir));
  return roots;
}

}  // namespace vorn
