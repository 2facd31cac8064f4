// SPDX-License-Identifier: MIT
// The module's entry: the host class of the record, the installation of
// Folder into each global the host names, the property helper, and the
// properties record the host reads.
#include <array>
#include <utility>

#include <js/PropertySpec.h>

#include "folder.h"

#ifdef _WIN32
#include <windows.h>
#endif

// Written at load (ext_main) and by each "jsextension"; read here alone.
static vorn_class *folder_hostclass;
static vorn_symbol *sym_jsidtoint;
static void *folder_helper;

// clang-format off
static const JSClassOps folder_classops = {
    nullptr,          // addProperty
    nullptr,          // delProperty
    nullptr,          // enumerate
    nullptr,          // newEnumerate
    nullptr,          // resolve
    nullptr,          // mayResolve
    folder_finalize,  // finalize
    nullptr,          // call
    nullptr,          // construct
    nullptr,          // trace
};

// The finalizer closes an OS handle, so it runs on the main thread.
const JSClass folder_class = {
    "Folder",
    JSCLASS_HAS_RESERVED_SLOTS(FOLDER_SLOTS) | JSCLASS_FOREGROUND_FINALIZE,
    &folder_classops,
    nullptr,  // ClassSpec
    nullptr,  // ext
    nullptr,  // oOps
};
// What Object.prototype.toString names a Folder by, as the older engine
// named host objects by their class.
static const JSPropertySpec folder_tag[] = {
    JS_STRING_SYM_PS(toStringTag, "Folder", JSPROP_READONLY),
    JS_PS_END,
};
// clang-format on

// The host reads this record by name from the module file. Exactly these
// bytes: three lines ended by CR LF, no terminating zero.
template <size_t n, size_t... i>
constexpr std::array<char, n - 1> folder_bytes(const char (&text)[n],
                                               std::index_sequence<i...>) {
  return {{text[i]...}};
}

constexpr char folder_properties_text[] =
    "{\r\n  \"k31factoryexternal\" : \"yes\"\r\n}\r\n";

__attribute__((section("K31OBJECTPROPERTIES"), used)) extern const std::array<char, 38>
    folder_properties =
        folder_bytes(folder_properties_text,
                     std::make_index_sequence<sizeof folder_properties_text - 1>());
static_assert(sizeof folder_properties == 38, "the record is 38 bytes");

// The host's routines take and give untyped words: each has the type the
// host calls it with, so no call goes through a mismatched pointer.
void *folder_new(void) noexcept {
  auto *record = static_cast<folder_record *>(newobject(folder_hostclass));
  folder_init(record);
  return record;
}

// Also reached from the finalizer, so a collected object gives back what it
// holds.
static void folder_free(void *record) noexcept {
  folder_release(static_cast<folder_record *>(record));
}

int32_t folder_tinyid(JSContext *cx, JS::PropertyKey id, int32_t fallback) {
  if (!folder_helper) return fallback;
  int32_t n = 0;
  void *bits = reinterpret_cast<void *>(id.asRawBits());
  if (object_method_imp(folder_helper, sym_jsidtoint, cx, bits, &n, nullptr, nullptr,
                        nullptr, nullptr, nullptr))
    return FOLDER_NO_ID;
  return n;
}

static void *folder_jsextension(void *, void *context, void *global) noexcept {
  auto *cx = static_cast<JSContext *>(context);
  folder_forget_code_texts(cx);
  void *previous = folder_helper;
  folder_helper = object_new_imp(gensym("nobox"), gensym("jsprophelper"), cx,
                                 const_cast<vorn_proprow *>(folder_props), nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr);
  // Every object asks the newest helper, so the one it replaces is unused.
  freeobject(previous);

  JS::RootedObject glob(cx, static_cast<JSObject *>(global));
  JSAutoRealm realm(cx, glob);
  JS::RootedObject proto(
      cx, JS_InitClass(cx, glob, nullptr, &folder_class, folder_construct, 0, folder_tag,
                       folder_methods, nullptr, nullptr));
  if (!proto || !folder_props_install(cx, proto) || !folder_iter_install(cx, proto) ||
      !folder_inspect_install(cx, proto)) {
    // A Folder short of some of its parts (properties that would read as
    // undefined, iteration, what the REPL shows of it) would answer wrongly:
    // the global gets none at all, and the engine's failure (out of memory)
    // stays pending, so the host can say the module could not set it up.
    JS::RootedValue failure(cx);
    bool pending = JS_GetPendingException(cx, &failure);
    folder_swallow(cx);
    if (proto && !JS_DeleteProperty(cx, glob, folder_class.name)) folder_swallow(cx);
    if (pending) JS_SetPendingException(cx, failure);
    return nullptr;
  }
  return proto.get();
}

extern "C" VORN_EXPORT void ext_main(void) noexcept {
  setup(&folder_hostclass, VORN_METHOD(folder_new), VORN_METHOD(folder_free),
        static_cast<int32_t>(sizeof(folder_record)), nullptr, VORN_A_NOTHING);
  addmess(VORN_METHOD(folder_jsextension), "jsextension", VORN_A_RAW, VORN_A_NOTHING);
  addmess(VORN_METHOD(folder_jswarnings), "jswarnings", VORN_A_RAW, VORN_A_NOTHING);
  sym_jsidtoint = gensym("jsidtoint");
}

#ifdef _WIN32
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
  return TRUE;
}
#endif
