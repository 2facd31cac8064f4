// The engine's self-hosted code (the parts of its standard library written
// in JavaScript) is parsed anew by every context unless it is given the
// result of an earlier parse. That result is kept in the user's cache
// folder, $XDG_CACHE_HOME/vorn (else ~/.cache/vorn), as
//
//   "vorn-shc" (8 bytes)  | build id length (4 bytes) | the build id
//   | content length (8 bytes) | XXH3 64-bit hash of the content (8 bytes)
//   | the content
//
// all in the machine's byte order. The build id is the GNU build-id note of
// the object the engine is in (libmozjs-102.so), since the content is only
// good for the engine that wrote it. A file that is missing, unreadable, not
// the user's own, short, of another engine or whose content does not hash
// to what it says is ignored and written anew: to a temporary file in the
// same folder, then renamed over the old one, so readers never see half a
// file.
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <js/BuildId.h>
#include <js/Initialization.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "embed_internal.h"
#include "vorn_text.h"

// The hash, inline: no library to load at every start for it.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace vorn {

namespace {

constexpr char magic[8] = {'v', 'o', 'r', 'n', '-', 's', 'h', 'c'};

// The GNU build id of a loaded object, "" when it has none.
std::string build_id_of(const dl_phdr_info *info) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const char *at = reinterpret_cast<const char *>(info->dlpi_addr + ph.p_vaddr);
    const char *end = at + ph.p_memsz;
    while (at + sizeof(ElfW(Nhdr)) <= end) {
      ElfW(Nhdr) note;
      std::memcpy(&note, at, sizeof note);
      const char *name = at + sizeof note;
      const char *desc = name + ((note.n_namesz + 3) & ~3u);
      if (desc + note.n_descsz > end) break;
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
          std::memcmp(name, "GNU", 4) == 0)
        return std::string(desc, note.n_descsz);
      at = desc + ((note.n_descsz + 3) & ~3u);
    }
  }
  return "";
}

// The engine's library, told by its file name: the address of one of its
// functions taken here may be a stub in the executable.
int find_engine(dl_phdr_info *info, size_t, void *data) {
  const char *name = std::strrchr(info->dlpi_name, '/');
  name = name ? name + 1 : info->dlpi_name;
  if (std::strncmp(name, "libmozjs-", 9) != 0) return 0;
  *static_cast<std::string *>(data) = build_id_of(info);
  return 1;
}

const std::string &engine_build_id() {
  static const std::string id = [] {
    std::string found;
    dl_iterate_phdr(find_engine, &found);
    return found;
  }();
  return id;
}

// What the engine writes into (and checks in) the code it encodes.
bool give_build_id(JS::BuildIdCharVector *out) {
  try {
    const std::string &id = engine_build_id();
    return out->append(id.data(), id.size());
  } catch (const std::bad_alloc &) {
    return false;  // called by the engine: nothing may be thrown through it
  }
}

std::string cache_folder() {
  const char *xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/vorn";
  const char *home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache/vorn";
  return "";
}

std::string header_for(size_t length, uint64_t hash) {
  const std::string &id = engine_build_id();
  uint32_t id_length = static_cast<uint32_t>(id.size());
  uint64_t content_length = length;
  std::string header(magic, sizeof magic);
  header.append(reinterpret_cast<const char *>(&id_length), sizeof id_length);
  header += id;
  header.append(reinterpret_cast<const char *>(&content_length), sizeof content_length);
  header.append(reinterpret_cast<const char *>(&hash), sizeof hash);
  return header;
}

// The content of a good cache file mapped in memory for the life of the
// process (the engine reads it until it shuts down); empty when there is
// none.
JS::SelfHostedCache map_cache(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  struct stat st;
  void *map = MAP_FAILED;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      !(st.st_mode & (S_IWGRP | S_IWOTH)) && st.st_size > 0)
    map = mmap(nullptr, st.st_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return {};
  const auto *bytes = static_cast<const uint8_t *>(map);
  size_t size = static_cast<size_t>(st.st_size);
  std::string expected = header_for(0, 0);  // for its length and build id
  size_t length_at = expected.size() - 16;
  uint64_t length = 0, hash = 0;
  if (size >= expected.size() && std::memcmp(bytes, expected.data(), length_at) == 0) {
    std::memcpy(&length, bytes + length_at, sizeof length);
    std::memcpy(&hash, bytes + length_at + 8, sizeof hash);
    const uint8_t *content = bytes + expected.size();
    if (length > 0 && length == size - expected.size() &&
        XXH3_64bits(content, length) == hash)
      return JS::SelfHostedCache(content, length);
  }
  munmap(map, size);
  return {};
}

struct cache_state {
  std::string folder, path;
  JS::SelfHostedCache content;
  std::string written;    // what this process wrote, for its later contexts
  bool rejected = false;  // the engine refused the content
};

cache_state &cache() {
  static cache_state state;
  static std::once_flag once;
  std::call_once(once, [] {
    JS::SetProcessBuildIdOp(give_build_id);
    state.folder = cache_folder();
    if (state.folder.empty() || engine_build_id().empty()) return;
    state.path = state.folder + "/selfhosted.bin";
    state.content = map_cache(state.path);
  });
  return state;
}

// The engine's writer: a cache that cannot be written is no failure.
bool write_cache(JS::SelfHostedCache content) {
  cache_state &state = cache();
  if (content.empty()) return true;
  state.written.assign(reinterpret_cast<const char *>(content.data()), content.size());
  state.content = JS::SelfHostedCache(
      reinterpret_cast<const uint8_t *>(state.written.data()), state.written.size());
  state.rejected = false;
  std::string parent = state.folder.substr(0, state.folder.rfind('/'));
  mkdir(parent.c_str(), 0700);  // ~/.cache itself may be missing
  mkdir(state.folder.c_str(), 0700);
  std::string temp = state.path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return true;
  std::string header =
      header_for(content.size(), XXH3_64bits(content.data(), content.size()));
  bool written = vorn_write_all(fd, header.data(), header.size()) &&
                 vorn_write_all(fd, content.data(), content.size());
  if (close(fd) != 0) written = false;
  if (!written || rename(temp.c_str(), state.path.c_str()) != 0) unlink(temp.c_str());
  return true;
}

// Called by the engine: nothing may be thrown through it. Without memory
// for the copy and the names the cache is not written.
bool save_cache(JSContext *, JS::SelfHostedCache content) {
  try {
    return write_cache(content);
  } catch (const std::bad_alloc &) {
    return true;
  }
}

}  // namespace

bool init_self_hosted_code(JSContext *cx, bool &cache_refused) {
  cache_refused = false;
  cache_state *found = nullptr;
  try {
    found = &cache();
  } catch (const std::bad_alloc &) {
    // No room to look for the cache: parse, and keep nothing.
    return JS::InitSelfHostedCode(cx);
  }
  cache_state &state = *found;
  // Encoding the parse for the writer takes time: only when it can be kept.
  if (state.content.empty() || state.rejected)
    return JS::InitSelfHostedCode(cx, nullptr, state.path.empty() ? nullptr : save_cache);
  if (JS::InitSelfHostedCode(cx, state.content)) return true;
  // Of this engine and whole, but not what it wants: parse anew in a fresh
  // context and write it over.
  state.rejected = true;
  cache_refused = true;
  return false;
}

}  // namespace vorn
