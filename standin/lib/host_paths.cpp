// Path ids, the search path, folder walks, file dates and date conversion.
//
// Single-threaded like the rest of the host: no locks.
#include "host_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct vorn_folder {
  DIR *dir;
  int fd; // the folder's, for what is looked up in it
  short id;
  bool ended; // ran out, or failed to read: later calls deliver nothing
};

namespace {

constexpr short first_id = 1;
constexpr short last_id = 0x7ffe;
constexpr int search_depth = 8; // levels below a root that nameinpath sees

struct path_entry {
  std::string path;
  std::vector<vorn_folder *> walks; // open walks over this path
};

struct path_state {
  std::vector<path_entry> entries; // id - 1
  std::unordered_map<std::string, short> ids;
  std::vector<std::string> roots;
  bool said_full = false;
};

path_state &state() {
  static path_state *s = new path_state; // never destroyed, as in host_objects
  return *s;
}

path_entry *entry_of(short id) {
  path_state &s = state();
  if (id < first_id || id > static_cast<short>(s.entries.size())) return nullptr;
  return &s.entries[static_cast<size_t>(id - first_id)];
}

// The id of a canonical path, made on first sight.
bool id_of(const std::string &canonical, short *id) {
  path_state &s = state();
  auto found = s.ids.find(canonical);
  if (found != s.ids.end()) {
    *id = found->second;
    return true;
  }
  if (s.entries.size() >= static_cast<size_t>(last_id - first_id + 1)) {
    // Said once: a silent failure would look to a script like an empty folder.
    if (!s.said_full) object_error(nullptr, "too many paths; no id for %s", canonical.c_str());
    s.said_full = true;
    return false;
  }
  s.entries.push_back({canonical, {}});
  *id = static_cast<short>(s.entries.size());
  s.ids.emplace(canonical, *id);
  return true;
}

// Canonicalizes `path` (which must exist) and gives its id and, when `buf`
// is not null, the canonical text. Nothing is written on failure.
bool resolve(const char *path, short *id, char *buf) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path, nullptr), &std::free);
  if (!real) return false;
  size_t len = std::strlen(real.get());
  short got;
  if (len >= VORN_PATH_MAX || !id_of(std::string(real.get(), len), &got)) return false;
  if (id) *id = got;
  if (buf) std::memcpy(buf, real.get(), len + 1);
  return true;
}

constexpr uint32_t fourcc(const char (&c)[5]) {
  return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 |
         uint32_t(uint8_t(c[2])) << 8 | uint32_t(uint8_t(c[3]));
}

// Up to four bytes of text in one word, first byte most significant.
constexpr uint32_t pack(const char *text) {
  uint32_t word = 0;
  for (; *text; ++text) word = word << 8 | uint8_t(*text);
  return word;
}

// The type code of an extension of one to four bytes, packed in lower case.
// clang-format off
constexpr uint32_t code_of_extension(uint32_t ext) {
  switch (ext) {
    case pack("txt"): case pack("text"): case pack("md"): case pack("js"): return fourcc("TEXT");
    case pack("json"): return fourcc("JSON");
    case pack("aif"): case pack("aiff"): return fourcc("AIFF");
    case pack("wav"): return fourcc("WAVE");
    case pack("mp3"): return fourcc("Mp3 ");
    case pack("mid"): case pack("midi"): return fourcc("Midi");
    case pack("png"): return fourcc("PNG ");
    case pack("jpg"): case pack("jpeg"): return fourcc("JPEG");
    case pack("gif"): return fourcc("GIFf");
    case pack("pdf"): return fourcc("PDF ");
    case pack("html"): case pack("htm"): return fourcc("HTML");
    case pack("zip"): return fourcc("ZIP ");
    default: return 0; // none, or longer than any known one
  }
}
// clang-format on

// The code of the name's last extension, in any case. Only the last five
// bytes can hold the dot of an extension that short.
uint32_t code_of_name(const char *name, size_t length) {
  for (size_t dot = length; dot-- > (length > 5 ? length - 5 : 0);) {
    if (name[dot] != '.') continue;
    uint32_t ext = 0; // 0 for a name that ends with its dot
    for (size_t i = dot + 1; i < length; ++i) {
      char c = name[i];
      ext = ext << 8 | uint8_t(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return code_of_extension(ext);
  }
  return 0;
}

// The type code of a folder entry. What reading the folder told is enough
// except for links (described by their target) and unknown kinds.
uint32_t code_of_entry(int dirfd, const dirent *e, size_t length) {
  bool folder = e->d_type == DT_DIR;
  if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
    struct stat st;
    if (fstatat(dirfd, e->d_name, &st, 0) != 0) return 0; // dangling, or gone
    folder = S_ISDIR(st.st_mode);
  }
  return folder ? fourcc("fold") : code_of_name(e->d_name, length);
}

bool is_dot(const char *name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

DIR *open_dir(const char *path, int extra_flags) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags);
  if (fd < 0) return nullptr;
  DIR *d = fdopendir(fd);
  if (!d) {
    int why = errno; // the caller may want to know why (EMFILE, say)
    close(fd);
    errno = why;
  }
  return d;
}

