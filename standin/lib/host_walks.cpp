// SPDX-License-Identifier: MIT
// Folder walks and the type codes of the entries they deliver.
#include "host_paths.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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

// The type code of an entry of a link or unknown kind from its stat, which
// tells what it is (a link, what it points to).
uint32_t code_of_stat(const prefetch_stat &made, const char *name, size_t length) {
  if (!made.ok || made.dangling) return 0;  // dangling, or gone
  return S_ISDIR(made.mode) ? VORN_TYPECODE("fold") : code_of_name(name, length);
}

// The type code of the window's front entry, whose stat tells what a link
// points to.
uint32_t code_of_front(stat_prefetch &ahead, size_t length) {
  unsigned char t = ahead.front_type();
  if (t == DT_LNK || t == DT_UNKNOWN)
    return code_of_stat(ahead.front_stat(), ahead.front_name(), length);
  return t == DT_DIR ? VORN_TYPECODE("fold") : code_of_name(ahead.front_name(), length);
}

// The stat made ahead, with the folder's read, of the entry `walk` delivered
// last from its reader, when there is one young enough (as a window's
// workers make them); `covered` tells whether the read ahead went as far.
const prefetch_stat *stat_read_ahead(const vorn_folder *walk, bool *covered) {
  const size_t at = walk->dir.delivered() - 1;
  *covered = at < walk->stats_ahead.size();
  if (!*covered) return nullptr;
  const ahead_stat &made = walk->stats_ahead[at];
  return made.made && prefetch_coarse_now() - walk->stats_at <= stat_prefetch::fresh_for
             ? &made.stat
             : nullptr;
}

// The type code of the entry `e` the reader of `walk` delivered last. What
// reading the folder told is enough except for links (described by their
// target) and unknown kinds.
uint32_t code_of_entry(const vorn_folder *walk, const folder_entry *e, size_t length) {
  if (e->type != DT_LNK && e->type != DT_UNKNOWN)
    return e->type == DT_DIR ? VORN_TYPECODE("fold") : code_of_name(e->name, length);
  bool covered;
  if (const prefetch_stat *made = stat_read_ahead(walk, &covered))
    return code_of_stat(*made, e->name, length);
  struct stat st;
  if (fstatat(walk->dir.fd(), e->name, &st, 0) != 0) return 0;  // dangling, or gone
  return S_ISDIR(st.st_mode) ? VORN_TYPECODE("fold") : code_of_name(e->name, length);
}

void read_failed(const vorn_folder *folder, int err) {
  object_error(nullptr, "cannot read folder %s: %s",
               host_entry_of(folder->id)->path.c_str(), std::strerror(err));
}

