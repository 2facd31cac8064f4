// The Folder class: the record behind each script object and the functions
// the module's files share.
#ifndef FOLDER_H
#define FOLDER_H

#include <stddef.h>
#include <stdint.h>

#include <jsapi.h>

#include "vornapi.h"

#define TYPES_CAP 64

// Reserved slot of a Folder object that holds its record.
#define FOLDER_SLOT 0

// The small ids of the properties.
enum {
  FOLDER_END = 1,
  FOLDER_FILENAME,
  FOLDER_FILETYPE,
  FOLDER_EXTENSION,
  FOLDER_TYPELIST,
  FOLDER_INDEX,
  FOLDER_COUNT,
  FOLDER_PATHNAME,
  FOLDER_MODDATE,
};

typedef struct folder_record {
  vorn_object header;
  short path;                 // PATH_NONE when there is no usable folder
  vorn_symbol *pathname;      // null when never named
  vorn_folder *folder;        // the open walk, or null
  uint32_t types[TYPES_CAP];  // the type filter
  int32_t typecount;          // 0: no filter
  char filename[VORN_NAME_MAX];
  uint32_t filetype;
  int32_t index;
  int32_t endflag;
  int64_t moddate;
  int32_t count;
} folder_record;

// ---- module-wide state (folder_main.cpp) ------------------------------

extern vorn_class *folder_hostclass;
extern vorn_symbol *sym_jsidtoint;
extern void *folder_helper;
extern const JSClass folder_class;
extern const vorn_proprow folder_props[];
// The engine's key for each row of folder_props, pinned by each
// "jsextension".
extern JS::PropertyKey folder_keys[];

void *folder_new(void);
void folder_free(void *record);

// ---- the record and its walk (folder_record.cpp) ----------------------

void folder_init(folder_record *record);
// `cx`, when not null, lets an open that ran out of file handles collect
// garbage (closing the folders of dead objects) and try once more.
void folder_open(folder_record *record, JSContext *cx);
int32_t folder_count(folder_record *record);
bool folder_typematch(const folder_record *record, uint32_t code);
// Delivers the next matching entry, or sets endflag.
void folder_step(folder_record *record);
// What `end` reads: the walk ran out or no folder is open.
bool folder_ended(const folder_record *record);
void folder_closehandle(folder_record *record);

// The record of a Folder object; null for any other object and for the
// prototype.
folder_record *folder_record_of(JSObject *obj);
// A native's `this` as an object; false (and the result undefined) when
// the engine cannot make one.
bool folder_this(JSContext *cx, const JS::CallArgs &args,
                 JS::MutableHandleObject obj);
// Drops an exception a failed engine call left: the module raises none.
void folder_swallow(JSContext *cx);

bool folder_construct(JSContext *cx, unsigned argc, JS::Value *vp);
bool folder_next(JSContext *cx, unsigned argc, JS::Value *vp);
bool folder_reset(JSContext *cx, unsigned argc, JS::Value *vp);
bool folder_close(JSContext *cx, unsigned argc, JS::Value *vp);
void folder_finalize(JS::GCContext *gcx, JSObject *obj);

// ---- the properties (folder_props.cpp) --------------------------------

void folder_getprop(JSContext *cx, JS::HandleObject obj, JS::HandleId id,
                    JS::MutableHandleValue vp);
void folder_setprop(JSContext *cx, JS::HandleObject obj, JS::HandleId id,
                    JS::HandleValue vp);
// A name from the file system as a script string; null when the engine
// cannot make one.
void folder_utf8(JSContext *cx, const char *text, JS::MutableHandleValue vp);

// The engine's accessor natives for row `row` of folder_props.
bool folder_access(JSContext *cx, unsigned argc, JS::Value *vp, size_t row,
                   bool set);

template <size_t row>
bool folder_get(JSContext *cx, unsigned argc, JS::Value *vp) {
  return folder_access(cx, argc, vp, row, false);
}

template <size_t row>
bool folder_set(JSContext *cx, unsigned argc, JS::Value *vp) {
  return folder_access(cx, argc, vp, row, true);
}

// ---- iteration (folder_iter.cpp) --------------------------------------

// Gives `proto`, the prototype of Folder in the current realm, its
// [Symbol.iterator]; false, with the engine's exception pending, on failure.
bool folder_iter_install(JSContext *cx, JS::HandleObject proto);

#endif  // FOLDER_H
