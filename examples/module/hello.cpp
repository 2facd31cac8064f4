// SPDX-License-Identifier: MIT
// An extension module of one's own, built against an installed vorn with
// either file beside this one:
//   CMakeLists.txt  cmake -S . -B build && cmake --build build && cmake --install build
//   Makefile        make && make install
// (with vorn installed elsewhere than /usr, give its prefix:
// -DCMAKE_PREFIX_PATH=PREFIX, or PKG_CONFIG_PATH=PREFIX/lib/pkgconfig).
// Both install it into /usr/local/lib/vorn/extensions, which vorn loads.
//
// It gives every script global the class Hello:
//   const h = new Hello("world");   // keeps the name, as the host keeps names
//   h.name                          // "world"
//   h.greet()                       // "hello, world"
//   new Hello("")                   // posts "hello: Hello needs a name of 1 to
//                                   // 511 bytes" through the host; name is null
// Its objects are host objects: the class the module describes to the host
// in ext_main gives their size, and the host names the module in the
// errors it posts for them.
#include <js/Conversions.h>
#include <js/Object.h>
#include <js/PropertySpec.h>
#include <jsapi.h>

#include <cerrno>
#include <cstring>

#include <vorn/vornapi.h>

namespace {

vorn_class *hello_hostclass;

// What the host keeps for one Hello: its object header first.
struct hello_record {
  vorn_object header;
  char name[VORN_NAME_MAX];  // host bytes, zero-terminated; "" for none
};

constexpr size_t hello_slot = 0;  // the record, as a private value

// What the engine calls (the natives, the finalizer) and what the host calls
// (ext_main, the handler) are noexcept: no exception may pass through their
// frames.

// Gives the record back when the collector takes the object. The host
// library runs on the script thread alone, so the finalizer must too.
void hello_finalize(JS::GCContext *, JSObject *obj) noexcept {
  freeobject(JS::GetMaybePtrFromReservedSlot<hello_record>(obj, hello_slot));
}

// clang-format off
const JSClassOps hello_classops = {
    nullptr,         // addProperty
    nullptr,         // delProperty
    nullptr,         // enumerate
    nullptr,         // newEnumerate
    nullptr,         // resolve
    nullptr,         // mayResolve
    hello_finalize,  // finalize
    nullptr,         // call
    nullptr,         // construct
    nullptr,         // trace
};

const JSClass hello_class = {
    "Hello",
    JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE,
    &hello_classops,
    nullptr,  // ClassSpec
    nullptr,  // ext
    nullptr,  // oOps
};
// clang-format on

// The record behind a native's `this`; null for another object (or
// Hello.prototype, which has none).
hello_record *hello_this(const JS::CallArgs &args) {
  if (!args.thisv().isObject()) return nullptr;
  JSObject *obj = &args.thisv().toObject();
  if (JS::GetClass(obj) != &hello_class) return nullptr;
  return JS::GetMaybePtrFromReservedSlot<hello_record>(obj, hello_slot);
}

// The error the host posts for an object without a name.
void hello_unnamed(hello_record *record) {
  object_error(record, "Hello needs a name of 1 to %d bytes", VORN_NAME_MAX - 1);
}

// Keeps the script's text in `record` as the host's bytes, by the host's
// codec (so a name read from the file system names the same file when a
// script gives it back), or posts the error when it names no bytes or does
// not fit; false when the engine ran out of memory.
bool hello_keep(JSContext *cx, hello_record *record, JS::HandleString text) {
  size_t n = 0;
  JS::UniqueChars bytes(jsstring_tobytes(cx, text, &n, VORN_TOBYTES_NAME));
  if (!bytes && errno == ENOMEM) return false;
  if (!bytes || n == 0 || n >= sizeof record->name)
    hello_unnamed(record);
  else
    std::memcpy(record->name, bytes.get(), n + 1);
  return true;
}

// The host's bytes as a script string.
JSString *hello_text(JSContext *cx, const char *bytes) {
  return jsstring_frombytes(cx, bytes, std::strlen(bytes));
}

bool hello_construct(JSContext *cx, unsigned argc, JS::Value *vp) noexcept {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (!args.isConstructing()) {
    JS_ReportErrorASCII(cx, "Hello must be called with new");
    return false;
  }
  JS::RootedObject obj(cx, JS_NewObjectForConstructor(cx, &hello_class, args));
  if (!obj) return false;
  auto *record = static_cast<hello_record *>(newobject(hello_hostclass));
  JS::SetReservedSlot(obj, hello_slot, JS::PrivateValue(record));
  if (args.get(0).isUndefined()) {
    hello_unnamed(record);
  } else {
    JS::RootedString name(cx, JS::ToString(cx, args[0]));
    if (!name || !hello_keep(cx, record, name)) return false;
  }
  args.rval().setObject(*obj);
  return true;
}

bool hello_name(JSContext *cx, unsigned argc, JS::Value *vp) noexcept {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  hello_record *record = hello_this(args);
  if (!record || !record->name[0]) {
    args.rval().setNull();
    return true;
  }
  JSString *text = hello_text(cx, record->name);
  if (!text) return false;
  args.rval().setString(text);
  return true;
}

bool hello_greet(JSContext *cx, unsigned argc, JS::Value *vp) noexcept {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  hello_record *record = hello_this(args);
  if (!record) {
    JS_ReportErrorASCII(cx, "greet() needs a Hello");
    return false;
  }
  char line[sizeof "hello, " + VORN_NAME_MAX] = "hello";
  if (record->name[0]) {
    std::strcat(line, ", ");
    std::strcat(line, record->name);
  }
  JSString *text = hello_text(cx, line);
  if (!text) return false;
  args.rval().setString(text);
  return true;
}

// clang-format off
const JSPropertySpec hello_props[] = {
    JS_PSG("name", hello_name, JSPROP_ENUMERATE | JSPROP_PERMANENT),
    JS_PS_END,
};
const JSFunctionSpec hello_methods[] = {
    JS_FN("greet", hello_greet, 0, 0),
    JS_FS_END,
};
// clang-format on

// "jsextension": the host's engine context and a new global, whose realm we
// are in. A failure leaves its exception pending, so the host reports it and
// gives up the global rather than running scripts that lack Hello.
void *hello_jsextension(void *, JSContext *cx, JSObject *global) noexcept {
  JS::RootedObject glob(cx, global);
  return JS_InitClass(cx, glob, nullptr, &hello_class, hello_construct, 1, hello_props,
                      hello_methods, nullptr, nullptr);
}

}  // namespace

extern "C" VORN_EXPORT void ext_main(void) noexcept {
  // A host older than the interface this module was built against lacks
  // what the module may use: refuse it, and vorn says so.
  if (vorn_api_require(VORN_API_VERSION)) return;
  // The host makes no object of this class by itself (the constructor does,
  // with newobject), so it needs no creation routine; a record holds nothing
  // to release but its memory.
  setup(&hello_hostclass, nullptr, nullptr, static_cast<int32_t>(sizeof(hello_record)),
        nullptr, VORN_A_NOTHING);
  addmess(VORN_METHOD(hello_jsextension), "jsextension", VORN_A_RAW, VORN_A_NOTHING);
}
