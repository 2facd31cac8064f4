// The search path: bare folder names looked up breadth-first below roots.
#include "host_paths.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <deque>
#include <utility>

namespace {

constexpr int search_depth = 8; // levels below a root that nameinpath sees

std::vector<std::string> &roots() {
  static auto *r = new std::vector<std::string>; // never destroyed, as in host_objects
  return *r;
}

// Breadth-first below `root`: every folder one level down is looked at
// before any two levels down. Links are not followed.
bool search_below(const std::string &root, const char *name, short *id) {
  std::deque<std::pair<std::string, int>> queue{{root, 0}};
  while (!queue.empty()) {
    auto [dir, depth] = std::move(queue.front());
    queue.pop_front();
    DIR *d = host_open_dir(dir.c_str(), depth > 0 ? O_NOFOLLOW : 0);
    if (!d) continue;
    while (dirent *e = readdir(d)) {
      if (host_is_dot(e->d_name)) continue;
      bool folder = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st;
        folder = fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISDIR(st.st_mode);
      }
      if (!folder) continue;
      std::string child = dir + "/" + e->d_name;
      if (std::strcmp(e->d_name, name) == 0 && host_resolve(child.c_str(), id, nullptr)) {
        closedir(d);
        return true;
      }
      if (depth + 1 < search_depth) queue.emplace_back(std::move(child), depth + 1);
    }
    closedir(d);
  }
  return false;
}

} // namespace

void vornhost_add_searchroot(const char *dir) {
  if (dir && *dir) roots().emplace_back(dir);
}

short nameinpath(const char *name, short *id) {
  if (!name || !*name || std::strchr(name, '/') || host_is_dot(name)) return 1;
  short found;
  for (const std::string &root : roots()) {
    if (search_below(root, name, &found)) {
      if (id) *id = found;
      return 0;
    }
  }
  return 1;
}
