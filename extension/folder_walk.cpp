// SPDX-License-Identifier: MIT
// The record's walk over its folder: naming, opening, counting and stepping,
// through the host alone.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "folder_record.h"

void folder_init(folder_record *record) {
  record->path = PATH_NONE;
  record->folder = nullptr;
  record->typecount = 0;
  record->index = 0;
  record->endflag = 0;
  record->filename = record->shortname;
  record->filename[0] = '\0';
  record->filetype = 0;
  record->count = 0;
  record->error = 0;
  record->islink = false;
  record->dated = true;
  record->unstated = false;
  record->delivered = false;
}

bool folder_typematch(const folder_record *record, uint32_t code) {
  if (record->typecount <= 0) return true;
  for (int32_t i = 0; i < record->typecount; ++i)
    if (record->types[i] == code) return true;
  return false;
}

// Out of file handles, path ids or memory: what may pass once other
// objects give theirs back.
static bool folder_transient(int err) {
  return err == EMFILE || err == ENFILE || err == ENOSPC || err == ENOMEM;
}

// Collection follows memory, not handles or ids: a script that drops many
// Folders can run out of those first. Collecting gives the dead ones' back,
// so a call that failed for want of them is made once more.
static bool folder_collect(const folder_collector *gc, int err) {
  if (!gc || !gc->collect || (err != EMFILE && err != ENFILE && err != ENOSPC))
    return false;
  gc->collect(gc->arg);
  errno = 0;
  return true;
}

static vorn_folder *folder_openfolder(short path, const folder_collector *gc) {
  errno = 0;
  vorn_folder *folder = path_openfolder(path);
  if (!folder && folder_collect(gc, errno)) folder = path_openfolder(path);
  return folder;
}

static void folder_setname(folder_record *record, const char *name) {
  free(record->pathname);
  record->pathname = strdup(name);
}

// Names the record by the full path of `id`, which may be longer than a
// path buffer; null when memory runs out.
static void folder_setname_of(folder_record *record, short id) {
  size_t length = path_fullpathname(id, nullptr, 0);
  free(record->pathname);
  record->pathname = static_cast<char *>(malloc(length + 1));
  if (record->pathname) path_fullpathname(id, record->pathname, length + 1);
}

// Gives the path's id back to the host, which may then give it to another
// path: the record names no folder from now on.
static void folder_droppath(folder_record *record) {
  path_releaseid(record->path);
  record->path = PATH_NONE;
}

// A lookup that failed because nothing of that name is there: a missing
// folder is no error to post.
static bool folder_missing(int err) { return err == ENOENT; }

// Posts "error opening NAME: REASON" for a folder that did not open or could
// not be looked up, and keeps the reason for `error`.
static void folder_post(folder_record *record, const char *name, int err) {
  record->error = err ? err : EIO;  // a failure, even if the host said no more
  object_error(record, "error opening %s: %s", name, strerror(record->error));
}

// A folder that did not open. The path stays when the failure may pass, so
// that a later reset() tries again.
static void folder_failed(folder_record *record, int err) {
  folder_post(record, record->pathname, err);
  if (!folder_transient(err)) folder_droppath(record);
}

void folder_unnamed(folder_record *record, int err) {
  if (err == ENOMEM)
    folder_post(record, "<unreadable name>", err);
  else
    record->error = err ? err : EINVAL;
}

void folder_name(folder_record *record, const char *name, const folder_collector *gc) {
  short id = 0;
  errno = 0;
  short missing = nameinpath(name, &id);
  if (missing && folder_collect(gc, errno)) missing = nameinpath(name, &id);
  int err = errno;
  if (missing)
    folder_setname(record, name);
  else
    folder_setname_of(record, id);
  // A search that could not look everywhere may have missed the folder: the
  // name must not then fall to one of the working folder.
  if (missing && !folder_transient(err)) {
    errno = 0;
    missing = path_frompathname(name, &id, nullptr);
    if (missing && folder_collect(gc, errno))
      missing = path_frompathname(name, &id, nullptr);
    err = errno;
  }
  if (!missing) record->path = id;
  if (!record->pathname) {
    folder_droppath(record);
    folder_post(record, name, ENOMEM);
    return;
  }
  // Anything but a folder that is not there (no handles, ids or memory to
  // look it up, no permission to look) may well hide one: say so, as for a
  // folder that does not open.
  if (missing && folder_missing(err))
    record->error = err;
  else if (missing)
    folder_post(record, record->pathname, err);
  folder_open(record, gc);
}

