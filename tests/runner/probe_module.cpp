// SPDX-License-Identifier: MIT
// A test-only extension module that lets scripts see what the runner did:
//   hostinfo            { serial, sawprint, inrealm } of the "jsextension"
//                       that set up this global: its number (1 for the
//                       first global), whether print was defined by then,
//                       and whether it came inside the global's realm
//   findfolder(name)    the path nameinpath finds for name, or null
//   makeProbe()         an object whose finalizer counts itself and writes
//                       "probe: finalized" to stderr
//   probesFinalized()   how many probes have been finalized so far
//   terminate()         fails without an exception: an uncatchable end
#include <js/Conversions.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/PropertySpec.h>
#include <jsapi.h>

#include <cstdio>

#include "vornapi.h"

namespace {

vorn_class *probe_hostclass;
int jsextension_count;
int finalized_count;

void probe_finalize(JS::GCContext *, JSObject *) {
  ++finalized_count;
  std::fputs("probe: finalized\n", stderr);
}

// clang-format off
const JSClassOps probe_ops = {
    nullptr,         // addProperty
    nullptr,         // delProperty
    nullptr,         // enumerate
    nullptr,         // newEnumerate
    nullptr,         // resolve
    nullptr,         // mayResolve
    probe_finalize,  // finalize
    nullptr,         // call
    nullptr,         // construct
    nullptr,         // trace
};
// clang-format on

const JSClass probe_class = {
    "Probe", JSCLASS_FOREGROUND_FINALIZE, &probe_ops, nullptr, nullptr, nullptr};

bool make_probe(JSContext *cx, unsigned argc, JS::Value *vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JSObject *obj = JS_NewObject(cx, &probe_class);
  if (!obj) return false;
  args.rval().setObject(*obj);
  return true;
}

bool probes_finalized(JSContext *, unsigned argc, JS::Value *vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setInt32(finalized_count);
  return true;
}

bool find_folder(JSContext *cx, unsigned argc, JS::Value *vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setNull();
  JS::RootedString name(cx, JS::ToString(cx, args.get(0)));
  if (!name) return false;
  JS::UniqueChars text = JS_EncodeStringToUTF8(cx, name);
  if (!text) return false;
  short id = 0;
  char path[VORN_PATH_MAX];
  if (nameinpath(text.get(), &id) != 0 || path_topathname(id, "", path) != 0) return true;
  JSString *found = JS_NewStringCopyZ(cx, path);
  if (!found) return false;
  args.rval().setString(found);
  return true;
}

bool terminate(JSContext *, unsigned, JS::Value *) { return false; }

// clang-format off
const JSFunctionSpec probe_functions[] = {
    JS_FN("makeProbe",       make_probe,       0, 0),
    JS_FN("probesFinalized", probes_finalized, 0, 0),
    JS_FN("findfolder",      find_folder,      1, 0),
    JS_FN("terminate",       terminate,        0, 0),
    JS_FS_END};
// clang-format on

void *probe_jsextension(void *, JSContext *cx, JSObject *raw_global) {
  JS::RootedObject global(cx, raw_global);
  bool saw_print = false;
  if (!JS_HasProperty(cx, global, "print", &saw_print)) return nullptr;
  bool in_realm = JS::CurrentGlobalOrNull(cx) == global;
  JS::RootedObject info(cx, JS_NewPlainObject(cx));
  if (!info || !JS_DefineProperty(cx, info, "serial", ++jsextension_count, 0) ||
      !JS_DefineProperty(cx, info, "sawprint",
                         saw_print ? JS::TrueHandleValue : JS::FalseHandleValue, 0) ||
      !JS_DefineProperty(cx, info, "inrealm",
                         in_realm ? JS::TrueHandleValue : JS::FalseHandleValue, 0) ||
      !JS_DefineProperty(cx, global, "hostinfo", info, 0) ||
      !JS_DefineFunctions(cx, global, probe_functions))
    return nullptr;
  return global;
}

void *probe_new() { return newobject(probe_hostclass); }

void probe_free(void *) {}

}  // namespace

extern "C" VORN_EXPORT void ext_main(void) noexcept {
  setup(&probe_hostclass, VORN_METHOD(probe_new), VORN_METHOD(probe_free),
        sizeof(vorn_object), nullptr, VORN_A_NOTHING);
  addmess(VORN_METHOD(probe_jsextension), "jsextension", VORN_A_RAW, VORN_A_NOTHING);
}
