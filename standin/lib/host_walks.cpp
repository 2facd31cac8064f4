// Folder walks and the type codes of the entries they deliver.
#include "host_paths.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

namespace {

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
    case pack("txt"): case pack("text"): case pack("md"): case pack("js"): return VORN_TYPECODE("TEXT");
    case pack("json"): return VORN_TYPECODE("JSON");
    case pack("aif"): case pack("aiff"): return VORN_TYPECODE("AIFF");
    case pack("wav"): return VORN_TYPECODE("WAVE");
    case pack("mp3"): return VORN_TYPECODE("Mp3 ");
    case pack("mid"): case pack("midi"): return VORN_TYPECODE("Midi");
    case pack("png"): return VORN_TYPECODE("PNG ");
    case pack("jpg"): case pack("jpeg"): return VORN_TYPECODE("JPEG");
    case pack("gif"): return VORN_TYPECODE("GIFf");
    case pack("pdf"): return VORN_TYPECODE("PDF ");
    case pack("html"): case pack("htm"): return VORN_TYPECODE("HTML");
    case pack("zip"): return VORN_TYPECODE("ZIP ");
    case pack("flac"): return VORN_TYPECODE("FLAC");
    case pack("ogg"): case pack("oga"): case pack("opus"): return VORN_TYPECODE("OggS");
    case pack("m4a"): return VORN_TYPECODE("M4A ");
    case pack("webp"): return VORN_TYPECODE("WEBP");
    case pack("svg"): return VORN_TYPECODE("SVG ");
    case pack("tif"): case pack("tiff"): return VORN_TYPECODE("TIFF");
    case pack("bmp"): return VORN_TYPECODE("BMPf");
    case pack("heic"): case pack("heif"): return VORN_TYPECODE("HEIC");
    default: return 0; // none, or longer than any known one
  }
}
// clang-format on

// The code of the name's last extension, in any case. Only the last five
// bytes can hold the dot of an extension that short.
uint32_t code_of_name(const char *name, size_t length) {
  for (size_t dot = length; dot-- > (length > 5 ? length - 5 : 0);) {
    if (name[dot] != '.') continue;
    uint32_t ext = 0;  // 0 for a name that ends with its dot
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
uint32_t code_of_entry(int dirfd, const dirent64 *e, size_t length) {
  bool folder = e->d_type == DT_DIR;
  if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
    struct stat st;
    if (fstatat(dirfd, e->d_name, &st, 0) != 0) return 0;  // dangling, or gone
    folder = S_ISDIR(st.st_mode);
  }
  return folder ? VORN_TYPECODE("fold") : code_of_name(e->d_name, length);
}

// The type code of the window's front entry, whose stat tells what a link
// points to.
uint32_t code_of_front(stat_prefetch &ahead, size_t length) {
  unsigned char t = ahead.front_type();
  bool folder = t == DT_DIR;
  if (t == DT_LNK || t == DT_UNKNOWN) {
    const prefetch_stat &made = ahead.front_stat();
    if (!made.ok || made.dangling) return 0;
    folder = S_ISDIR(made.mode);
  }
  return folder ? VORN_TYPECODE("fold") : code_of_name(ahead.front_name(), length);
}

short next_from_window(vorn_folder *folder, uint32_t *type, char *name) {
  stat_prefetch &ahead = *folder->ahead;
  folder->last = nullptr;  // what readdir gave is gone with the window's reads
  if (folder->in_window) ahead.pop();
  ahead.fill(folder->dir);
  folder->in_window = !ahead.empty();
  if (!folder->in_window) {
    if (int err = ahead.read_error())
      object_error(nullptr, "cannot read folder %s: %s",
                   host_entry_of(folder->id)->path.c_str(), std::strerror(err));
    folder->ended = true;
    return 0;
  }
  if (!type && !name) return 1;
  size_t length = std::min(ahead.front_length(), size_t{VORN_NAME_MAX - 1});
  if (type) *type = code_of_front(ahead, length);
  if (name) {
    std::memcpy(name, ahead.front_name(), length);
    name[length] = '\0';
  }
  return 1;
}

}  // namespace

const char *host_walk_last_name(const vorn_folder *walk) {
  if (walk->in_window) return walk->ahead->front_name();
  return walk->last ? walk->last->d_name : nullptr;
}

const prefetch_stat *host_walk_stat(vorn_folder *walk) {
  if (walk->in_window) return &walk->ahead->front_stat();
  if (!walk->ahead && !walk->ended)
    walk->ahead = stat_prefetch::make(walk->dir.fd(), stat_prefetch::walk_limits());
  return nullptr;
}

