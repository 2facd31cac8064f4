// SPDX-License-Identifier: MIT
// Shared between the host's path sources: path ids, the search path, folder
// walks and dates. All of it runs on the thread that calls the host, one at
// a time, and takes no lock: a walk's stat workers (host_prefetch.h) touch
// only that walk's window, the folder reader it handed them and its
// descriptor, and are gone when the walk closes; the workers that read
// folders ahead (host_ahead.h) touch only their own queue and the folders
// they open, until the walk takes one.
#pragma once

#include "host_internal.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <memory>
#include <new>
#include <string>

#include <vector>

#include "host_ahead.h"
#include "host_prefetch.h"

struct vorn_folder {
  folder_reader dir;  // over the folder's descriptor, which lookups in it use too
  short id = 0;
  bool ended = false;  // ran out, or failed to read: later calls deliver nothing
  // The entry delivered last, valid until the next read; null if none.
  const folder_entry *last = nullptr;
  vorn_folder *newer = nullptr;  // the other open walks over the same id, newest first
  vorn_folder *older = nullptr;
  // From the walk's first request for an entry's stat on, entries come
  // through a window whose stats are made ahead on worker threads; while
  // `in_window` its front is the entry delivered last (and `last` is null).
  std::unique_ptr<stat_prefetch> ahead;
  bool in_window = false;
  // The folder's change time when it opened, before any read; `settled`
  // when every change from then on moves it (see host_walks.cpp).
  struct timespec changed {};
  bool settled = false;
  bool replayed = false;  // delivers a read kept from before: not yet proven
  bool named = false;     // a name was asked for: more than a count
  // The last of an unbroken run of path calls on this walk (its lookup
  // first) that began with a check of its path, and when that check was
  // made: see host_walks.cpp.
  uint64_t proven_call = 0;
  int64_t proven_at = 0;
  // Stats made ahead with the folder's read, by entry in folder order
  // (host_ahead.h); stats_at is when (prefetch_coarse_now).
  std::vector<ahead_stat> stats_ahead;
  int64_t stats_at = 0;
  // Of a walk that delivers names, while folders are read ahead: the
  // entries it delivered that are folders, and the kinds of entries whose
  // stats it was asked.
  name_list folders;
  unsigned asked = 0;
};

// Counts a path call of a module: every path_ routine and nameinpath counts
// itself first, so that one can tell that it follows another with none
// between.
void host_count_call();

// Whether `info` is a caller's structure the host may fill: not null, with
// an info_size that holds at least itself; false with errno EINVAL.
bool host_fileinfo_room(const vorn_fileinfo *info);
// Fills the caller's `info` (which host_fileinfo_room accepted) with `made`,
// or with zeros for null, no further than its info_size: 0, or 1 for null.
short host_give_fileinfo(vorn_fileinfo *info, const vorn_fileinfo *made);

// What an id stands for. An id lives while a caller holds it or a walk is
// open over it; then it goes back to the free ids.
struct path_entry {
  std::string path;    // canonical, no links in it
  size_t text_hash;    // of path
  dev_t dev;           // the identity of what `path` named when the id was made:
  ino_t ino;           //   every open checks it
  uint32_t holds;      // given by nameinpath and path_frompathname
  vorn_folder *walks;  // open walks, newest first
  short next_free;     // while free: the id given back after this one
  bool live;
  bool detached;  // `path` names something else now: no longer found by its text
};

// The entry of a live path id; null for any other id.
path_entry *host_entry_of(short id);

// One more hold on the id of `canonical`, whose identity is `dev`/`ino`, made
// when there is none. False with errno ENOSPC (no free id) or ENOMEM.
bool host_hold_id(const std::string &canonical, dev_t dev, ino_t ino, short *id);

// A walk opened over `id` holds it until detached.
void host_attach_walk(vorn_folder *walk);
void host_detach_walk(vorn_folder *walk);

// Makes in `made` the stat of `name` ("" for the folder itself) in the
// folder of `e` through a walk open over it: the stat made ahead for the
// entry a walk delivered last (one that failed is made again, for errno),
// else one made in the walk's folder. False, making nothing, when no walk is
// open over `e`.
bool host_walks_stat(const path_entry &e, const char *name, prefetch_stat &made);

// Opens `path` (relative to `dirfd`, or absolute) following no link on the
// way, the last part included; `flags` as for open. -1 with errno set (ELOOP,
// or ENOTDIR where a folder was asked for, where a link stood).
int host_open_nofollow(int dirfd, const char *path, int flags);

// Opens what `e` names, following no link, and checks that it is what the
// id was made for: -1 with errno ESTALE when something else stands there.
// `seen`, if given, gets the stat the check was made with.
int host_reopen(const path_entry &e, int flags, folder_seen *seen = nullptr);

// Keeps `fd`, the folder of `id` just opened for reading by the path call
// being made (`seen` its stat), for the next walk over `id` to start from;
// -1 keeps nothing. Takes the descriptor over in any case.
void host_keep_opened(short id, int fd, const folder_seen &seen);
// Takes the folder of the canonical text `path` when it was read ahead and
// `path` still names it: `*id` then holds its id, and the next walk over it
// starts from that read. False when there was none, or it no longer holds.
bool host_take_ahead(const std::string &path, short *id);
// Whether folders are read ahead at all (workers to read them): else a
// lookup has none to take, and need not work out the text to look for.
bool host_ahead_enabled();
// Closes a folder's descriptor, on a worker when folders are read ahead.
void host_close_folder(int fd);
// Gives up every descriptor the host holds for later walks and reads ahead,
// for an open that found none free; whether there was any.
bool host_drop_held();
// Gives up what the host keeps for walks over `id`, which is being
// forgotten.
void host_forget_walks(short id);

// The one `T` of the process, made on first use in static storage (making it
// allocates nothing, so it cannot fail) and never destroyed, so that a module
// finalized late in the process's exit still finds it.
template <typename T> T &host_static() {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T *made = new (storage) T();
  return *made;
}
