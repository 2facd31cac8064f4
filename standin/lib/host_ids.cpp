// Path ids: one per canonical path, and the path names they stand for.
#include "host_paths.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace {

constexpr short first_id = 1;
constexpr short last_id = 0x7ffe;

struct id_table {
  std::vector<path_entry> entries; // id - 1
  std::unordered_map<std::string, short> ids;
  bool said_full = false;
};

id_table &table() {
  static id_table *t = new id_table; // never destroyed, as in host_objects
  return *t;
}

// The id of a canonical path, made on first sight.
bool id_of(const std::string &canonical, short *id) {
  id_table &t = table();
  auto found = t.ids.find(canonical);
  if (found != t.ids.end()) {
    *id = found->second;
    return true;
  }
  if (t.entries.size() >= static_cast<size_t>(last_id - first_id + 1)) {
    // Said once: a silent failure would look to a script like an empty folder.
    if (!t.said_full) object_error(nullptr, "too many paths; no id for %s", canonical.c_str());
    t.said_full = true;
    return false;
  }
  t.entries.push_back({canonical, {}});
  *id = static_cast<short>(t.entries.size());
  t.ids.emplace(canonical, *id);
  return true;
}

} // namespace

path_entry *host_entry_of(short id) {
  id_table &t = table();
  if (id < first_id || id > static_cast<short>(t.entries.size())) return nullptr;
  return &t.entries[static_cast<size_t>(id - first_id)];
}

bool host_resolve(const char *path, short *id, char *buf) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path, nullptr), &std::free);
  if (!real) return false;
  size_t len = std::strlen(real.get());
  short got;
  if (len >= VORN_PATH_MAX || !id_of(std::string(real.get(), len), &got)) return false;
  if (id) *id = got;
  if (buf) std::memcpy(buf, real.get(), len + 1);
  return true;
}

short path_frompathname(const char *pathname, short *id, char *buf) {
  if (!pathname || !*pathname || strnlen(pathname, VORN_PATH_MAX) >= VORN_PATH_MAX) return 1;
  return host_resolve(pathname, id, buf) ? 0 : 1;
}

short path_topathname(short id, const char *filename, char *buf) {
  if (!buf) return 1;
  buf[0] = '\0';
  const path_entry *e = host_entry_of(id);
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
