// SPDX-License-Identifier: MIT
// Iteration over a Folder: `for (const name of folder)` goes on with the
// walk where it stands, calling next() until end, and yields each filename.
//
// The iterator is the walk itself, not a copy: two iterators of one Folder,
// or an iterator and next(), advance the same walk. It has no return(), so
// leaving a loop early leaves the walk where it stands.
#include <js/PropertyAndElement.h>
#include <js/PropertySpec.h>
#include <js/Realm.h>
#include <js/Symbol.h>
#include <jsfriendapi.h>

#include "folder.h"

// An iterator keeps its Folder alive; one made from anything else yields
// nothing. Each realm's [Symbol.iterator] holds that realm's prototype of
// the iterators it makes.
// clang-format off
static const JSClass folder_iter_class = {
    "Folder Iterator",
    JSCLASS_HAS_RESERVED_SLOTS(FOLDER_ITER_SLOTS),
    nullptr,  // cOps: the slot holds an object value, which the GC traces
    nullptr,  // ClassSpec
    nullptr,  // ext
    nullptr,  // oOps
};
// clang-format on

// {value, done}; undefined when the engine cannot make it.
static void folder_iter_result(JSContext *cx, JS::HandleValue value, bool done,
                               JS::MutableHandleValue rval) {
  JS::RootedObject result(cx, JS_NewPlainObject(cx));
  JS::RootedValue ended(cx, JS::BooleanValue(done));
  if (!result || !JS_DefineProperty(cx, result, "value", value, JSPROP_ENUMERATE) ||
      !JS_DefineProperty(cx, result, "done", ended, JSPROP_ENUMERATE)) {
    folder_swallow(cx);
    return;
  }
  rval.setObject(*result);
}

// One step of the walk: the entry it delivers, or done once end reads true.
static bool folder_iter_next(JSContext *cx, unsigned argc, JS::Value *vp) noexcept {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JSObject *iter = folder_this(cx, args, &folder_iter_class);
  JS::RootedValue value(cx);
  bool done = true;
  if (iter) {
    JS::Value held = JS::GetReservedSlot(iter, FOLDER_ITER_SLOT_FOLDER);
    folder_record *record =
        held.isObject() ? folder_record_of(&held.toObject()) : nullptr;
    if (record) {
      folder_step(record);
      done = folder_ended(record);
      if (!done) folder_text(cx, record->filename, &value);
    }
  }
  folder_iter_result(cx, value, done, args.rval());
  return true;
}

static bool folder_iterator(JSContext *cx, unsigned argc, JS::Value *vp) noexcept {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  // Read before folder_this: the result takes the callee's place.
  JS::RootedObject proto(
      cx,
      &js::GetFunctionNativeReserved(&args.callee(), FOLDER_ITERATOR_PROTO).toObject());
  JS::RootedObject folder(cx, folder_this(cx, args, &folder_class));
  bool is_folder = folder_record_of(folder);
  JSObject *iter = JS_NewObjectWithGivenProto(cx, &folder_iter_class, proto);
  if (!iter) {
    folder_swallow(cx);
    return true;
  }
  if (is_folder)
    JS::SetReservedSlot(iter, FOLDER_ITER_SLOT_FOLDER, JS::ObjectValue(*folder));
  args.rval().setObject(*iter);
  return true;
}

// clang-format off
static const JSFunctionSpec folder_iter_methods[] = {
    JS_FN("next", folder_iter_next, 0, 0),
    JS_FS_END,
};

static const JSPropertySpec folder_iter_props[] = {
    JS_STRING_SYM_PS(toStringTag, "Folder Iterator", JSPROP_READONLY),
    JS_PS_END,
};
// clang-format on

// The iterators' prototype inherits the realm's %IteratorPrototype%, which
// gives them the [Symbol.iterator] that returns the iterator itself.
static bool folder_iter_proto(JSContext *cx, JS::MutableHandleObject iter_proto) {
  JS::RootedObject base(cx, JS::GetRealmIteratorPrototype(cx));
  if (base) iter_proto.set(JS_NewObjectWithGivenProto(cx, nullptr, base));
  return iter_proto && JS_DefineFunctions(cx, iter_proto, folder_iter_methods) &&
         JS_DefineProperties(cx, iter_proto, folder_iter_props);
}

bool folder_iter_install(JSContext *cx, JS::HandleObject proto) {
  JS::RootedObject iter_proto(cx);
  if (!folder_iter_proto(cx, &iter_proto)) return false;
  JSFunction *fun =
      js::NewFunctionWithReserved(cx, folder_iterator, 0, 0, "[Symbol.iterator]");
  if (!fun) return false;
  JS::RootedObject iterator(cx, JS_GetFunctionObject(fun));
  js::SetFunctionNativeReserved(iterator, FOLDER_ITERATOR_PROTO,
                                JS::ObjectValue(*iter_proto));
  JS::RootedId key(cx, JS::GetWellKnownSymbolKey(cx, JS::SymbolCode::iterator));
  return JS_DefinePropertyById(cx, proto, key, iterator, 0);
}
