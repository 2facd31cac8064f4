// SPDX-License-Identifier: MIT
// The search path: bare folder names looked up breadth-first below roots.
//
// What a search lists is remembered for the life of the process, so a name
// that is not there costs one pass over the tree, and later searches walk
// the remembered tree without touching the file system until they find a
// candidate, which is then opened for real.
#include "host_paths.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr int search_depth = 8;  // levels below a root that nameinpath sees

// A folder of a root's tree; its children (folders only) follow one another.
struct search_node {
  std::string name;
  uint32_t parent;
  uint32_t first_child = 0;
  uint32_t children = 0;
  bool listed = false;
};

struct search_root {
  std::string text;       // as the embedder gave it
  std::string canonical;  // what it named when `nodes` were listed
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<search_node> nodes;  // [0] is the root itself
};

std::vector<search_root> &roots() { return host_static<std::vector<search_root>>(); }

// How a search ended.
enum class outcome { found, missing, could_not_look };

// Out of handles or memory: the search could not look where it had to.
bool transient(int err) { return err == EMFILE || err == ENFILE || err == ENOMEM; }

// The kernel's own file systems: what they hold is made up on reading, and
// no folder a script names lives there (f_type of statfs).
bool pseudo_file_system(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case PSTOREFS_MAGIC:
    case BPF_FS_MAGIC:
    case 0x62656570: /* configfs */
    case 0x65735543: /* fusectl */
    case 0x19800202: /* mqueue */
    case HUGETLBFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case AUTOFS_SUPER_MAGIC:
    case BINFMTFS_MAGIC:
    case EFIVARFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case NSFS_MAGIC:
    case RDTGROUP_SUPER_MAGIC:
      return true;
    default:
      return false;  // devtmpfs says tmpfs, like /tmp: it is listed (it holds few
                     // folders)
  }
}

// The path of node `n` below its root, "" for the root.
std::string relative_path(const search_root &r, uint32_t n) {
  std::vector<uint32_t> chain;
  for (; n != 0; n = r.nodes[n].parent) chain.push_back(n);
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!path.empty()) path += '/';
    path += r.nodes[*it].name;
  }
  return path;
}

// A descriptor the search opened, closed when it goes.
struct open_folder {
  int fd = -1;
  open_folder() = default;
  open_folder(const open_folder &) = delete;
  open_folder &operator=(const open_folder &) = delete;
  ~open_folder() {
    if (fd >= 0) close(fd);
  }
};

// Lists the folders in `fd` (node `n`'s) into the tree, reading through
// `dir`. False with errno when out of memory; the node is then left
// unlisted. A read that fails ends the listing.
bool list(search_root &r, uint32_t n, int fd, folder_reader &dir) {
  size_t first = r.nodes.size();
  auto unlisted = [&] {
    r.nodes.resize(first);  // as it was
    return false;
  };
  bool listed = host_boundary(unlisted, [&] {
    bool listable = n == 0 || !pseudo_file_system(fd);
    dir.attach(fd);
    for (const folder_entry *e; listable && (e = dir.next());) {
      bool folder = e->type == DT_DIR;
      if (e->type == DT_UNKNOWN) {
        struct stat st;
        folder =
            fstatat(fd, e->name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      if (!folder) continue;
      // Grown geometrically, as push_back alone does; the children of one
      // folder follow one another.
      if (r.nodes.size() == r.nodes.capacity())
        r.nodes.reserve(2 * r.nodes.capacity() + 64);
      r.nodes.push_back({e->name, n});
    }
    return true;
  });
  if (!listed) return false;
  search_node &node = r.nodes[n];
  node.first_child = static_cast<uint32_t>(first);
  node.children = static_cast<uint32_t>(r.nodes.size() - first);
  node.listed = true;
  return true;
}

// The root's tree, forgotten when its text now names another folder. -1 when
// the root cannot be opened.
int open_root(search_root &r) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(r.text.c_str(), nullptr),
                                                   &std::free);
  if (!real) return -1;
  open_folder root;  // closed if the fresh tree cannot be made
  root.fd = host_open_nofollow(AT_FDCWD, real.get(), O_RDONLY | O_DIRECTORY);
  struct stat st;
  if (root.fd < 0 || fstat(root.fd, &st) != 0) return -1;
  if (r.nodes.empty() || r.canonical != real.get() || r.dev != st.st_dev ||
      r.ino != st.st_ino) {
    std::vector<search_node> fresh;
    fresh.push_back({"", 0});
    std::string canonical = real.get();
    r.nodes.swap(fresh);
    r.canonical.swap(canonical);
    r.dev = st.st_dev;
    r.ino = st.st_ino;
  }
  return std::exchange(root.fd, -1);
}

