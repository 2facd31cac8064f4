// The globals every script sees:
//   print(...)   its arguments as strings, joined by a blank, and a newline,
//                as UTF-8 to stdout
//   scriptArgs   the arguments after the script (or -e CODE), as strings
//   newGlobal()  a fresh global with these same globals, in its own
//                compartment; the modules are told about it as well
//   evalInContext(code)
//                `code` run in a global of a new context on a thread of its
//                own, the caller waiting; its completion value as a string
//   gc()         a full garbage collection; finalizers have run on return
#include "vornembed.h"

#include <js/Array.h>
#include <js/CharacterEncoding.h>
#include <js/Conversions.h>
#include <js/GlobalObject.h>
#include <js/PropertyAndElement.h>
#include <js/PropertySpec.h>
#include <js/RealmOptions.h>
#include <js/String.h>

#include <cstdio>

#include "embed_internal.h"
#include "vornhost.h"

namespace vorn {

namespace {

const JSClass global_class = {"global", JSCLASS_GLOBAL_FLAGS,
                              &JS::DefaultGlobalClassOps, nullptr, nullptr,
                              nullptr};

// A string from bytes meant as UTF-8; malformed bytes become U+FFFD rather
// than failing, since arguments are whatever the shell passed.
JSString *string_from_utf8(JSContext *cx, const std::string &text) {
  size_t length = 0;
  JS::UniqueTwoByteChars chars(
      JS::LossyUTF8CharsToNewTwoByteCharsZ(
          cx, JS::UTF8Chars(text.data(), text.size()), &length, js::MallocArena)
          .get());
  if (!chars) return nullptr;
  return JS_NewUCStringCopyN(cx, chars.get(), length);
}

bool print(JSContext *cx, unsigned argc, JS::Value *vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string line;
  for (unsigned i = 0; i < args.length(); ++i) {
    JS::RootedString str(cx, JS::ToString(cx, args[i]));
    if (!str) return false;
    if (i > 0) line += ' ';
    if (!append_utf8(cx, str, line)) return false;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  args.rval().setUndefined();
  return true;
}

bool new_global(JSContext *cx, unsigned argc, JS::Value *vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject global(cx);
  if (!make_global(cx, &global) || !JS_WrapObject(cx, &global)) return false;
  args.rval().setObject(*global);
  return true;
}

bool gc(JSContext *cx, unsigned argc, JS::Value *vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  // Non-incremental and full: foreground finalizers have run when it returns.
  JS_GC(cx);
  args.rval().setUndefined();
  return true;
}

// clang-format off
const JSFunctionSpec global_functions[] = {
    JS_FN("print",         guarded<print>,           0, 0),
    JS_FN("newGlobal",     guarded<new_global>,      0, 0),
    JS_FN("evalInContext", guarded<eval_in_context>, 1, 0),
    JS_FN("gc",            guarded<gc>,              0, 0),
    JS_FS_END};
// clang-format on

bool define_script_args(JSContext *cx, JS::HandleObject global) {
  const std::vector<std::string> &list = state_of(cx).settings.script_args;
  JS::RootedObject array(cx, JS::NewArrayObject(cx, list.size()));
  if (!array) return false;
  JS::RootedString str(cx);
  for (size_t i = 0; i < list.size(); ++i) {
    str = string_from_utf8(cx, list[i]);
    if (!str || !JS_SetElement(cx, array, static_cast<uint32_t>(i), str)) return false;
  }
  return JS_DefineProperty(cx, global, "scriptArgs", array, JSPROP_ENUMERATE);
}

int exception_pending(void *cx) { return JS_IsExceptionPending(static_cast<JSContext *>(cx)); }

}  // namespace

bool append_utf8(JSContext *cx, JS::HandleString str, std::string &out) {
  JSLinearString *linear = JS_EnsureLinearString(cx, str);
  if (!linear) return false;
  size_t at = out.size();
  out.resize(at + JS::GetDeflatedUTF8StringLength(linear));
  JS::DeflateStringToUTF8Buffer(linear,
                                mozilla::Span<char>(out.data() + at, out.size() - at));
  return true;
}

bool make_global(JSContext *cx, JS::MutableHandleObject global, std::string *failed_module) {
  JS::RealmOptions options;
  global.set(JS_NewGlobalObject(cx, &global_class, nullptr, JS::FireOnNewGlobalHook,
                                options));
  if (!global) return false;
  JSAutoRealm realm(cx, global);
  if (!JS_DefineFunctions(cx, global, global_functions) ||
      !define_script_args(cx, global))
    return false;
  // A module that fails inside its handler and leaves an exception pending
  // makes the global unusable, like any other failure here; the modules
  // after it are not told.
  const char *module = nullptr;
  vornhost_send_until("jsextension", cx, global.get(), exception_pending, cx, &module);
  if (!module) return true;
  if (failed_module) *failed_module = module;
  return false;
}

}  // namespace vorn