// Breadth-first below `root`: every folder one level down is looked at
// before any two levels down. Links are not followed.
bool search_below(const std::string &root, const char *name, short *id) {
  std::deque<std::pair<std::string, int>> queue{{root, 0}};
  while (!queue.empty()) {
    auto [dir, depth] = std::move(queue.front());
    queue.pop_front();
    DIR *d = open_dir(dir.c_str(), depth > 0 ? O_NOFOLLOW : 0);
    if (!d) continue;
    while (dirent *e = readdir(d)) {
      if (is_dot(e->d_name)) continue;
      bool folder = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st;
        folder = fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISDIR(st.st_mode);
      }
      if (!folder) continue;
      std::string child = dir + "/" + e->d_name;
      if (std::strcmp(e->d_name, name) == 0 && resolve(child.c_str(), id, nullptr)) {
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
  if (dir && *dir) state().roots.emplace_back(dir);
}

short nameinpath(const char *name, short *id) {
  if (!name || !*name || std::strchr(name, '/') || is_dot(name)) return 1;
  short found;
  for (const std::string &root : state().roots) {
    if (search_below(root, name, &found)) {
      if (id) *id = found;
      return 0;
    }
  }
  return 1;
}

short path_frompathname(const char *pathname, short *id, char *buf) {
  if (!pathname || !*pathname || strnlen(pathname, VORN_PATH_MAX) >= VORN_PATH_MAX) return 1;
  return resolve(pathname, id, buf) ? 0 : 1;
}

short path_topathname(short id, const char *filename, char *buf) {
  if (!buf) return 1;
  buf[0] = '\0';
  const path_entry *e = entry_of(id);
  if (!e) return 1;
  std::string full = e->path;
  if (filename && *filename) {
    if (full.back() != '/') full += '/';
    full += filename;
  }
  if (full.size() >= VORN_PATH_MAX) return 1;
  std::memcpy(buf, full.c_str(), full.size() + 1);
  return 0;
}

vorn_folder *path_openfolder(short id) {
  path_entry *e = entry_of(id);
  if (!e) {
    errno = ENOENT;
    return nullptr;
  }
  DIR *d = open_dir(e->path.c_str(), 0);
  if (!d) return nullptr;
  auto *f = new vorn_folder{d, dirfd(d), id, false};
  e->walks.push_back(f);
  return f;
}

short path_foldernextfile(vorn_folder *folder, uint32_t *type, char *name, short) {
  if (!folder || folder->ended) return 0;
  for (;;) {
    errno = 0; // tells the end of the folder from a failed read
    const dirent *e = readdir(folder->dir);
    if (!e) {
      if (int err = errno)
        object_error(nullptr, "cannot read folder %s: %s", entry_of(folder->id)->path.c_str(),
                     std::strerror(err));
      folder->ended = true;
      return 0;
    }
    if (is_dot(e->d_name)) continue;
    if (!type && !name) return 1; // a walk that counts
    size_t length = strnlen(e->d_name, VORN_NAME_MAX - 1);
    if (type) *type = code_of_entry(folder->fd, e, length);
    if (name) {
      std::memcpy(name, e->d_name, length);
      name[length] = '\0';
    }
    return 1;
  }
}

void path_closefolder(vorn_folder *folder) {
  if (!folder) return;
  auto &walks = entry_of(folder->id)->walks;
  walks.erase(std::find(walks.begin(), walks.end(), folder));
  closedir(folder->dir);
  delete folder;
}

short path_getfilemoddate(const char *name, short id, int64_t *date) {
  if (!date) return 1;
  *date = 0;
  const path_entry *e = entry_of(id);
  if (!name || !*name || !e) return 1;
  // Dates are asked for the entries a walk delivers: an open walk's folder
  // saves building and resolving the full path.
  int dir = e->walks.empty() ? open(e->path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)
                             : e->walks.back()->fd;
  if (dir < 0) return 1;
  struct stat st;
  // A dangling link still has a date of its own.
  bool ok = fstatat(dir, name, &st, 0) == 0 || fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (e->walks.empty()) close(dir);
  if (!ok) return 1;
  *date = st.st_mtim.tv_sec;
  return 0;
}

void systime_secondstodate(int64_t seconds, vorn_date *date) {
  if (!date) return;
  static const bool zone_read = (tzset(), true);
  (void)zone_read;
  *date = vorn_date{};
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  // The year must fit its field too: the calendar runs past INT32_MAX.
  if (!localtime_r(&t, &tm) || tm.tm_year > INT32_MAX - 1900) return;
  *date = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
           tm.tm_min,         tm.tm_sec,     tm.tm_wday, tm.tm_yday + 1};
}

void sysmem_copyptr(const void *src, void *dst, int32_t bytes) {
  if (bytes <= 0 || !src || !dst) return;
  std::memmove(dst, src, static_cast<size_t>(bytes));
}
