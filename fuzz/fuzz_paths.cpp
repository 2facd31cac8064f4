// SPDX-License-Identifier: MIT
// The host's path ids, path names, search path, walks and dates on arbitrary
// bytes, over a fixture tree made at start: no crash, no write past a
// buffer, nothing written on failure, and answers that agree with each other
// and with the file system.
//
// An input is records separated by zero bytes; a record's first byte picks
// the call, the rest is its text.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "vornhost.h"

namespace {

std::string root;                    // the fixture tree, canonical
std::map<short, std::string> paths;  // every id held, its path
std::map<std::string, short> ids;
std::map<short, int> holds;                  // how many times each was given
std::map<std::string, std::string> in_path;  // bare name -> what nameinpath finds
const std::vector<std::string> roots = {"r1", "r2"};

void make_dir(const std::string &rel) { ::mkdir((root + "/" + rel).c_str(), 0755); }
void make_file(const std::string &rel) { close(creat((root + "/" + rel).c_str(), 0644)); }
void make_link(const std::string &target, const std::string &rel) {
  if (symlink(target.c_str(), (root + "/" + rel).c_str()) != 0) std::abort();
}

void make_fixture() {
  root = fuzz_fixture_root("paths");
  for (const char *d : {"r1", "r1/a", "r1/a/b", "r1/a/b/x", "r1/a/f", "r1/sp ace",
                        "r1/new\nline", "r1/.hidden", "r1/\xff\xfe", "r1/a/b/x/y", "r2",
                        "r2/x", "r2/only2", "r2/b", "r2/b/a"})
    make_dir(d);
  std::string chain = "r1";
  for (int i = 1; i <= 11; ++i) make_dir(chain += "/d" + std::to_string(i));
  make_dir("r1/" + std::string(255, 'L'));
  for (const char *f : {"r1/f", "r1/a/b/notes.txt", "r1/a/b/x/PIC.JPG", "r2/only2/x.md"})
    make_file(f);
  make_link("a", "r1/link");
  make_link("loop", "r1/loop");
  make_link("loop3", "r1/loop2");
  make_link("loop2", "r1/loop3");
  make_link("nowhere", "r1/dangling");
  make_link(root + "/r2/only2", "r1/a/b/x/to-only2");
  for (const std::string &r : roots) vornhost_add_searchroot((root + "/" + r).c_str());
  if (chdir(root.c_str()) != 0) std::abort();
}

// Breadth-first over real folders (links not followed), root by root: the
// shallowest folder of each name in the first root that has one.
void find_in_path() {
  for (const std::string &r : roots) {
    std::map<std::string, std::string> here;
    std::deque<std::string> queue{root + "/" + r};
    while (!queue.empty()) {
      std::string dir = queue.front();
      queue.pop_front();
      DIR *d = opendir(dir.c_str());
      while (dirent *e = d ? readdir(d) : nullptr) {
        std::string name = e->d_name, child = dir + "/" + name;
        struct stat st;
        if (name == "." || name == ".." || lstat(child.c_str(), &st) != 0 ||
            !S_ISDIR(st.st_mode))
          continue;
        here.emplace(name, child);
        queue.push_back(child);
      }
      if (d) closedir(d);
    }
    in_path.insert(here.begin(), here.end());  // an earlier root's entry stays
  }
}

bool in_fixture(const std::string &path) {
  return path.compare(0, root.size(), root) == 0;
}

// Records the id given for `path`: one id per path and one path per id.
void note_id(short id, const std::string &path) {
  FUZZ_CHECK(id >= 1 && id <= 0x7ffe, "id %d for %s", id, path.c_str());
  auto by_id = paths.emplace(id, path).first;
  FUZZ_CHECK(by_id->second == path, "id %d names %s and %s", id, by_id->second.c_str(),
             path.c_str());
  auto by_path = ids.emplace(path, id).first;
  FUZZ_CHECK(by_path->second == id, "%s has ids %d and %d", path.c_str(), by_path->second,
             id);
  char buf[VORN_PATH_MAX];
  FUZZ_CHECK(path_topathname(id, "", buf) == (path.size() < VORN_PATH_MAX ? 0 : 1) &&
                 path == (path.size() < VORN_PATH_MAX ? buf : path),
             "id %d reads back as %s", id, buf);
  ++holds[id];
}

// Gives back one hold on `id`; with none left the id may name another path.
void release(short id) {
  path_releaseid(id);
  auto held = holds.find(id);
  if (held == holds.end() || --held->second > 0) return;
  holds.erase(held);
  ids.erase(paths.at(id));
  paths.erase(id);
}

// A buffer of exactly VORN_PATH_MAX bytes on the heap, so a write past it
// is caught, filled with a pattern to tell whether anything was written.
struct path_buffer {
  std::unique_ptr<char[]> bytes{new char[VORN_PATH_MAX]};
  path_buffer() { std::memset(bytes.get(), 'Z', VORN_PATH_MAX); }
  bool untouched() const {
    for (int i = 0; i < VORN_PATH_MAX; ++i)
      if (bytes[i] != 'Z') return false;
    return true;
  }
};

void check_frompathname(const std::string &text) {
  path_buffer buf;
  short id = -5;
  short rc = path_frompathname(text.c_str(), &id, buf.bytes.get());
  std::unique_ptr<char, decltype(&std::free)> real(
      text.empty() ? nullptr : realpath(text.c_str(), nullptr), &std::free);
  if (rc != 0) {
    int why = errno;
    FUZZ_CHECK(id == -5 && buf.untouched(), "a failed call wrote its results");
    FUZZ_CHECK(!real || (ids.size() >= 0x7ffe && why == ENOSPC),
               "refused the existing %s", real.get());
    return;
  }
  FUZZ_CHECK(real, "resolved \"%s\" (%zu bytes), which names nothing", text.c_str(),
             text.size());
  // Any text resolves; the buffer holds the canonical path when it fits.
  bool fits = std::strlen(real.get()) < VORN_PATH_MAX;
  FUZZ_CHECK(std::strcmp(buf.bytes.get(), fits ? real.get() : "") == 0,
             "canonical %s, expected %s", buf.bytes.get(), real.get());
  note_id(id, real.get());
}

void check_nameinpath(const std::string &name) {
  short id = -5;
  short rc = nameinpath(name.c_str(), &id);
  auto expected = in_path.find(name);
  bool bare = name.find('/') == std::string::npos;
  if (rc != 0) {
    int why = errno;
    FUZZ_CHECK(id == -5, "a failed lookup wrote an id");
    FUZZ_CHECK(why == ENOENT || (why == ENOSPC && ids.size() >= 0x7ffe),
               "a lookup of \"%s\" failed with errno %d", name.c_str(), why);
    // How deep the search goes is the host's bound; shallow folders it must find.
    if (expected != in_path.end()) {
      size_t levels = 0;
      for (char c : expected->second.substr(root.size() + 4)) levels += c == '/';
      FUZZ_CHECK(levels > 4, "did not find %s", expected->second.c_str());
    }
    return;
  }
  FUZZ_CHECK(bare && name != "." && name != "..", "found the non-name \"%s\"",
             name.c_str());
  FUZZ_CHECK(expected != in_path.end(), "found \"%s\", which is no folder", name.c_str());
  note_id(id, expected->second);
}

void check_topathname(short id, const std::string &filename) {
  path_buffer buf;
  short rc = path_topathname(id, filename.c_str(), buf.bytes.get());
  auto known = paths.find(id);
  std::string full;
  if (known != paths.end()) {
    full = known->second;
    if (!filename.empty()) full += (full.back() == '/' ? "" : "/") + filename;
  }
  if (known == paths.end() || full.size() >= VORN_PATH_MAX) {
    FUZZ_CHECK(rc != 0 && buf.bytes[0] == '\0', "id %d with %zu bytes: rc %d", id,
               filename.size(), rc);
    return;
  }
  FUZZ_CHECK(rc == 0 && full == buf.bytes.get(), "id %d joined with \"%s\" gave \"%s\"",
             id, filename.c_str(), buf.bytes.get());
}

// What the walk tells of the entry it just delivered, against lstat and stat.
void check_entry_info(vorn_folder *walk, const std::string &folder, const char *name) {
  std::string full = folder + "/" + name;
  struct stat own, target;
  bool link = lstat(full.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
  FUZZ_CHECK((path_folderislink(walk) != 0) == link, "islink of %s", full.c_str());
  const struct stat &st = stat(full.c_str(), &target) == 0 ? target : own;
  vorn_fileinfo info{};
  info.info_size = sizeof info;
  FUZZ_CHECK(path_folderfileinfo(walk, &info) == 0 && info.size == st.st_size &&
                 info.moddate == st.st_mtim.tv_sec &&
                 info.modtime_nsec == st.st_mtim.tv_nsec && info.inode == st.st_ino,
             "entry info of %s", full.c_str());
}

// Walks the folder of a known id and compares with the file system.
void check_walk(short id) {
  const std::string &path = paths.at(id);
  vorn_folder *walk = path_openfolder(id);
  DIR *d = opendir(path.c_str());
  FUZZ_CHECK((walk != nullptr) == (d != nullptr), "open of %s", path.c_str());
  std::multiset<std::string> expected, got;
  std::map<std::string, bool> folder;
  while (dirent *e = d ? readdir(d) : nullptr) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    folder[name] = stat((path + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    expected.insert(name);
  }
  if (d) closedir(d);
  auto name = std::make_unique<char[]>(VORN_NAME_MAX);
  uint32_t type = 0;
  while (path_foldernextfile(walk, &type, name.get(), 0)) {
    size_t length = strnlen(name.get(), VORN_NAME_MAX);
    FUZZ_CHECK(length < VORN_NAME_MAX, "a name without terminator");
    got.insert(name.get());
    FUZZ_CHECK((type == 0x666f6c64) == folder[name.get()], "type %08x of %s", type,
               name.get());
    check_entry_info(walk, path, name.get());
  }
  FUZZ_CHECK(got == expected, "walk of %s: %zu entries, expected %zu", path.c_str(),
             got.size(), expected.size());
  FUZZ_CHECK(path_foldernextfile(walk, &type, name.get(), 0) == 0,
             "an entry after the end");
  vorn_fileinfo info{};
  info.info_size = sizeof info;
  FUZZ_CHECK(!walk || (path_folderfileinfo(walk, &info) != 0 && info.size == 0 &&
                       !path_folderislink(walk)),
             "entry info after the end");
  path_closefolder(walk);
}

void check_moddate(short id, const std::string &name) {
  int64_t date = -5;
  short rc = path_getfilemoddate(name.c_str(), id, &date);
  auto known = paths.find(id);
  int dir = known == paths.end()
                ? -1
                : open(known->second.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  bool readable = !name.empty() && dir >= 0 &&
                  (fstatat(dir, name.c_str(), &st, 0) == 0 ||
                   fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0);
  if (dir >= 0) close(dir);
  if (!readable) {
    FUZZ_CHECK(rc != 0 && date == 0, "date of \"%s\" in id %d: rc %d", name.c_str(), id,
               rc);
    return;
  }
  FUZZ_CHECK(rc == 0 && date == st.st_mtim.tv_sec, "date of \"%s\" in id %d",
             name.c_str(), id);
}

// `text` below the fixture's root, padded with slashes to 2047 or 2048 bytes,
// a text longer than the host's buffers: it resolves all the same.
void check_long_path(const std::string &text) {
  size_t target = VORN_PATH_MAX - 1 + (text.size() & 1),
         base = root.size() + 1 + text.size();
  if (base <= target)
    check_frompathname(root + std::string(target - base + 1, '/') + text);
}

// An id from two bytes: mostly one given out, sometimes any number.
short pick_id(const std::string &text, bool fixture_only) {
  unsigned n = text.size() >= 2 ? uint8_t(text[0]) << 8 | uint8_t(text[1]) : 0;
  if (n & 0x8000) return static_cast<short>(n & 0x7fff);
  std::vector<short> known;
  for (const auto &p : paths)
    if (!fixture_only || in_fixture(p.second)) known.push_back(p.first);
  return known.empty() ? 0 : known[n % known.size()];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) noexcept {
  make_fixture();
  find_in_path();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) noexcept {
  const char *at = reinterpret_cast<const char *>(data), *end = at + size;
  while (at < end) {
    const char *stop = static_cast<const char *>(std::memchr(at, 0, end - at));
    if (!stop) stop = end;
    if (stop > at) {
      char op = *at;
      std::string text(at + 1, stop);
      std::string rest = text.size() >= 2 ? text.substr(2) : "";
      switch (op % 8) {
        case 0:
          check_frompathname(text);
          break;
        case 1:
          check_frompathname(root + "/" + text);
          break;
        case 2:
          check_nameinpath(text);
          break;
        case 3:
          check_topathname(pick_id(text, false), rest);
          break;
        case 4: {
          short id = pick_id(text, true);
          if (paths.count(id) && in_fixture(paths[id])) check_walk(id);
          break;
        }
        case 5:
          check_moddate(pick_id(text, true), rest);
          break;
        case 6:
          check_long_path(text);
          break;
        case 7: {
          short id = pick_id(text, false);
          if (paths.count(id))
            release(id);
          else
            path_releaseid(id);  // none held: ignored
          break;
        }
      }
    }
    at = stop + 1;
  }
  return 0;
}
