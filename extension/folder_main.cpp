// The module's entry: the host class of the record, the engine class
// Folder with its tables, and the properties record the host reads.
//
// Scripts get:
//   new Folder(name)   name: a folder in the search path, or a path name
//   next() reset() close()
//   end filename filetype extension typelist index count pathname moddate
//   for (const name of folder)   the rest of the walk, by filename
#include <array>
#include <utility>

#include <js/PropertySpec.h>
#include <js/String.h>

#include "folder.h"

#ifdef _WIN32
#include <windows.h>
#endif

vorn_class *folder_hostclass;
vorn_symbol *sym_jsidtoint;
void *folder_helper;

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
    JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE,
    &folder_classops,
    nullptr,  // ClassSpec
    nullptr,  // ext
    nullptr,  // oOps
};

// The table the property helper is given; the engine's accessors below are
// made from it, one getter (and for a writable row a setter) per row.
constexpr uint8_t folder_ro = JSPROP_ENUMERATE | JSPROP_READONLY | JSPROP_PERMANENT;
constexpr uint8_t folder_rw = JSPROP_ENUMERATE | JSPROP_PERMANENT;

constexpr vorn_proprow folder_props[] = {
    {"end",       FOLDER_END,       folder_ro},
    {"filename",  FOLDER_FILENAME,  folder_ro},
    {"filetype",  FOLDER_FILETYPE,  folder_ro},
    {"extension", FOLDER_EXTENSION, folder_ro},
    {"typelist",  FOLDER_TYPELIST,  folder_rw},
    {"index",     FOLDER_INDEX,     folder_ro},
    {"count",     FOLDER_COUNT,     folder_ro},
    {"pathname",  FOLDER_PATHNAME,  folder_ro},
    {"moddate",   FOLDER_MODDATE,   folder_ro},
    {nullptr,     0,                0},
};
static_assert(folder_ro == 7 && folder_rw == 5, "the helper's flags");

static const JSFunctionSpec folder_methods[] = {
    JS_FN("next",  folder_next,  0, 0),
    JS_FN("close", folder_close, 0, 0),
    JS_FN("reset", folder_reset, 0, 0),
    JS_FS_END,
};
// clang-format on

constexpr size_t folder_rows = std::size(folder_props) - 1;

JS::PropertyKey folder_keys[folder_rows];

// An engine accessor may not be read-only: a read-only row has a getter and
// no setter.
template <size_t row>
constexpr JSPropertySpec folder_spec() {
  constexpr bool writable = !(folder_props[row].flags & JSPROP_READONLY);
  return JSPropertySpec::nativeAccessors(
      folder_props[row].name, JSPROP_ENUMERATE | JSPROP_PERMANENT,
      folder_get<row>, nullptr, writable ? folder_set<row> : nullptr, nullptr);
}

template <size_t... row>
constexpr std::array<JSPropertySpec, sizeof...(row) + 1> folder_specs_of(
    std::index_sequence<row...>) {
  return {{folder_spec<row>()..., JS_PS_END}};
}

static constexpr auto folder_specs =
    folder_specs_of(std::make_index_sequence<folder_rows>());

// The host reads this record by name from the module file. Exactly these
// bytes: three lines ended by CR LF, no terminating zero.
template <size_t n, size_t... i>
constexpr std::array<char, n - 1> folder_bytes(const char (&text)[n],
                                               std::index_sequence<i...>) {
  return {{text[i]...}};
}

constexpr char folder_properties_text[] =
    "{\r\n  \"k31factoryexternal\" : \"yes\"\r\n}\r\n";

__attribute__((section("K31OBJECTPROPERTIES"), used))
extern const std::array<char, 38> folder_properties =
    folder_bytes(folder_properties_text,
                 std::make_index_sequence<sizeof folder_properties_text - 1>());
static_assert(sizeof folder_properties == 38, "the record is 38 bytes");

// The host's routines take and give untyped words: each has the type the
// host calls it with, so no call goes through a mismatched pointer.
void *folder_new(void) {
  auto *record = static_cast<folder_record *>(newobject(folder_hostclass));
  folder_init(record);
  return record;
}

// Also reached from the finalizer, so a collected object gives its handle
// back.
void folder_free(void *record) {
  folder_closehandle(static_cast<folder_record *>(record));
}

static void *folder_jsextension(void *, void *context, void *global) {
  auto *cx = static_cast<JSContext *>(context);
  void *previous = folder_helper;
  folder_helper = object_new_imp(gensym("nobox"), gensym("jsprophelper"), cx,
                                 const_cast<vorn_proprow *>(folder_props),
                                 nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr);
  // Every object asks the newest helper, so the one it replaces is unused.
  freeobject(previous);

  JS::RootedObject glob(cx, static_cast<JSObject *>(global));
  JSAutoRealm realm(cx, glob);
  for (size_t row = 0; row < folder_rows; ++row) {
    JSString *name = JS_AtomizeAndPinString(cx, folder_props[row].name);
    if (!name) {
      folder_swallow(cx);
      return nullptr;
    }
    folder_keys[row] = JS::PropertyKey::fromPinnedString(name);
  }
  JS::RootedObject proto(
      cx, JS_InitClass(cx, glob, nullptr, &folder_class, folder_construct, 0,
                       folder_specs.data(), folder_methods, nullptr, nullptr));
  // Without iteration Folder still works as it always has.
  if (!proto || !folder_iter_install(cx, proto)) folder_swallow(cx);
  return proto.get();
}

extern "C" VORN_EXPORT void ext_main(void) {
  setup(&folder_hostclass, VORN_METHOD(folder_new),
        VORN_METHOD(folder_free), static_cast<int32_t>(sizeof(folder_record)),
        nullptr, VORN_A_NOTHING);
  addmess(VORN_METHOD(folder_jsextension), "jsextension", VORN_A_RAW,
          VORN_A_NOTHING);
  sym_jsidtoint = gensym("jsidtoint");
}

#ifdef _WIN32
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
  return TRUE;
}
#endif
