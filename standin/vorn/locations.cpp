#include "locations.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace vorn {

namespace {

// The folder of the running executable with symbolic links resolved, so a
// link to the runner still finds the modules beside the real file.
fs::path executable_folder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec);
  return exe.parent_path();
}

// `p` made absolute and normal, with no trailing separator ("" is ".").
std::string absolute_text(const fs::path &p) {
  std::error_code ec;
  fs::path given = p.empty() ? fs::path(".") : p;
  fs::path abs = fs::absolute(given, ec);
  fs::path normal = (ec ? given : abs).lexically_normal();
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal.string();
}

}  // namespace

std::string extensions_folder(const options &opts) {
  if (opts.extensions) return *opts.extensions;
  fs::path here = executable_folder();
  std::error_code ec;
  if (fs::is_directory(here / "extensions", ec)) return (here / "extensions").string();
  return (here.parent_path() / "lib" / "vorn" / "extensions").string();
}

std::vector<std::string> search_roots(const options &opts, const char *vorn_path) {
  std::vector<std::string> roots;
  roots.push_back(absolute_text(opts.code ? fs::path(".") : fs::path(opts.script).parent_path()));
  for (const std::string &dir : opts.paths) roots.push_back(absolute_text(dir));
  std::string rest = vorn_path ? vorn_path : "";
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find(':', start);
    if (end == std::string::npos) end = rest.size();
    if (end > start) roots.push_back(absolute_text(rest.substr(start, end - start)));
    start = end + 1;
  }
  return roots;
}

}  // namespace vorn