// Counts the whole folder, then starts the walk over. Names are not needed,
// nor codes without a filter: the host is spared them (and the stat of each
// link that a code takes).
static int32_t folder_count(folder_record *record, const folder_collector *gc) {
  int32_t count = 0;
  uint32_t code = 0;
  uint32_t *type = record->typecount > 0 ? &code : nullptr;
  while (path_foldernextfile(record->folder, type, nullptr, 0))
    if (folder_typematch(record, code)) ++count;
  path_closefolder(record->folder);
  record->folder = folder_openfolder(record->path, gc);
  // The folder was there a moment ago: its path stays, so that a reset()
  // once it is back counts it again.
  if (!record->folder) folder_post(record, record->pathname, errno);
  return count;
}

void folder_open(folder_record *record, const folder_collector *gc) {
  record->count = 0;
  if (record->path == PATH_NONE) return;
  record->folder = folder_openfolder(record->path, gc);
  if (!record->folder) {
    folder_failed(record, errno);
    return;
  }
  record->error = 0;
  record->endflag = 0;
  record->count = folder_count(record, gc);
}

void folder_reopen(folder_record *record, const folder_collector *gc) {
  folder_closehandle(record);
  folder_open(record, gc);
}

bool folder_filter(folder_record *record, const uint32_t *codes, int32_t n,
                   const folder_collector *gc) {
  if (n > 0 && !record->types) {
    record->types = static_cast<uint32_t *>(malloc(TYPES_CAP * sizeof *record->types));
    if (!record->types) return false;
  }
  record->typecount = n;
  if (n > 0) memcpy(record->types, codes, n * sizeof *codes);
  if (record->folder)
    folder_reopen(record, gc);
  else
    record->count = 0;
  return true;
}

// `name` (zero-terminated) as the record's filename; false when it is
// longer than the record holds and there is no memory for it.
static bool folder_keepname(folder_record *record, const char *name) {
  size_t size = strlen(name) + 1;
  if (size > FOLDER_SHORTNAME && record->filename == record->shortname) {
    char *room = static_cast<char *>(malloc(VORN_NAME_MAX));
    if (!room) return false;
    record->filename = room;
  }
  memcpy(record->filename, name, size);
  return true;
}

void folder_step(folder_record *record) {
  if (!record->folder) {
    record->endflag = 1;
    return;
  }
  uint32_t code = 0;
  char found[VORN_NAME_MAX];
  record->delivered = false;
  for (;;) {
    if (!path_foldernextfile(record->folder, &code, found, 0)) {
      record->endflag = 1;
      return;
    }
    if (folder_typematch(record, code)) break;
  }
  if (!folder_keepname(record, found)) {
    record->endflag = 1;
    record->error = ENOMEM;
    object_error(record, "error reading %s: %s", record->pathname, strerror(ENOMEM));
    return;
  }
  record->index += 1;
  record->filetype = code;
  record->islink = path_folderislink(record->folder) != 0;
  record->dated = false;
  record->delivered = true;
}

const folder_record *folder_dated(folder_record *record) {
  if (record->dated) return record;
  record->dated = true;
  record->info.info_size = sizeof record->info;
  short failed = record->delivered
                     ? path_folderfileinfo(record->folder, &record->info)
                     : path_getfileinfo(record->filename, record->path, &record->info);
  record->unstated = failed != 0;
  return record;
}

bool folder_identity(const folder_record *record, vorn_fileinfo *info) {
  info->info_size = sizeof *info;
  return record->path != PATH_NONE && path_getfileinfo("", record->path, info) == 0;
}

bool folder_ended(const folder_record *record) {
  return record->endflag || !record->folder;
}

void folder_closehandle(folder_record *record) {
  path_closefolder(record->folder);
  record->folder = nullptr;
  record->delivered = false;
}

size_t folder_footprint(const folder_record *record) {
  return sizeof *record + (record->pathname ? strlen(record->pathname) + 1 : 0);
}

void folder_release(folder_record *record) {
  folder_closehandle(record);
  folder_droppath(record);
  free(record->pathname);
  record->pathname = nullptr;
  free(record->types);
  record->types = nullptr;
  if (record->filename != record->shortname) free(record->filename);
  record->filename = record->shortname;
}