short next_from_window(vorn_folder *folder, uint32_t *type, char *name) {
  stat_prefetch &ahead = *folder->ahead;
  folder->last = nullptr;  // what the reader gave is gone with the window's reads
  if (folder->in_window) ahead.pop();
  ahead.fill(folder->dir);
  folder->in_window = !ahead.empty();
  if (!folder->in_window) {
    if (int err = ahead.read_error()) read_failed(folder, err);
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

short next_from_reader(vorn_folder *folder, uint32_t *type, char *name) {
  // A walk that only counts keeps what it reads, for the walk after it.
  folder->dir.keep_reads(!folder->named);
  const folder_entry *e = folder->dir.next();
  folder->last = e;
  if (!e) {
    if (int err = errno) read_failed(folder, err);
    folder->ended = true;
    return 0;
  }
  if (!type && !name) return 1;  // a walk that counts
  size_t length = std::min(e->length, size_t{VORN_NAME_MAX - 1});
  if (type) *type = code_of_entry(folder, e, length);
  if (name) {
    std::memcpy(name, e->name, length);
    name[length] = '\0';
  }
  return 1;
}

// The kind of the entry `walk` delivered last, as folders are read ahead
// (folder_ahead::stats_of_...).
unsigned kind_of_last(const vorn_folder *walk) {
  unsigned char type = walk->in_window ? walk->ahead->front_type() : walk->last->type;
  return type == DT_DIR ? folder_ahead::stats_of_folders : folder_ahead::stats_of_others;
}

// ---- folders read ahead ---------------------------------------------------

// Names of folders a walk keeps for reading ahead, at most.
constexpr size_t folders_most = 256 * 1024;

folder_ahead::limits ahead_limits() {
  folder_ahead::limits how;
  how.threads = std::min(ahead_threads(prefetch_usable_cpus()), prefetch_worker_cap());
  // A folder read and not taken holds a descriptor: a small share of them.
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
    how.held = std::min<size_t>(how.held, files.rlim_cur / 16);
  if (how.held < 2) how.threads = 0;
  how.open = [](const char *path) {
    return host_open_nofollow(AT_FDCWD, path, O_RDONLY | O_DIRECTORY);
  };
  return how;
}

// The process's one, made on first use and never destroyed (a module
// finalized late may still close a walk), its workers left waiting at the
// exit.
struct ahead_holder {
  folder_ahead engine{ahead_limits()};
};
folder_ahead &ahead_engine() { return host_static<ahead_holder>().engine; }

// Grows the descriptor table to hold what folders read ahead, walks and
// windows take together, once, while the process has no other thread: a
// table that grows in a process with threads waits for every CPU each time
// (an RCU grace period, tens of milliseconds).
[[maybe_unused]] const bool table_grown = [] {
  constexpr int slots = 256;
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return false;
  const int top = static_cast<int>(std::min<rlim_t>(files.rlim_cur, slots)) - 1;
  const int fd = open("/", O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  const int last = top > fd ? fcntl(fd, F_DUPFD_CLOEXEC, top) : -1;
  if (last >= 0) close(last);
  close(fd);
  return last >= 0;
}();

// The name of the entry `walk` delivered last; null when there is none.
const char *last_name(const vorn_folder *walk) {
  if (walk->in_window) return walk->ahead->front_name();
  return walk->last ? walk->last->name : nullptr;
}

// The stat of the entry `walk` delivered last, when its window made it; null
// otherwise, and then the entries after this one come through a window (the
// caller makes this one's stat itself).
const prefetch_stat *window_stat(vorn_folder *walk) {
  walk->asked |= kind_of_last(walk);
  if (walk->in_window) return &walk->ahead->front_stat();
  bool covered;
  const prefetch_stat *made = stat_read_ahead(walk, &covered);
  if (covered) return made;  // else made here: a window is not worth it for a few
  if (!walk->ahead && !walk->ended)
    walk->ahead = stat_prefetch::make(walk->dir.fd(), stat_prefetch::walk_limits());
  return nullptr;
}

}  // namespace

void host_close_folder(int fd) {
  folder_ahead &engine = ahead_engine();
  if (engine.enabled())
    engine.close_later(fd);
  else
    close(fd);
}

namespace {

// A walk that only counted (it delivered no name) and holds its whole folder
// (see folder_reader), closed, kept for the next open over its id: that walk
// delivers the same entries again without reading the folder, when the
// folder provably did not change from before the count read it to the
// walk's own first read. This is what makes the module's count-then-walk
// read a folder once. The lookup that made an id keeps the descriptor it
// opened the same way, for the walk that follows, and so does a folder
// read ahead once the script takes it. A walk that delivered names is not
// kept: close() lets its folder go. One at most, so it costs one descriptor
// and what its reader holds.
vorn_folder *kept = nullptr;

// One walk closed, for the next with all the memory it holds: walks of a
// recursive walk follow one another.
vorn_folder *spare = nullptr;

void free_walk(vorn_folder *walk) {
  host_close_folder(walk->dir.fd());
  if (spare) {
    walk->~vorn_folder();
    std::free(walk);
  } else {
    spare = walk;
  }
}

void drop_kept() {
  if (kept) free_walk(kept);
  kept = nullptr;
}

// File systems that stamp change times from this machine's clock, in steps
// of a nanosecond or a whole second: network and FUSE file systems take
// times from elsewhere, FAT keeps them to two seconds. Asked once for each
// device.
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
// for tests (vornhost_set_clock_ahead).
int64_t clock_ahead_ns = 0;

constexpr int64_t nanoseconds(const struct timespec &t) {
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Whether every change to the folder after `seen` was taken gives it a
// change time other than the one seen (see folder_time_settled), on a file
// system that stamps from this clock.
bool settled(const folder_seen &seen, int fd) {
  return folder_time_settled(seen.st.st_ctim,
                             nanoseconds(seen.before) + clock_ahead_ns) &&
         local_times(fd, seen.st.st_dev);
}

bool same_time(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether `path` still names, not through a link, the folder of device
// `dev` and inode `ino`, whose change time is still `changed`: the one look
// at the path that stands for opening and reading it again.
bool still_names(const std::string &path, dev_t dev, ino_t ino,
                 const struct timespec &changed) {
  struct stat st;
  return fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode) && st.st_dev == dev && st.st_ino == ino &&
         same_time(st.st_ctim, changed);
}

// ---- calls in one go ------------------------------------------------------

// A module's call (opening a Folder, counting it and starting its walk over)
// is a run of path calls with nothing between, which is over before the
// script runs again: within it, what a check of the path found at the start
// still holds, and checking the path again would cost a system call for
// nothing. A walk's check stands for the calls that follow it on that walk
// (its lookup first), one after the other, for as long as such a call takes:
// any other path call between, or a pause past `proof_lasts_ns`, and the next
// open checks the path again. What the folder holds is proven apart from
// this, by the walk's first read.
uint64_t path_calls = 0;
constexpr int64_t proof_lasts_ns = 2000000;

int64_t monotonic_ns() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return nanoseconds(t);
}

// `walk` was checked by the call being made.
void prove(vorn_folder *walk) {
  walk->proven_call = path_calls;
  walk->proven_at = monotonic_ns();
}

// The call being made on `walk` keeps its check standing, when nothing came
// between.
void carry(vorn_folder *walk) {
  if (walk->proven_call + 1 == path_calls) walk->proven_call = path_calls;
}

// Whether the check of `walk` still stands for the call being made.
bool proof_holds(vorn_folder *walk) {
  if (walk->proven_call + 1 != path_calls ||
      monotonic_ns() - walk->proven_at > proof_lasts_ns)
    return false;
  walk->proven_call = path_calls;
  return true;
}

// The kept walk, started over, when it is over `e` (id `id`) and may still
// read true: the path names the folder it read (the folder of the id, by
// device and inode), whose change time is what it was before the read.
// Unless the check that kept it stands (see above), the path is checked
// here. A count's read is proven again by the walk's first read
// (first_read). Null otherwise, and then nothing is kept.
vorn_folder *take_kept(const path_entry &e, short id) {
  if (!kept || kept->id != id) return nullptr;
  vorn_folder *walk = std::exchange(kept, nullptr);
  if (!proof_holds(walk)) {
    if (!still_names(e.path, e.dev, e.ino, walk->changed)) {
      free_walk(walk);
      return nullptr;
    }
    prove(walk);
  }
  if (walk->replayed) walk->dir.replay();  // else as it was read ahead, or unread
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
  folder_seen seen;
  const bool known = host_fstat_seen(fd, &seen);
  if (known && same_time(seen.st.st_ctim, walk->changed)) return;
  lseek(fd, 0, SEEK_SET);
  walk->dir.attach(fd);
  walk->stats_ahead.clear();
  walk->changed = known ? seen.st.st_ctim : timespec{};
  walk->settled = known && settled(seen, fd);
}

// A new walk over `fd`, the folder of `id` opened for reading with stat
// `seen`; null (errno ENOMEM) when memory runs out.
vorn_folder *new_walk(short id, int fd, const folder_seen &seen) {
  vorn_folder *walk = std::exchange(spare, nullptr);
  if (walk) {
    // As new, but for the memory of its reads.
    walk->ended = walk->in_window = walk->replayed = walk->named = false;
    walk->last = nullptr;
    walk->newer = walk->older = nullptr;
    walk->proven_call = 0;
    walk->proven_at = 0;
    walk->stats_ahead.clear();
    walk->stats_at = 0;
    walk->folders.reset();
    walk->asked = 0;
  } else {
    // By malloc and free, not new and delete: the engine in the process may
    // replace some forms of operator new and delete but not others.
    void *memory = std::malloc(sizeof(vorn_folder));
    if (!memory) {
      errno = ENOMEM;
      return nullptr;
    }
    walk = new (memory) vorn_folder;  // not value-initialized: the buffer stays as it is
  }
  walk->dir.attach(fd);
  walk->id = id;
  walk->changed = seen.st.st_ctim;
  walk->settled = settled(seen, fd);
  return walk;
}

}  // namespace

void vornhost_set_clock_ahead(int64_t ns) noexcept { clock_ahead_ns = ns; }

void host_count_call() { ++path_calls; }

void host_keep_opened(short id, int fd, const folder_seen &seen) {
  if (fd < 0) return;
  drop_kept();
  kept = new_walk(id, fd, seen);
  if (!kept) {
    close(fd);
    return;
  }
  prove(kept);
}

bool host_ahead_enabled() { return ahead_engine().enabled(); }

bool host_take_ahead(const std::string &path, short *id) {
  folder_ahead &engine = ahead_engine();
  if (!engine.enabled()) return false;
  // Its memory goes back and forth with the workers' reads.
  static ahead_read &read = host_static<ahead_read>();
  read.reset();
  if (!engine.take(path, &read)) return false;
  // Closed unless a walk takes it over.
  struct closer {
    int fd;
    ~closer() {
      if (fd >= 0) host_close_folder(fd);
    }
  } opened{read.fd};
  // One check that the path names the folder read, as it was then.
  const struct stat &st = read.seen.st;
  if (!still_names(path, st.st_dev, st.st_ino, st.st_ctim)) return false;
  if (!host_hold_id(path, st.st_dev, st.st_ino, id)) return false;
  drop_kept();
  kept = new_walk(*id, read.fd, read.seen);
  if (!kept) {
    path_releaseid(*id);
    return false;
  }
  opened.fd = -1;
  if (kept->settled) {
    kept->dir.adopt(read.fd, read.names, read.ended);
    kept->stats_ahead.swap(read.stats);
    kept->stats_at = read.stats_at;
  } else {
    // What it held may have changed since with the same change time: only
    // the descriptor is of use.
    lseek(read.fd, 0, SEEK_SET);
  }
  prove(kept);
  return true;
}

bool host_drop_held() {
  folder_ahead &engine = ahead_engine();
  const bool any = kept || engine.held() > 0 || engine.closing() > 0;
  drop_kept();
  engine.drop();
  return any;
}

void host_forget_walks(short id) {
  if (kept && kept->id == id) drop_kept();
}

vorn_folder *path_openfolder(short id) noexcept {
  host_count_call();
  path_entry *e = host_entry_of(id);
  if (!e) {
    errno = ENOENT;
    return nullptr;
  }
  vorn_folder *walk = take_kept(*e, id);
  if (!walk) {
    folder_seen seen;
    int fd = host_reopen(*e, O_RDONLY | O_DIRECTORY, &seen);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && host_drop_held())
      fd = host_reopen(*e, O_RDONLY | O_DIRECTORY, &seen);  // those were the ones missing
    if (fd < 0) return nullptr;  // errno says why (EMFILE, say)
    walk = new_walk(id, fd, seen);
    if (!walk) {
      close(fd);
      errno = ENOMEM;
      return nullptr;
    }
    prove(walk);
  }
  host_attach_walk(walk);
  return walk;
}

short path_foldernextfile(vorn_folder *folder, uint32_t *type, char *name,
                          short) noexcept {
  host_count_call();
  if (!folder || folder->ended) return 0;
  carry(folder);
  if (folder->replayed) first_read(folder);
  folder->named |= name != nullptr;
  // A window's workers read the folder from now on: its reader is theirs.
  const short got = folder->ahead ? next_from_window(folder, type, name)
                                  : next_from_reader(folder, type, name);
  // The folders it delivers are read ahead once the script goes into one.
  if (got && name && kind_of_last(folder) == folder_ahead::stats_of_folders &&
      ahead_engine().enabled())
    folder->folders.append(name, std::strlen(name), DT_DIR, folders_most);
  return got;
}

short path_folderislink(vorn_folder *folder) noexcept {
  host_count_call();
  const char *name = folder ? last_name(folder) : nullptr;
  if (!name) return 0;
  unsigned char type =
      folder->in_window ? folder->ahead->front_type() : folder->last->type;
  if (type != DT_UNKNOWN) return type == DT_LNK;
  struct stat st;
  return fstatat(folder->dir.fd(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(st.st_mode);
}

short path_folderfileinfo(vorn_folder *folder, vorn_fileinfo *info) noexcept {
  host_count_call();
  if (!host_fileinfo_room(info)) return 1;
  const char *name = folder ? last_name(folder) : nullptr;
  if (!name) return host_give_fileinfo(info, nullptr);
  if (const prefetch_stat *made = window_stat(folder))
    return host_give_fileinfo(info, made->ok ? &made->info : nullptr);
  // A dangling link is described by itself.
  prefetch_stat made = prefetch_stat_entry(folder->dir.fd(), name);
  return host_give_fileinfo(info, made.ok ? &made.info : nullptr);
}

bool host_walks_stat(const path_entry &e, const char *name, prefetch_stat &made) {
  if (!e.walks) return false;
  // Asked for the entry a walk delivered last: the walk may have its stat
  // made ahead already.
  for (vorn_folder *w = *name ? e.walks : nullptr; w; w = w->older) {
    const char *last = last_name(w);
    if (!last || std::strcmp(last, name) != 0) continue;
    const prefetch_stat *ahead = window_stat(w);
    if (ahead && ahead->ok) {
      made = *ahead;
      return true;
    }
    break;
  }
  // Else in an open walk's folder, which saves opening the path again. Every
  // walk over an id is over the folder the id was made for (its identity is
  // checked when it opens). A dangling link still has a date of its own; "."
  // is the folder itself.
  made = prefetch_stat_entry(e.walks->dir.fd(), *name ? name : ".");
  return true;
}

void path_closefolder(vorn_folder *folder) noexcept {
  host_count_call();
  if (!folder) return;
  carry(folder);
  const path_entry *e = host_entry_of(folder->id);
  if (folder->named && e) {
    folder_ahead &engine = ahead_engine();
    if (engine.enabled()) engine.walked(e->path, folder->folders, folder->asked);
  }
  host_detach_walk(folder);
  folder->ahead.reset();  // its workers are done before the folder closes
  folder->in_window = false;
  // Kept while its id lives (detaching may just have ended it).
  if (!folder->named && folder->settled && folder->dir.whole() &&
      host_entry_of(folder->id)) {
    drop_kept();
    folder->replayed = true;
    kept = folder;
    return;
  }
  free_walk(folder);
}
