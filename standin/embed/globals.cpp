// The globals every script sees:
//   print(...)   its arguments as strings, joined by a blank, and a newline,
//                to stdout: as UTF-8, each lone surrogate U+DC80 + byte as
//                that byte, so a name goes out as it came in (any other
//                lone surrogate as U+FFFD); a write that fails ends the
//                scripts
//   printErr(...) the same to stderr
//   isatty(fd)   whether the file descriptor fd (1 for stdout) is a terminal
//   escapeControls(text)
//                `text` as vorn's own messages show it: each control
//                character as \xHH
//   scriptArgs   the arguments after the script (or -e CODE), as strings
//                decoded as readFile decodes, so a path given names its file
//   quit([status]) ends the scripts with that exit status (0 to 255,
//                default 0); nothing after it runs, not even finally blocks
//   load(file...) runs each file as a script in the caller's global; a
//                relative name is taken from the calling script's folder
//   readFile(path) a file's text: UTF-8, each byte that is not as the lone
//                surrogate U+DC80 + byte, as the Folder module gives names
//   getenv(name) an environment variable's value, decoded so, or undefined
//   newGlobal()  a fresh global with these same globals, in its own
//                compartment; the modules are told about it as well
//   evalInContext(code)
//                `code` run in a global of a new context on a thread of its
//                own, the caller waiting; its completion value as a string
//   gc()         a full garbage collection; finalizers have run on return
#include "vornembed.h"

#include <js/Array.h>
#include <js/CallAndConstruct.h>
#include <js/CharacterEncoding.h>
#include <js/Conversions.h>
#include <js/GlobalObject.h>
#include <js/PropertyAndElement.h>
#include <js/PropertySpec.h>
#include <js/RealmOptions.h>
#include <js/String.h>
#include <js/ValueArray.h>
#include <jsfriendapi.h>

#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "embed_internal.h"
#include "vorn_text.h"
#include "vornhost.h"

