// SPDX-License-Identifier: MIT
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
// good for the engine that wrote it.
//
// The engine's decoder trusts the content: a file made to crash it, with
// the hash made to match, would crash every start. The hash only finds
// damage; what keeps out a file someone else made is where it may lie. The
// folder is reached one part at a time from the root, each part a folder (or
// a link) owned by root or the effective user that no one else can write to
// (a sticky folder such as /tmp lets no one else replace what the user owns
// in it); the cache folder itself is the effective user's and writable by
// no one else, and so is the file. A missing part is made only inside a
// folder of the effective user's own, so root run with another user's HOME
// makes and reads nothing there and runs without the cache.
//
// A file that is missing, too short or too long, of another engine, whose
// content does not hash to what it says or that the engine refuses is
// written anew: to a temporary file in the same folder, then renamed over
// the old one, so readers never see half a file. The content is read into
// memory of the process's own (the engine reads it until it shuts down), so
// what happens to the file later cannot reach the running process.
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
#include "vorn_trust.h"

// The hash, inline: no library to load at every start for it.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace vorn {

namespace {

constexpr char magic[8] = {'v', 'o', 'r', 'n', '-', 's', 'h', 'c'};
constexpr char file_name[] = "selfhosted.bin";

// Far more than the engine writes (under 300 KB): a longer file is not read.
constexpr uint64_t max_content = 16u << 20;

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
bool give_build_id(JS::BuildIdCharVector *out) noexcept {
  return vorn_boundary(
      [&] {
        const std::string &id = engine_build_id();
        return out->append(id.data(), id.size());
      },
      [] { return false; });
}

std::string cache_path() {
  const char *xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/vorn";
  const char *home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache/vorn";
  return "";
}

// The cache folder and the file: the effective user's own (not root's:
// what root left in a user's cache is not the user's to keep), writable by
// no one else.
bool own_and_unshared(const struct stat &st) {
  return st.st_uid == geteuid() && vorn_unshared(st);
}

// The cache folder `path` (absolute) opened (O_PATH) through trusted parts
// alone (vorn_trust.h), making a missing part only inside a folder of the
// effective user's; -1 where the way is not trusted or the folder cannot be
// had.
int open_cache_folder(const std::string &path) {
  vorn_trusted found;
  if (!vorn_open_trusted(path, true, found)) return -1;
  vorn_descriptor fd(found.fd);
  if (!(S_ISDIR(found.st.st_mode) && own_and_unshared(found.st))) return -1;
  return fd.release();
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

// The content of a good cache file in `folder`, read into memory of the
// process's own that stays for its life (the engine reads it until it shuts
// down); empty when there is none. The header and the size are checked
// before the content is read. The memory is mapped whole in one call,
// rather than taken page by page as it is written.
JS::SelfHostedCache read_cache(int folder) {
  vorn_descriptor fd(openat(folder, file_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return {};
  std::string expected = header_for(0, 0);  // for its length and build id
  size_t length_at = expected.size() - 16;
  std::string header(expected.size(), '\0');
  struct stat st;
  uint64_t length = 0, hash = 0;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !own_and_unshared(st) ||
      static_cast<uint64_t>(st.st_size) <= expected.size() ||
      static_cast<uint64_t>(st.st_size) - expected.size() > max_content ||
      vorn_read_at(fd.get(), header.data(), header.size(), 0) != header.size() ||
      header.compare(0, length_at, expected, 0, length_at) != 0)
    return {};
  std::memcpy(&length, header.data() + length_at, sizeof length);
  std::memcpy(&hash, header.data() + length_at + 8, sizeof hash);
  if (length != static_cast<uint64_t>(st.st_size) - expected.size()) return {};
  void *room = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (room == MAP_FAILED) return {};
  auto *content = static_cast<uint8_t *>(room);
  if (vorn_read_at(fd.get(), content, length, static_cast<off_t>(expected.size())) !=
          length ||
      XXH3_64bits(content, length) != hash) {
    munmap(room, length);
    return {};
  }
  return JS::SelfHostedCache(content, length);
}

struct cache_state {
  // The cache folder, open from the first look until the first context has
  // its self-hosted code (the engine writes the cache then); -1 else.
  int folder = -1;
  std::string written;  // what this process wrote, for its later contexts
  JS::SelfHostedCache content;
};

cache_state cache;
std::once_flag looked;

// Opens the cache folder and reads the cache, the first time; false when
// there was no memory to look (the folder is then closed).
bool look_for_cache() {
  return vorn_boundary(
      [] {
        std::call_once(looked, [] {
          JS::SetProcessBuildIdOp(give_build_id);
          std::string path = cache_path();
          if (path.empty() || engine_build_id().empty()) return;
          cache.folder = open_cache_folder(path);
          if (cache.folder >= 0) cache.content = read_cache(cache.folder);
        });
        return true;
      },
      [] { return false; });
}

void close_cache_folder() {
  if (cache.folder < 0) return;
  close(cache.folder);
  cache.folder = -1;
}

// A new file in `folder` for the cache to be written to, with its name.
int make_temporary(int folder, std::string &name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = std::string(file_name) + "." + std::to_string(getpid()) + "." +
           std::to_string(attempt);
    int fd = openat(folder, name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The engine's writer: a cache that cannot be written is no failure.
bool write_cache(JS::SelfHostedCache content) {
  if (content.empty()) return true;
  cache.written.assign(reinterpret_cast<const char *>(content.data()), content.size());
  cache.content = JS::SelfHostedCache(
      reinterpret_cast<const uint8_t *>(cache.written.data()), cache.written.size());
  std::string header =
      header_for(content.size(), XXH3_64bits(content.data(), content.size()));
  std::string temp;
  int fd = make_temporary(cache.folder, temp);
  if (fd < 0) return true;
  bool written = vorn_write_all(fd, header.data(), header.size()) &&
                 vorn_write_all(fd, content.data(), content.size());
  if (close(fd) != 0) written = false;
  if (!written || renameat(cache.folder, temp.c_str(), cache.folder, file_name) != 0)
    unlinkat(cache.folder, temp.c_str(), 0);
  return true;
}

// Without memory for the copy and the names the cache is not written.
bool save_cache(JSContext *, JS::SelfHostedCache content) noexcept {
  return vorn_boundary([&] { return write_cache(content); }, [] { return true; });
}

}  // namespace

bool init_self_hosted_code(JSContext *cx) {
  // The cache's own calls leave errno as they found it: it may tell why a
  // failure of the engine's came.
  int err = errno;
  bool looked = look_for_cache();
  errno = err;
  // Without memory to look the code is parsed and nothing kept. The engine
  // parses where it has no content or refuses it, and then gives the writer
  // the encoded parse, which takes time: only when it can be kept.
  bool done = looked ? JS::InitSelfHostedCode(cx, cache.content,
                                              cache.folder >= 0 ? save_cache : nullptr)
                     : JS::InitSelfHostedCode(cx);
  err = errno;
  close_cache_folder();
  errno = err;
  return done;
}

}  // namespace vorn
