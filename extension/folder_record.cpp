// The record behind a Folder object and its walk over one folder: the
// constructor, next(), reset(), close() and the collector's finalizer.
#include <errno.h>
#include <string.h>

#include <js/CharacterEncoding.h>
#include <js/MemoryFunctions.h>
#include <js/Object.h>
#include <js/String.h>

#include "folder.h"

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
static vorn_folder *folder_openfolder(short path, JSContext *cx) {
  errno = 0;
  vorn_folder *folder = path_openfolder(path);
  if (!folder && cx && (errno == EMFILE || errno == ENFILE)) {
    JS_GC(cx);
    folder = path_openfolder(path);
  }
  return folder;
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

void folder_open(folder_record *record, JSContext *cx) {
  record->count = 0;
  if (record->path == PATH_NONE) return;
  record->folder = folder_openfolder(record->path, cx);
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

void folder_swallow(JSContext *cx) {
  if (JS_IsExceptionPending(cx)) JS_ClearPendingException(cx);
}

folder_record *folder_record_of(JSObject *obj) {
  if (JS::GetClass(obj) != &folder_class) return nullptr;
  return JS::GetMaybePtrFromReservedSlot<folder_record>(obj, FOLDER_SLOT);
}

bool folder_this(JSContext *cx, const JS::CallArgs &args,
                 JS::MutableHandleObject obj) {
  args.rval().setUndefined();
  if (args.computeThis(cx, obj)) return true;
  folder_swallow(cx);
  return false;
}

static folder_record *folder_this_record(JSContext *cx, unsigned argc,
                                         JS::Value *vp) {
  JS::RootedObject obj(cx);
  if (!folder_this(cx, JS::CallArgsFromVp(argc, vp), &obj)) return nullptr;
  return folder_record_of(obj);
}

// Resolves `str` to the record's folder: a folder of that name in the search
// path (named then by its full path), else a path name as given.
static void folder_name(JSContext *cx, folder_record *record,
                        JS::HandleString str) {
  JS::UniqueChars text = JS_EncodeStringToUTF8(cx, str);
  JSLinearString *linear = text ? JS_EnsureLinearString(cx, str) : nullptr;
  if (!linear) {
    folder_swallow(cx);
    return;
  }
  // Cut at a zero character the name would open another folder than the
  // one the script named.
  if (strlen(text.get()) != JS::GetDeflatedUTF8StringLength(linear)) return;
  vorn_symbol *name = gensym(text.get());
  text.reset();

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
  folder_open(record, cx);
}

// Called without `new` it still makes a Folder, from the callee's
// prototype, as scripts written for older engines expect.
static JSObject *folder_new_object(JSContext *cx, const JS::CallArgs &args) {
  if (args.isConstructing())
    return JS_NewObjectForConstructor(cx, &folder_class, args);
  JS::RootedObject callee(cx, &args.callee());
  JS::RootedValue proto(cx);
  if (!JS_GetProperty(cx, callee, "prototype", &proto) || !proto.isObject())
    return nullptr;
  JS::RootedObject protoobj(cx, &proto.toObject());
  return JS_NewObjectWithGivenProto(cx, &folder_class, protoobj);
}

bool folder_construct(JSContext *cx, unsigned argc, JS::Value *vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject obj(cx, folder_new_object(cx, args));
  if (!obj) {
    // The engine takes whatever `new` gives for an object: only a plain call
    // may give null. What stopped the object (new.target's prototype getter
    // threw, or memory ran out) goes on to the script.
    if (args.isConstructing()) return false;
    folder_swallow(cx);
    args.rval().setNull();
    return true;
  }
  // Attached at once, so the finalizer owns the record whatever follows.
  auto *record = static_cast<folder_record *>(folder_new());
  JS::SetReservedSlot(obj, FOLDER_SLOT, JS::PrivateValue(record));
  JS::AddAssociatedMemory(obj, sizeof *record, JS::MemoryUse::Embedding1);
  args.rval().setObject(*obj);
  if (args.length() > 0 && args[0].isString()) {
    JS::RootedString str(cx, args[0].toString());
    folder_name(cx, record, str);
  }
  return true;
}

bool folder_next(JSContext *cx, unsigned argc, JS::Value *vp) {
  folder_record *record = folder_this_record(cx, argc, vp);
  if (record) folder_step(record);
  return true;
}

// Keeps index, filename, filetype and moddate.
bool folder_reset(JSContext *cx, unsigned argc, JS::Value *vp) {
  folder_record *record = folder_this_record(cx, argc, vp);
  if (record) {
    folder_closehandle(record);
    folder_open(record, cx);
  }
  return true;
}

bool folder_close(JSContext *cx, unsigned argc, JS::Value *vp) {
  folder_record *record = folder_this_record(cx, argc, vp);
  if (record) folder_closehandle(record);
  return true;
}

void folder_finalize(JS::GCContext *, JSObject *obj) {
  auto *record =
      JS::GetMaybePtrFromReservedSlot<folder_record>(obj, FOLDER_SLOT);
  if (!record) return;
  JS::RemoveAssociatedMemory(obj, sizeof *record, JS::MemoryUse::Embedding1);
  JS::SetReservedSlot(obj, FOLDER_SLOT, JS::UndefinedValue());
  freeobject(record);
}