namespace {

// A walk that only counted (it delivered no name) and holds its whole folder
// (see folder_reader), closed, kept for the next open over its id: that walk
// delivers the same entries again without reading the folder, when the
// folder provably did not change from before the count read it to the
// walk's own first read. This is what makes the module's count-then-walk
// read a folder once, but for one of a great many entries. A walk that
// delivered names is not kept: close() lets its folder go. One at most, so
// it costs one descriptor and what its reader holds.
vorn_folder *kept = nullptr;

// The memory of one walk freed, for the next: walks of a recursive walk
// follow one another.
void *spare = nullptr;

void free_walk(vorn_folder *walk) {
  close(walk->dir.fd());
  walk->~vorn_folder();
  if (spare)
    std::free(walk);
  else
    spare = walk;
}

void drop_kept() {
  if (kept) free_walk(kept);
  kept = nullptr;
}

// File systems that stamp change times from this machine's clock, to the
// second or finer: a change time there that is a second old means no change
// since. Network and FUSE file systems take times from elsewhere, FAT keeps
// them to two seconds. Asked once for each device.
bool local_times(int fd, dev_t dev) {
  struct known {
    dev_t dev;
    bool local;
  };
  static known seen[16];
  static size_t count = 0;
  for (size_t i = 0; i < count; ++i)
    if (seen[i].dev == dev) return seen[i].local;
  struct statfs fs;
  bool local = false;
  if (fstatfs(fd, &fs) == 0) {
    switch (fs.f_type) {
      case EXT4_SUPER_MAGIC:  // ext2 and ext3 as well
      case XFS_SUPER_MAGIC:
      case BTRFS_SUPER_MAGIC:
      case TMPFS_MAGIC:
      case F2FS_SUPER_MAGIC:
      case OVERLAYFS_SUPER_MAGIC:
      case RAMFS_MAGIC:
        local = true;
        break;
      default:
        break;
    }
  }
  if (count < sizeof seen / sizeof *seen) seen[count++] = known{dev, local};
  return local;
}

// How far ahead of the real one the clock that settled() reads runs: 0 but
// for tests (vornhost_set_clock_ahead, VORN_TEST_CLOCK_AHEAD).
int64_t clock_ahead_ns = [] {
  const char *seconds = std::getenv("VORN_TEST_CLOCK_AHEAD");
  return seconds ? static_cast<int64_t>(std::strtod(seconds, nullptr) * 1e9) : 0;
}();

constexpr int64_t nanoseconds(const struct timespec &t) {
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Whether every change to the folder after `st` was taken gives it a change
// time other than st's: true once that time is a whole second in the past
// on a file system that stamps from this clock. (A newer one could be shared
// by a change made in the same tick of the clock, or second of a coarser
// file system.) Adding, removing or renaming an entry, or changing the
// folder's mode or owner, all set the change time.
bool settled(const struct stat &st, int fd) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  bool old = nanoseconds(st.st_ctim) + 1000000000 <= nanoseconds(now) + clock_ahead_ns;
  return old && local_times(fd, st.st_dev);
}

bool same_time(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The kept walk, started over, when it is over `e` (id `id`) and may still
// read true: the path names the folder it read (the folder of the id, by
// device and inode), whose change time is what it was before the read. Its
// first read proves it again (first_read). Null otherwise, and then nothing
// is kept.
vorn_folder *take_kept(const path_entry &e, short id) {
  if (!kept || kept->id != id) return nullptr;
  vorn_folder *walk = kept;
  kept = nullptr;
  struct stat st;
  if (fstatat(AT_FDCWD, e.path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      st.st_dev != e.dev || st.st_ino != e.ino || !same_time(st.st_ctim, walk->changed)) {
    free_walk(walk);
    return nullptr;
  }
  if (walk->dir.whole()) {
    walk->dir.replay();
    walk->replayed = true;
  }  // else kept unread, as opened
  walk->ended = false;
  walk->last = nullptr;
  return walk;
}

// A walk that replays what was read before reads the folder afresh when it
// changed since: what the walk delivers is what a read now would. The
// folder's change time before that read was settled, so the same time now
// means no change.
void first_read(vorn_folder *walk) {
  walk->replayed = false;
  const int fd = walk->dir.fd();
  struct stat st;
  const bool known = fstat(fd, &st) == 0;
  if (known && same_time(st.st_ctim, walk->changed)) return;
  lseek(fd, 0, SEEK_SET);
  walk->dir.attach(fd);
  walk->changed = known ? st.st_ctim : timespec{};
  walk->settled = known && settled(st, fd);
}

// A new walk over `fd`, the folder of `id` opened for reading with stat `st`;
// null (errno ENOMEM) when memory runs out.
vorn_folder *new_walk(short id, int fd, const struct stat &st) {
  // By malloc and free, not new and delete: the engine in the process may
  // replace some forms of operator new and delete but not others.
  void *memory = spare ? std::exchange(spare, nullptr) : std::malloc(sizeof(vorn_folder));
  if (!memory) {
    errno = ENOMEM;
    return nullptr;
  }
  auto *walk =
      new (memory) vorn_folder;  // not value-initialized: the buffer stays as it is
  walk->dir.attach(fd);
  walk->id = id;
  walk->changed = st.st_ctim;
  walk->settled = settled(st, fd);
  return walk;
}

}  // namespace

void vornhost_set_clock_ahead(int64_t ns) { clock_ahead_ns = ns; }

void host_keep_opened(short id, int fd, const struct stat &st) {
  if (fd < 0) return;
  drop_kept();
  kept = new_walk(id, fd, st);
  if (!kept) close(fd);
}

void host_forget_walks(short id) {
  if (kept && kept->id == id) drop_kept();
}

vorn_folder *path_openfolder(short id) {
  path_entry *e = host_entry_of(id);
  if (!e) {
    errno = ENOENT;
    return nullptr;
  }
  vorn_folder *walk = take_kept(*e, id);
  if (!walk) {
    struct stat st;
    int fd = host_reopen(*e, O_RDONLY | O_DIRECTORY, &st);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && kept) {
      drop_kept();  // its descriptor is the one missing
      fd = host_reopen(*e, O_RDONLY | O_DIRECTORY, &st);
    }
    if (fd < 0) return nullptr;  // errno says why (EMFILE, say)
    walk = new_walk(id, fd, st);
    if (!walk) {
      close(fd);
      errno = ENOMEM;
      return nullptr;
    }
  }
  host_attach_walk(walk);
  return walk;
}

short path_foldernextfile(vorn_folder *folder, uint32_t *type, char *name, short) {
  if (!folder || folder->ended) return 0;
  if (folder->replayed) first_read(folder);
  // A walk that only counts keeps what it reads, for the walk after it.
  folder->named |= name != nullptr;
  // A window's workers read the folder from now on: its reader is theirs.
  if (folder->ahead) return next_from_window(folder, type, name);
  folder->dir.keep_reads(!folder->named);
  const dirent64 *e = folder->dir.next();
  folder->last = e;
  if (!e) {
    if (int err = errno)
      object_error(nullptr, "cannot read folder %s: %s",
                   host_entry_of(folder->id)->path.c_str(), std::strerror(err));
    folder->ended = true;
    return 0;
  }
  if (!type && !name) return 1;  // a walk that counts
  size_t length = strnlen(e->d_name, VORN_NAME_MAX - 1);
  if (type) *type = code_of_entry(folder->dir.fd(), e, length);
  if (name) {
    std::memcpy(name, e->d_name, length);
    name[length] = '\0';
  }
  return 1;
}

short path_folderislink(vorn_folder *folder) {
  const char *name = folder ? host_walk_last_name(folder) : nullptr;
  if (!name) return 0;
  unsigned char type =
      folder->in_window ? folder->ahead->front_type() : folder->last->d_type;
  if (type != DT_UNKNOWN) return type == DT_LNK;
  struct stat st;
  return fstatat(folder->dir.fd(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(st.st_mode);
}

short path_folderfileinfo(vorn_folder *folder, vorn_fileinfo *info) {
  if (!host_fileinfo_room(info)) return 1;
  const char *name = folder ? host_walk_last_name(folder) : nullptr;
  if (!name) return host_give_fileinfo(info, nullptr);
  if (const prefetch_stat *made = host_walk_stat(folder))
    return host_give_fileinfo(info, made->ok ? &made->info : nullptr);
  // A dangling link is described by itself.
  prefetch_stat made = prefetch_stat_entry(folder->dir.fd(), name);
  return host_give_fileinfo(info, made.ok ? &made.info : nullptr);
}

void path_closefolder(vorn_folder *folder) {
  if (!folder) return;
  host_detach_walk(folder);
  folder->ahead.reset();  // its workers are done before the folder closes
  folder->in_window = false;
  // Kept while its id lives (detaching may just have ended it).
  if (!folder->named && folder->settled && folder->dir.whole() &&
      host_entry_of(folder->id)) {
    drop_kept();
    kept = folder;
    return;
  }
  free_walk(folder);
}
