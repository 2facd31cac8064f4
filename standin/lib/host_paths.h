// Shared between the host's path sources: path ids, the search path, folder
// walks and dates. Single-threaded like the rest of the host: no locks.
#pragma once

#include "host_internal.h"

#include <dirent.h>

#include <string>
#include <vector>

struct vorn_folder {
  DIR *dir;
  int fd; // the folder's, for what is looked up in it
  short id;
  bool ended; // ran out, or failed to read: later calls deliver nothing
};

struct path_entry {
  std::string path;
  std::vector<vorn_folder *> walks; // open walks over this path
};

// The entry of a path id; null for an id never given out.
path_entry *host_entry_of(short id);

// Canonicalizes `path` (which must exist) and gives its id and, when `buf`
// is not null, the canonical text. Nothing is written on failure.
bool host_resolve(const char *path, short *id, char *buf);

// "." or "..".
inline bool host_is_dot(const char *name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Opens the folder `path` for reading; null with errno set.
DIR *host_open_dir(const char *path, int extra_flags);
