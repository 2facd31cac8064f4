// The record's walk over its folder: naming, opening, counting and stepping,
// through the host alone.
#include <errno.h>
#include <string.h>

#include "folder_record.h"

void folder_init(folder_record *record) {
  record->path = PATH_NONE;
  record->folder = nullptr;
  record->typecount = 0;
  record->index = 0;
  record->endflag = 0;
  record->filename[0] = '\0';
  record->filetype = 0;
  record->count = 0;
}

bool folder_typematch(const folder_record *record, uint32_t code) {
  if (record->typecount <= 0) return true;
  for (int32_t i = 0; i < record->typecount; ++i)
    if (record->types[i] == code) return true;
  return false;
}

// Collection follows memory, not handles: a script that drops many open
// Folders can run out of handles first. Collecting closes the dead ones'.
static vorn_folder *folder_openfolder(short path, const folder_collector *gc) {
  errno = 0;
  vorn_folder *folder = path_openfolder(path);
  if (!folder && gc && gc->collect && (errno == EMFILE || errno == ENFILE)) {
    gc->collect(gc->arg);
    folder = path_openfolder(path);
  }
  return folder;
}

void folder_name(folder_record *record, const char *text,
                 const folder_collector *gc) {
  vorn_symbol *name = gensym(text);
  short id = 0;
  char buf[VORN_PATH_MAX];
  if (nameinpath(name->s_name, &id) == 0) {
    record->path = id;
    path_topathname(id, "", buf);
    record->pathname = gensym(buf);
  } else {
    record->path = path_frompathname(name->s_name, &id, buf) ? PATH_NONE : id;
    record->pathname = name;
  }
  folder_open(record, gc);
}

// Counts from wherever the walk stands, then starts the walk over. Names
// are not needed, nor codes without a filter: the host is spared them (and
// the stat of each link that a code takes).
int32_t folder_count(folder_record *record) {
  if (!record->folder) return 0;
  int32_t count = 0;
  uint32_t code = 0;
  uint32_t *type = record->typecount > 0 ? &code : nullptr;
  while (path_foldernextfile(record->folder, type, nullptr, 0))
    if (folder_typematch(record, code)) ++count;
  path_closefolder(record->folder);
  record->folder = folder_openfolder(record->path, nullptr);
  return count;
}

void folder_open(folder_record *record, const folder_collector *gc) {
  record->count = 0;
  if (record->path == PATH_NONE) return;
  record->folder = folder_openfolder(record->path, gc);
  if (!record->folder) {
    object_error(record, "error opening %s", record->pathname->s_name);
    record->path = PATH_NONE;
    return;
  }
  record->count = folder_count(record);
  record->endflag = 0;
}

void folder_step(folder_record *record) {
  if (!record->folder) {
    record->endflag = 1;
    return;
  }
  uint32_t code = 0;
  char found[VORN_NAME_MAX];
  // Without a filter the first entry is the one delivered, and the host
  // writes no name at the end: the name can go straight to the record.
  char *name = record->typecount > 0 ? found : record->filename;
  for (;;) {
    if (!path_foldernextfile(record->folder, &code, name, 0)) {
      record->endflag = 1;
      return;
    }
    if (folder_typematch(record, code)) break;
  }
  if (name == found) memcpy(record->filename, found, strlen(found) + 1);
  record->index += 1;
  record->filetype = code;
  path_getfilemoddate(name, record->path, &record->moddate);
}

bool folder_ended(const folder_record *record) {
  return record->endflag || !record->folder;
}

void folder_closehandle(folder_record *record) {
  path_closefolder(record->folder);
  record->folder = nullptr;
}
