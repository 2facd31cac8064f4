// SPDX-License-Identifier: MIT
// The Folder class as the engine sees it: what scripts get, and the glue
// between the engine and the record (folder_record.h) shared by the
// module's files.
//
//   new Folder(name)   name: a folder in the search path, or a path name
//   next() reset() close()
//   for (const name of folder)   the rest of the walk, by filename
//   the properties below
#ifndef FOLDER_H
#define FOLDER_H

#include <stddef.h>
#include <stdint.h>

#include <jsapi.h>

#include "folder_record.h"
#include "vornapi.h"

// The properties, one row each in the order of their small ids (from 1):
// ROW(id, name, access), access ro (read-only) or rw (writable). From these
// rows come the small ids, the table the host's property helper is given
// and the engine's accessors of each realm.
#define FOLDER_PROPERTIES(ROW)           \
  ROW(FOLDER_END, "end", ro)             \
  ROW(FOLDER_FILENAME, "filename", ro)   \
  ROW(FOLDER_FILETYPE, "filetype", ro)   \
  ROW(FOLDER_EXTENSION, "extension", ro) \
  ROW(FOLDER_TYPELIST, "typelist", rw)   \
  ROW(FOLDER_INDEX, "index", ro)         \
  ROW(FOLDER_COUNT, "count", ro)         \
  ROW(FOLDER_PATHNAME, "pathname", ro)   \
  ROW(FOLDER_MODDATE, "moddate", ro)     \
  ROW(FOLDER_ISLINK, "islink", ro)       \
  ROW(FOLDER_FILESIZE, "filesize", ro)   \
  ROW(FOLDER_MODTIME, "modtime", ro)     \
  ROW(FOLDER_ERROR, "error", ro)         \
  ROW(FOLDER_FOLDERID, "folderid", ro)

// clang-format off
#define FOLDER_ID_OF_ROW(id, name, access) id,
enum folder_tinyid {
  FOLDER_NO_ID,  // 0: no property
  FOLDER_PROPERTIES(FOLDER_ID_OF_ROW)
  FOLDER_ROWS_END
};
// clang-format on
#undef FOLDER_ID_OF_ROW
enum { FOLDER_ROWS = FOLDER_ROWS_END - 1 };

// Slots, and their counts, of the module's engine objects.
enum {
  // a Folder
  FOLDER_SLOT_RECORD = 0,  // its record, a private value
  FOLDER_SLOTS,
  // a Folder iterator
  FOLDER_ITER_SLOT_FOLDER = 0,  // the Folder it walks; undefined for none
  FOLDER_ITER_SLOTS,
  // the reserved slots of an accessor function
  FOLDER_ACCESSOR_KEY = 0,  // its property's key in its runtime, an atom
  FOLDER_ACCESSOR_ID,       // the row's small id, for a host with no helper
  // of the [Symbol.iterator] function
  FOLDER_ITERATOR_PROTO = 0,  // the prototype of the iterators it makes
};

// The host's table of the rows above, which outlives every helper.
extern const vorn_proprow folder_props[];
extern const JSClass folder_class;

// ---- the module (folder_main.cpp) --------------------------------------

void *folder_new(void) noexcept;
// The small id the host's helper gives `id`; `fallback` when the host made
// no helper; FOLDER_NO_ID when the helper knows no such property. The key
// needs no root: asking the helper runs no collection.
int32_t folder_tinyid(JSContext *cx, JS::PropertyKey id, int32_t fallback);

// ---- the engine's side of the record (folder_natives.cpp) --------------

// A native's `this` when it is an object of class `clasp`, else null. The
// result is set to undefined first: the natives give nothing of their own.
JSObject *folder_this(JSContext *cx, const JS::CallArgs &args, const JSClass *clasp);
// The record of a Folder object; null for any other object and for the
// prototype.
folder_record *folder_record_of(JSObject *obj);
// The record behind a native's `this`; null when it is no Folder.
folder_record *folder_this_record(JSContext *cx, const JS::CallArgs &args);
// Drops an exception a failed engine call left: the module raises none.
void folder_swallow(JSContext *cx);
// The engine's collector, which closes what dead Folders held open.
folder_collector folder_collector_of(JSContext *cx);

bool folder_construct(JSContext *cx, unsigned argc, JS::Value *vp) noexcept;
extern const JSFunctionSpec folder_methods[];
void folder_finalize(JS::GCContext *gcx, JSObject *obj) noexcept;

// ---- the properties (folder_props.cpp) ---------------------------------

// Gives `proto`, the prototype of Folder in the current realm, an accessor
// for each row, made in this realm and holding its key; false, with the
// engine's exception pending, on failure.
bool folder_props_install(JSContext *cx, JS::HandleObject proto);
// A name from the file system as a script string; null when the engine
// cannot make one.
void folder_text(JSContext *cx, const char *text, JS::MutableHandleValue vp);
// Forgets the type codes' texts kept for the runtime of `cx`: a new runtime
// may come at the address of one that ended.
void folder_forget_code_texts(JSContext *cx);

// ---- iteration (folder_iter.cpp) ---------------------------------------

// Gives `proto` its [Symbol.iterator]; false, with the engine's exception
// pending, on failure.
bool folder_iter_install(JSContext *cx, JS::HandleObject proto);

// ---- for a person at the REPL (folder_repl.cpp) -------------------------

// Gives `proto` the method under Symbol.for("vorn.inspect") that tells the
// REPL what to show of a Folder; false, with the engine's exception
// pending, on failure.
bool folder_inspect_install(JSContext *cx, JS::HandleObject proto);
// The handler of the host's "jswarnings" (context, global).
void *folder_jswarnings(void *receiver, void *context, void *global) noexcept;

#endif  // FOLDER_H