// Opens the candidate `child` of the open folder `fd` (no link followed, so
// the folder opened is the one listed) and holds the id of what it is.
outcome take(search_root &r, uint32_t child, int fd, short *id) {
  int found = openat(fd, r.nodes[child].name.c_str(),
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (found < 0) return transient(errno) ? outcome::could_not_look : outcome::missing;
  struct stat st;
  int stat_rc = fstat(found, &st);
  close(found);
  if (stat_rc != 0) return outcome::missing;
  std::string path = r.canonical;
  if (path.back() != '/') path += '/';
  path += relative_path(r, child);
  if (host_hold_id(path, st.st_dev, st.st_ino, id)) return outcome::found;
  return outcome::could_not_look;  // no free id, or no memory
}

// Breadth-first below the root: every folder one level down is looked at
// before any two levels down. Links are not followed.
outcome search_below(search_root &r, const char *name, short *id) {
  int root_fd = open_root(r);
  if (root_fd < 0) return transient(errno) ? outcome::could_not_look : outcome::missing;
  std::unique_ptr<int, void (*)(int *)> root_guard(&root_fd, [](int *fd) { close(*fd); });
  std::unique_ptr<folder_reader> dir(new folder_reader);
  std::vector<std::pair<uint32_t, int>> queue{{0, 0}};
  for (size_t head = 0; head < queue.size(); ++head) {
    auto [n, depth] = queue[head];
    bool candidate = false;
    for (uint32_t c = 0; c < r.nodes[n].children && !candidate; ++c)
      candidate = r.nodes[r.nodes[n].first_child + c].name == name;
    open_folder f;
    if (!r.nodes[n].listed || candidate) {
      f.fd = n == 0 ? dup(root_fd)
                    : host_open_nofollow(root_fd, relative_path(r, n).c_str(),
                                         O_RDONLY | O_DIRECTORY);
      if (f.fd < 0 && transient(errno)) return outcome::could_not_look;
      // Gone, unreadable, or a link now: looked at, and nothing in it.
      if (f.fd < 0 && !r.nodes[n].listed) r.nodes[n].listed = true;
    }
    if (f.fd >= 0 && !r.nodes[n].listed && !list(r, n, f.fd, *dir))
      return outcome::could_not_look;
    for (uint32_t c = 0; c < r.nodes[n].children; ++c) {
      uint32_t child = r.nodes[n].first_child + c;
      if (f.fd >= 0 && r.nodes[child].name == name) {
        outcome o = take(r, child, f.fd, id);
        if (o != outcome::missing) return o;
      }
      if (depth + 1 < search_depth) queue.emplace_back(child, depth + 1);
    }
  }
  return outcome::missing;
}

}  // namespace

void vornhost_add_searchroot(const char *dir) noexcept {
  if (!dir || !*dir) return;
  host_boundary([] {}, [&] {  // out of memory the root is not added
    search_root r;
    r.text = dir;
    roots().push_back(std::move(r));
  });
}

short nameinpath(const char *name, short *id) noexcept {
  host_count_call();
  if (!name || !*name || std::strchr(name, '/') || host_is_dot(name) ||
      std::strlen(name) > NAME_MAX) {
    errno = ENOENT;
    return 1;
  }
  return host_boundary(1, [&]() -> short {
    short found;
    for (search_root &root : roots()) {
      switch (search_below(root, name, &found)) {
        case outcome::found:
          if (id)
            *id = found;
          else
            path_releaseid(found);  // nobody to hold it
          return 0;
        case outcome::could_not_look:
          return 1;  // errno says why
        case outcome::missing:
          break;
      }
    }
    errno = ENOENT;
    return 1;
  });
}