namespace vorn {

namespace {

const JSClass global_class = {
    "global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr,
    nullptr};

// Throws a TypeError with `message`, which names the function.
bool bad_argument(JSContext *cx, const char *message) {
  static const JSErrorFormatString format = {"vorn_bad_argument", "{0}", 1,
                                             JSEXN_TYPEERR};
  JS_ReportErrorNumberUTF8(
      cx, [](void *, unsigned) { return &format; }, nullptr, 0, message);
  return false;
}

// The bytes that the string argument `i` names (a path, a variable's name),
// each lone surrogate U+DC80 to U+DCFF the byte it stands for, as the host
// turns names into bytes. `what` begins the TypeError for anything else
// ("readFile: the path"). The empty string is the empty name, which names
// no file, as for Folder.
bool bytes_argument(JSContext *cx, const JS::CallArgs &args, unsigned i,
                    const std::string &what, std::string &bytes) {
  if (!args.get(i).isString())
    return bad_argument(cx, (what + " must be a string").c_str());
  size_t n = 0;
  JS::UniqueChars text(jsstring_tobytes(cx, args[i].toString(), &n, VORN_TOBYTES_NAME));
  if (!text && errno == EILSEQ)
    return bad_argument(
        cx, (what + " holds a lone surrogate that stands for no byte").c_str());
  if (!text && errno == EINVAL)
    return bad_argument(cx, (what + " must not hold a NUL").c_str());
  if (!text) return false;
  bytes.assign(text.get(), n);
  return true;
}

// Gives the call the string of `bytes` (decoded as the Folder module
// decodes names, so that the text goes back to the same bytes) as its
// result.
bool return_text(JSContext *cx, const JS::CallArgs &args, const std::string &bytes) {
  JSString *str = jsstring_frombytes(cx, bytes.data(), bytes.size());
  if (!str) return false;
  args.rval().setString(str);
  return true;
}

// Throws an Error whose message is `bytes` decoded so: a path in it shows
// as its bytes again when the error is reported.
bool throw_bytes(JSContext *cx, const std::string &bytes) {
  JS::RootedObject error_class(cx), error(cx);
  JS::RootedValueArray<1> message(cx);
  JSString *str = jsstring_frombytes(cx, bytes.data(), bytes.size());
  if (!str || !JS_GetClassObject(cx, JSProto_Error, &error_class)) return false;
  message[0].setString(str);
  JS::RootedValue constructor(cx, JS::ObjectValue(*error_class)), thrown(cx);
  if (!JS::Construct(cx, constructor, message, &error)) return false;
  thrown.setObject(*error);
  JS_SetPendingException(cx, thrown);
  return false;
}

// print and printErr: the arguments as strings, joined by a blank, and a
// newline, to `out`.
bool write_line(JSContext *cx, const JS::CallArgs &args, FILE *out) {
  std::string line;
  for (unsigned i = 0; i < args.length(); ++i) {
    JS::RootedString str(cx, JS::ToString(cx, args[i]));
    if (!str) return false;
    if (i > 0) line += ' ';
    if (!append_bytes(cx, str, line)) return false;
  }
  line += '\n';
  if (!write_output(cx, out, line, false)) return false;
  args.rval().setUndefined();
  return true;
}

bool print(JSContext *cx, unsigned argc, JS::Value *vp) {
  return guarded(cx,
                 [&] { return write_line(cx, JS::CallArgsFromVp(argc, vp), stdout); });
}

bool print_err(JSContext *cx, unsigned argc, JS::Value *vp) {
  return guarded(cx,
                 [&] { return write_line(cx, JS::CallArgsFromVp(argc, vp), stderr); });
}

bool is_atty(JSContext *cx, unsigned argc, JS::Value *vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  double fd = args.get(0).isNumber() ? args[0].toNumber() : -1;
  if (!(fd >= 0 && fd <= INT_MAX && fd == static_cast<int>(fd)))
    return bad_argument(cx, "isatty: the descriptor must be an integer of 0 or more");
  args.rval().setBoolean(isatty(static_cast<int>(fd)) == 1);
  return true;
}

// The text as a diagnostic shows it: the bytes it stands for, each control
// character as \xHH, back as a string (a byte that is not UTF-8 is again the
// surrogate it came as).
bool escape_controls(JSContext *cx, unsigned argc, JS::Value *vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (!args.get(0).isString())
    return bad_argument(cx, "escapeControls: the text must be a string");
  return guarded(cx, [&] {
    std::string bytes;
    JS::RootedString str(cx, args[0].toString());
    return append_bytes(cx, str, bytes) && return_text(cx, args, escaped(bytes));
  });
}

bool quit(JSContext *cx, unsigned argc, JS::Value *vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  int status = 0;
  if (!args.get(0).isUndefined()) {
    double n = args[0].isNumber() ? args[0].toNumber() : -1;
    if (!(n >= 0 && n <= 255 && n == static_cast<int>(n)))
      return bad_argument(cx, "quit: the status must be an integer from 0 to 255");
    status = static_cast<int>(n);
  }
  return end_scripts(cx, status);
}

// The folder that names relative to the calling script are taken from: its
// file's folder, or the working folder for code that has no file (-e,
// standard input, the REPL).
std::string caller_folder(JSContext *cx) {
  JS::AutoFilename file;
  if (!JS::DescribeScriptedCaller(cx, &file) || !file.get()) return "";
  std::string name = file.get();
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

bool load(JSContext *cx, unsigned argc, JS::Value *vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (args.length() == 0) return bad_argument(cx, "load: a file name must be given");
  return guarded(cx, [&] {
    std::string folder = caller_folder(cx);
    for (unsigned i = 0; i < args.length(); ++i) {
      std::string name, source, error;
      if (!bytes_argument(cx, args, i, "load: a file name", name)) return false;
      std::string path = name[0] == '/' ? name : folder + name;
      if (!read_script(path, source, error))
        return throw_bytes(cx, "load: cannot open " + path + ": " + error);
      JS::RootedValue ignored(cx);
      if (!evaluate(cx, path, source, &ignored)) return false;
    }
    args.rval().setUndefined();
    return true;
  });
}

bool read_file(JSContext *cx, unsigned argc, JS::Value *vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  return guarded(cx, [&] {
    std::string path, text, error;
    if (!bytes_argument(cx, args, 0, "readFile: the path", path)) return false;
    if (!read_script(path, text, error))
      return throw_bytes(cx, "readFile: cannot read " + path + ": " + error);
    return return_text(cx, args, text);
  });
}

bool get_env(JSContext *cx, unsigned argc, JS::Value *vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  return guarded(cx, [&] {
    std::string name;
    if (!bytes_argument(cx, args, 0, "getenv: the name", name)) return false;
    // No variable's name holds "=": getenv would match "A=B" against the
    // variable A whose value begins with "B=".
    const char *value =
        name.find('=') == std::string::npos ? std::getenv(name.c_str()) : nullptr;
    if (!value) {
      args.rval().setUndefined();
      return true;
    }
    return return_text(cx, args, value);
  });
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
    JS_FN("print",         print,                           0, 0),
    JS_FN("printErr",      print_err,                       0, 0),
    JS_FN("isatty",        is_atty,                         1, 0),
    JS_FN("escapeControls", escape_controls,                1, 0),
    JS_FN("quit",          quit,                            0, 0),
    JS_FN("load",          load,                            1, 0),
    JS_FN("readFile",      read_file,                       1, 0),
    JS_FN("getenv",        get_env,                         1, 0),
    JS_FN("newGlobal",     guarded_native<new_global>,      0, 0),
    JS_FN("evalInContext", guarded_native<eval_in_context>, 1, 0),
    JS_FN("gc",            gc,                              0, 0),
    JS_FS_END};
// clang-format on

bool define_script_args(JSContext *cx, JS::HandleObject global) {
  const std::vector<std::string> &list = state_of(cx).settings.script_args;
  JS::RootedObject array(cx, JS::NewArrayObject(cx, list.size()));
  if (!array) return false;
  JS::RootedString str(cx);
  for (size_t i = 0; i < list.size(); ++i) {
    str = jsstring_frombytes(cx, list[i].data(), list[i].size());
    if (!str || !JS_SetElement(cx, array, static_cast<uint32_t>(i), str)) return false;
  }
  return JS_DefineProperty(cx, global, "scriptArgs", array, JSPROP_ENUMERATE);
}

int exception_pending(void *cx) {
  return JS_IsExceptionPending(static_cast<JSContext *>(cx));
}

}  // namespace

bool end_scripts(JSContext *cx, int status) {
  state_of(cx).exit_status = status;
  js::StopDrainingJobQueue(cx);
  return false;
}

bool write_output(JSContext *cx, FILE *out, const std::string &text, bool flush) {
  // What was printed before goes first, also where both streams go to one
  // file or pipe (2>&1).
  bool written = out != stderr || std::fflush(stdout) == 0;
  if (!written) out = stdout;
  written = written && std::fwrite(text.data(), 1, text.size(), out) == text.size() &&
            !std::ferror(out) && (!flush || std::fflush(out) == 0);
  if (written) return true;
  // Output that goes nowhere (a closed pipe with SIGPIPE ignored, a full
  // disk) ends the run at the first failed write instead of running on.
  int err = errno;
  if (out == stdout) __fpurge(stdout);  // nothing of it is to be written later
  std::clearerr(out);
  diag("cannot write output: %s", std::strerror(err));
  return end_scripts(cx, 1);
}

std::string escaped(const std::string &bytes) {
  std::string shown(vorn_text_escaped_size(bytes.data(), bytes.size()), '\0');
  size_t taken;
  shown.resize(
      vorn_text_escape(bytes.data(), bytes.size(), shown.data(), shown.size(), &taken));
  return shown;
}

bool append_bytes(JSContext *cx, JS::HandleString str, std::string &out) {
  size_t n = 0;
  JS::UniqueChars bytes(jsstring_tobytes(cx, str, &n, VORN_TOBYTES_SHOWN));
  if (!bytes) return false;
  out.append(bytes.get(), n);
  return true;
}

bool append_utf8(JSContext *cx, JS::HandleString str, std::string &out) {
  JSLinearString *linear = JS_EnsureLinearString(cx, str);
  if (!linear) return false;
  size_t at = out.size();
  out.resize(at + JS::GetDeflatedUTF8StringLength(linear));
  JS::DeflateStringToUTF8Buffer(linear,
                                mozilla::Span<char>(out.data() + at, out.size() - at));
  return true;
}

bool make_global(JSContext *cx, JS::MutableHandleObject global,
                 std::string *failed_module) {
  JS::RealmOptions options;
  // "can't access property "c", a.b is undefined" rather than "a.b is
  // undefined": the error names the property that was read.
  options.creationOptions().setPropertyErrorMessageFixEnabled(true);
  global.set(
      JS_NewGlobalObject(cx, &global_class, nullptr, JS::FireOnNewGlobalHook, options));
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
  try {
    if (failed_module) *failed_module = module;
  } catch (const std::bad_alloc &) {
    // told without the module's name: there is no memory left to keep it
  }
  return false;
}

}  // namespace vorn
