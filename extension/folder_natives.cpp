// SPDX-License-Identifier: MIT
// The engine's side of the record: the constructor, next(), reset(),
// close(), the collector's finalizer, and the way from a native's `this`
// to its record.
#include <errno.h>

#include <js/MemoryFunctions.h>
#include <js/Object.h>
#include <js/String.h>
#include <js/Utility.h>

#include "folder.h"

// Clears the pending exception, out of memory too (an exception a script
// may catch, which JS_IsExceptionPending tells of): the script goes on with
// the null or empty value the module gives instead.
void folder_swallow(JSContext *cx) { JS_ClearPendingException(cx); }

folder_record *folder_record_of(JSObject *obj) {
  if (!obj || JS::GetClass(obj) != &folder_class) return nullptr;
  return JS::GetMaybePtrFromReservedSlot<folder_record>(obj, FOLDER_SLOT_RECORD);
}

JSObject *folder_this(JSContext *cx, const JS::CallArgs &args, const JSClass *clasp) {
  args.rval().setUndefined();
  // An object is its own `this`, the case of every property read and call
  // on a Folder: nothing to compute, nor to root.
  JSObject *found;
  if (args.thisv().isObject()) {
    found = &args.thisv().toObject();
  } else {
    JS::RootedObject obj(cx);
    if (!args.computeThis(cx, &obj)) {
      folder_swallow(cx);
      return nullptr;
    }
    found = obj;
  }
  return JS::GetClass(found) == clasp ? found : nullptr;
}

folder_record *folder_this_record(JSContext *cx, const JS::CallArgs &args) {
  JSObject *obj = folder_this(cx, args, &folder_class);
  return obj ? JS::GetMaybePtrFromReservedSlot<folder_record>(obj, FOLDER_SLOT_RECORD)
             : nullptr;
}

static void folder_gc(void *cx) { JS_GC(static_cast<JSContext *>(cx)); }

folder_collector folder_collector_of(JSContext *cx) { return {folder_gc, cx}; }

// The name as bytes for the host, zero-terminated in `*text`: 0, or the
// errno of why there are none: ENOMEM when memory ran out, EINVAL or EILSEQ
// when it names no bytes (a zero character would cut it short, naming
// another folder than the script named; a lone surrogate but those that
// stand for bytes escapes none).
static int folder_encode(JSContext *cx, JSString *str, JS::UniqueChars *text) {
  text->reset(jsstring_tobytes(cx, str, nullptr, VORN_TOBYTES_NAME));
  if (*text) return 0;
  int err = errno;
  folder_swallow(cx);
  return err;
}

// Called without `new` it still makes a Folder, from the callee's
// prototype, as scripts written for older engines expect.
static JSObject *folder_new_object(JSContext *cx, const JS::CallArgs &args) {
  if (args.isConstructing()) return JS_NewObjectForConstructor(cx, &folder_class, args);
  JS::RootedObject callee(cx, &args.callee());
  JS::RootedValue proto(cx);
  if (!JS_GetProperty(cx, callee, "prototype", &proto) || !proto.isObject())
    return nullptr;
  JS::RootedObject protoobj(cx, &proto.toObject());
  return JS_NewObjectWithGivenProto(cx, &folder_class, protoobj);
}

bool folder_construct(JSContext *cx, unsigned argc, JS::Value *vp) noexcept {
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
  JS::SetReservedSlot(obj, FOLDER_SLOT_RECORD, JS::PrivateValue(record));
  args.rval().setObject(*obj);
  if (args.length() > 0 && args[0].isString()) {
    JS::UniqueChars name;
    const folder_collector gc = folder_collector_of(cx);
    if (int err = folder_encode(cx, args[0].toString(), &name))
      folder_unnamed(record, err);
    else
      folder_name(record, name.get(), &gc);
  }
  // All it holds is told to the collector, which runs by the memory it
  // knows of: a script that drops many Folders gets theirs back in time.
  JS::AddAssociatedMemory(obj, folder_footprint(record), JS::MemoryUse::Embedding1);
  return true;
}

static bool folder_next(JSContext *cx, unsigned argc, JS::Value *vp) noexcept {
  folder_record *record = folder_this_record(cx, JS::CallArgsFromVp(argc, vp));
  if (record) folder_step(record);
  return true;
}

// Keeps index, filename, filetype and moddate.
static bool folder_reset(JSContext *cx, unsigned argc, JS::Value *vp) noexcept {
  folder_record *record = folder_this_record(cx, JS::CallArgsFromVp(argc, vp));
  if (record) {
    const folder_collector gc = folder_collector_of(cx);
    folder_reopen(record, &gc);
  }
  return true;
}

static bool folder_close(JSContext *cx, unsigned argc, JS::Value *vp) noexcept {
  folder_record *record = folder_this_record(cx, JS::CallArgsFromVp(argc, vp));
  if (record) folder_closehandle(record);
  return true;
}

// clang-format off
const JSFunctionSpec folder_methods[] = {
    JS_FN("next",  folder_next,  0, 0),
    JS_FN("close", folder_close, 0, 0),
    JS_FN("reset", folder_reset, 0, 0),
    JS_FS_END,
};
// clang-format on

void folder_finalize(JS::GCContext *, JSObject *obj) noexcept {
  auto *record = JS::GetMaybePtrFromReservedSlot<folder_record>(obj, FOLDER_SLOT_RECORD);
  if (!record) return;
  JS::RemoveAssociatedMemory(obj, folder_footprint(record), JS::MemoryUse::Embedding1);
  JS::SetReservedSlot(obj, FOLDER_SLOT_RECORD, JS::UndefinedValue());
  freeobject(record);
}
