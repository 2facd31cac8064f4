// SPDX-License-Identifier: MIT
// The record behind each Folder and its walk over one folder, through the
// host alone: nothing here knows the engine.
#ifndef FOLDER_RECORD_H
#define FOLDER_RECORD_H

#include <stddef.h>
#include <stdint.h>

#include "vornapi.h"

#define TYPES_CAP 64
// Names up to this many bytes, terminator included, are kept in the record
// itself; a longer one moves `filename` to a buffer of VORN_NAME_MAX.
#define FOLDER_SHORTNAME 48

typedef struct folder_record {
  vorn_object header;
  short path;           // PATH_NONE when there is no usable folder
  char *pathname;       // null when never named; the record's own
  vorn_folder *folder;  // the open walk, or null
  // The type filter: room for TYPES_CAP codes, made by the first filter
  // set; null before.
  uint32_t *types;
  int32_t typecount;  // 0: no filter
  // The name of the entry last delivered: `shortname`, or the record's own
  // buffer of VORN_NAME_MAX bytes once a longer name came. A recursive walk
  // leaves a record per folder to the collector: small ones cost it less.
  char *filename;
  uint32_t filetype;
  int32_t index;
  int32_t endflag;
  vorn_fileinfo info;  // its date and size: read through folder_dated()
  int32_t count;
  int32_t error;  // errno of the last lookup or open that failed; 0 after one that worked
  bool islink;    // that entry is a symbolic link
  bool dated;     // info is that entry's (or the zeros before any)
  bool unstated;  // that entry's stat could not be read: info is zeros
  bool delivered;  // the open walk delivered that entry last
  char shortname[FOLDER_SHORTNAME];
} folder_record;

// What can free the file handles held by dead script objects (the engine's
// collector), so that an open that ran out of them may try once more. A
// null `collect` frees nothing.
typedef struct folder_collector {
  void (*collect)(void *arg);
  void *arg;
} folder_collector;

void folder_init(folder_record *record);
// Resolves `name` (zero-terminated bytes) to the record's folder and opens
// it: a folder of that name in the search path, named then by its full
// path, else a path name as given.
void folder_name(folder_record *record, const char *name, const folder_collector *gc);
// A name the engine could not give as bytes, `err` telling why: ENOMEM
// when memory ran out (posted), else (EINVAL, EILSEQ) one that names no
// bytes: no folder, as for a missing one, and nothing posted.
void folder_unnamed(folder_record *record, int err);
// Opens the record's folder (entered with none open) and counts it; the
// walk starts at the first entry.
void folder_open(folder_record *record, const folder_collector *gc);
// Closes the walk, if open, and opens it again: reset().
void folder_reopen(folder_record *record, const folder_collector *gc);
// Takes the `n` codes at `codes` (at most TYPES_CAP) as the type filter;
// an open walk is counted again and starts over, with end false. False,
// with nothing changed, when there is no memory for a filter.
bool folder_filter(folder_record *record, const uint32_t *codes, int32_t n,
                   const folder_collector *gc);
bool folder_typematch(const folder_record *record, uint32_t code);
// Delivers the next matching entry, or sets endflag: at the end, and for a
// name longer than the record holds when there is no memory for it
// (posted).
void folder_step(folder_record *record);
// The record with the date and size of the entry last delivered, asked for
// when first needed: a walk that reads none makes no stat. The walk that
// delivered the entry tells them while it stands there; after that (the
// walk went on past its end, was closed or started over) they are asked of
// the folder by the entry's name. `unstated` tells an entry that could not
// be read (gone, say).
const folder_record *folder_dated(folder_record *record);
// The stat of the record's folder itself, which tells its identity (device
// and inode); false when the record names no folder or it cannot be read.
bool folder_identity(const folder_record *record, vorn_fileinfo *info);
// What `end` reads: the walk ran out or no folder is open.
bool folder_ended(const folder_record *record);
void folder_closehandle(folder_record *record);
// The bytes the record takes with its pathname, which may be as long as a
// script makes it: the same from the end of folder_name on, since nothing
// names a record again, so the collector is told it once and given it back.
size_t folder_footprint(const folder_record *record);
// Gives back all the record holds: the host's release routine.
void folder_release(folder_record *record);

#endif  // FOLDER_RECORD_H
