// SPDX-License-Identifier: MIT
// The globals every script sees:
//   print(...)   its arguments as strings, joined by a blank, and a newline,
//                to stdout: as UTF-8, each lone surrogate U+DC80 + byte as
//                that byte, so a name goes out as it came in (any other
//                lone surrogate as U+FFFD); a write that fails ends the
//                scripts
//   printErr(...) the same to stderr
//   console.log(...), .info, .debug (stdout), .error, .warn (stderr)
//                print's output, each argument shown as the REPL shows
//                values (strings as themselves), a first argument's %s, %d,
//                %i, %f, %o, %O, %j and %c filled from those after it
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
//   readFile(path[, mode[, offset[, length]]])
//                a file's text: UTF-8, each byte that is not as the lone
//                surrogate U+DC80 + byte, as the Folder module gives names;
//                with mode "binary" its bytes in a Uint8Array; offset and
//                length choose a part (a byte count each)
//   getenv(name) an environment variable's value, decoded so, or undefined
//   newGlobal()  a fresh global with these same globals, in its own
//                compartment; the modules are told about it as well
//   evalInContext(code)
//                `code` run in a global of a new context on a thread of its
//                own, the caller waiting; its completion value as a string
//   gc()         a full garbage collection; finalizers have run on return
#include "vornembed.h"

#include <js/Array.h>
#include <js/ArrayBuffer.h>
#include <js/CallAndConstruct.h>
#include <js/Conversions.h>
#include <js/GCAPI.h>
#include <js/GlobalObject.h>
#include <js/JSON.h>
#include <js/PropertyAndElement.h>
#include <js/PropertySpec.h>
#include <js/RealmOptions.h>
#include <js/String.h>
#include <js/Utility.h>
#include <js/ValueArray.h>
#include <js/experimental/TypedData.h>
#include <jsfriendapi.h>

#include <malloc.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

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

// print and printErr: the values as strings, joined by a blank, and a
// newline, to `out`.
bool write_line(JSContext *cx, const JS::HandleValueArray &values, FILE *out) {
  std::string line;
  for (size_t i = 0; i < values.length(); ++i) {
    JS::RootedString str(cx, JS::ToString(cx, values[i]));
    if (!str) return false;
    if (i > 0) line += ' ';
    if (!append_bytes(cx, str, line)) return false;
  }
  line += '\n';
  return write_output(cx, out, line, false);
}

template <FILE *&out> bool print_to(JSContext *cx, unsigned argc, JS::Value *vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setUndefined();
  return write_line(cx, args, out);
}

// ---- console -------------------------------------------------------------

// What a directive of console's first argument makes of `v`: %s the value
// as shown (a string itself), %d %i %f a number, %o %O the value as shown,
// %j its JSON.
bool directive(JSContext *cx, char16_t kind, JS::HandleValue v, std::u16string &out) {
  JS::RootedValue shown(cx, v);
  if (kind == 'd' || kind == 'i' || kind == 'f') {
    double n = JS::GenericNaN();
    if (v.isBigInt() && kind != 'f') {
      shown = v;
    } else {
      if (!v.isSymbol() && !v.isObject() && !JS::ToNumber(cx, v, &n)) return false;
      shown.setNumber(kind == 'i' ? std::trunc(n) : n);
    }
  } else if (kind == 'j') {
    JS::RootedValue copy(cx, v);
    auto append = [](const char16_t *chars, uint32_t n, void *data) {
      static_cast<std::u16string *>(data)->append(chars, n);
      return true;
    };
    std::u16string json;
    if (!JS_Stringify(cx, &copy, nullptr, JS::NullHandleValue, append, &json))
      return false;
    out += json.empty() ? u"undefined" : json;
    return true;
  }
  JSString *str = inspect(cx, shown, kind == 's');
  return str && append_chars(cx, str, out);
}

// console's line: the first argument with its directives filled, then the
// rest as shown; each a string in `values`.
bool console_values(JSContext *cx, const JS::CallArgs &args,
                    JS::MutableHandleValueVector values) {
  unsigned next = 0;
  if (args.length() > 0 && args[0].isString()) {
    std::u16string format, line;
    if (!append_chars(cx, args[0].toString(), format)) return false;
    next = 1;
    for (size_t i = 0; i < format.size(); ++i) {
      char16_t c = format[i], kind = i + 1 < format.size() ? format[i + 1] : 0;
      if (c != u'%' || !kind) {
        line += c;
      } else if (kind == u'%') {
        line += u'%';
        ++i;
      } else if (std::u16string_view(u"sdifoOjc").find(kind) ==
                     std::u16string_view::npos ||
                 next >= args.length()) {
        line += c;
      } else {
        if (kind != u'c' && !directive(cx, kind, args[next], line)) return false;
        ++next;
        ++i;
      }
    }
    JSString *str = JS_NewUCStringCopyN(cx, line.data(), line.size());
    if (!str || !values.append(JS::StringValue(str))) return false;
  }
  for (unsigned i = next; i < args.length(); ++i) {
    JSString *str = inspect(cx, args[i], true);
    if (!str || !values.append(JS::StringValue(str))) return false;
  }
  return true;
}

template <FILE *&out> bool console_write(JSContext *cx, unsigned argc, JS::Value *vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setUndefined();
  JS::RootedValueVector values(cx);
  return console_values(cx, args, &values) && write_line(cx, values, out);
}

// clang-format off
const JSFunctionSpec console_functions[] = {
    JS_FN("log",   guarded_native<console_write<stdout>>, 0, JSPROP_ENUMERATE),
    JS_FN("info",  guarded_native<console_write<stdout>>, 0, JSPROP_ENUMERATE),
    JS_FN("debug", guarded_native<console_write<stdout>>, 0, JSPROP_ENUMERATE),
    JS_FN("error", guarded_native<console_write<stderr>>, 0, JSPROP_ENUMERATE),
    JS_FN("warn",  guarded_native<console_write<stderr>>, 0, JSPROP_ENUMERATE),
    JS_FS_END};
// clang-format on

bool define_console(JSContext *cx, JS::HandleObject global) {
  JS::RootedObject console(cx, JS_DefineObject(cx, global, "console", nullptr, 0));
  return console && JS_DefineFunctions(cx, console, console_functions);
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
  std::string bytes;
  JS::RootedString str(cx, args[0].toString());
  return append_bytes(cx, str, bytes) && return_text(cx, args, escaped(bytes));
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
  std::string folder = caller_folder(cx);
  for (unsigned i = 0; i < args.length(); ++i) {
    std::string name, source, error;
    if (!bytes_argument(cx, args, i, "load: a file name", name)) return false;
    std::string path = name[0] == '/' ? name : folder + name;
    if (!read_script(path, source, error))
      return !stopped_by_interrupt(cx) &&
             throw_bytes(cx, "load: cannot open " + path + ": " + error);
    JS::RootedValue ignored(cx);
    if (!evaluate(cx, path, source, &ignored)) return false;
  }
  args.rval().setUndefined();
  return true;
}

// ---- readFile -----------------------------------------------------------

// Bytes read for a string or an array: memory of the engine's `arena`, so
// the engine can take it over as it is.
struct file_bytes {
  explicit file_bytes(arena_id_t arena) : arena(arena) {}
  ~file_bytes() { js_free(data); }
  file_bytes(const file_bytes &) = delete;
  file_bytes &operator=(const file_bytes &) = delete;

  // Room for `n` bytes and one more; false when the memory is not there.
  bool reserve(size_t n) {
    char *grown = js_pod_arena_realloc<char>(arena, data, capacity, n + 1);
    if (!grown) return false;
    data = grown;
    capacity = n + 1;
    return true;
  }
  char *release() {
    char *given = data;
    data = nullptr;
    return given;
  }

  arena_id_t arena;
  char *data = nullptr;
  size_t size = 0, capacity = 0;
};

// The arrays the engine makes hold at most 8 GB, its strings 2^30 - 2 units.
constexpr uint64_t max_array_bytes = uint64_t(8) << 30;
std::string longest_string() {
  return "the longest string (" + std::to_string(JS::MaxStringLength) + " characters)";
}

std::string too_large(uint64_t n, const char *unit, const std::string &limit) {
  return std::to_string(n) + " " + unit + ", more than " + limit + " can hold";
}

// The memory of what readFile makes (arrays and strings) is the
// collector's to take back, but it runs for the heap's sake, so a script
// that reads file after file (hashing a tree) would hold many files' worth
// of garbage. Before `n` more bytes, once what was handed out since the
// last collection would pass the heap's own size (at least 16 MB), a
// collection first: its cost, which follows the heap, comes once for each
// heap's worth of bytes read.
//
// Big reads get their memory from the heap rather than fresh mappings, and
// what the collector frees stays with the heap for the next ones (up to
// 128 MB): fresh memory costs a fault and a zeroed page for each 4 KB,
// which made reading a file from the cache take half as long again. Set
// at the first big read, so a run that makes none keeps the C library's
// own choice.
void make_room_for(JSContext *cx, uint64_t n) {
  static std::once_flag reuse_memory;
  if (n >= (1 << 20))
    std::call_once(reuse_memory, [] {
      mallopt(M_MMAP_THRESHOLD, 128 << 20);
      mallopt(M_TRIM_THRESHOLD, 128 << 20);
    });
  context_state &state = state_of(cx);
  uint32_t number = JS_GetGCParameter(cx, JSGC_NUMBER);
  if (number != state.read_gc_number) {
    state.read_gc_number = number;
    state.read_since_gc = 0;
  }
  uint64_t room = std::max<uint64_t>(16 << 20, JS_GetGCParameter(cx, JSGC_BYTES));
  if (state.read_since_gc > 0 && state.read_since_gc + n > room) {
    JS::PrepareForFullGC(cx);
    JS::NonIncrementalGC(cx, JS::GCOptions::Normal, JS::GCReason::API);
    state.read_gc_number = JS_GetGCParameter(cx, JSGC_NUMBER);
    state.read_since_gc = 0;
  }
  state.read_since_gc += n;
}

// Reads at `at` of a regular file, else on from where the stream stands.
ssize_t read_some(int fd, char *into, size_t n, const struct stat &st, uint64_t at) {
  if (!S_ISREG(st.st_mode)) return read_stream(fd, into, n);
  for (;;) {
    ssize_t got = pread(fd, into, n, static_cast<off_t>(at));
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Reads `length` bytes (fewer where the file ends) from `offset` of `fd`
// into `bytes`, refusing more than `limit` bytes (`limit_text` says whose):
// a file of a known size before anything is read, a pipe (or a file of
// the kernel's that says it is empty) as its bytes come. False with the
// reason in `error`, or with it empty and the engine's out of memory
// pending.
bool read_range(JSContext *cx, int fd, const struct stat &st, uint64_t offset,
                uint64_t length, uint64_t limit, const std::string &limit_text,
                file_bytes &bytes, std::string &error) {
  auto fail = [&](const std::string &why) {
    error = why;
    return false;
  };
  auto out_of_memory = [&] {
    JS_ReportOutOfMemory(cx);
    return false;
  };
  bool sized = S_ISREG(st.st_mode) && st.st_size > 0;
  if (sized) {
    uint64_t size = static_cast<uint64_t>(st.st_size);
    length = offset >= size ? 0 : std::min(length, size - offset);
    if (length > limit) return fail(too_large(length, "bytes", limit_text));
  }
  // A pipe's bytes before `offset` are read and dropped.
  char skip[4096];
  for (uint64_t left = S_ISREG(st.st_mode) ? 0 : offset; left > 0;) {
    ssize_t got = read_some(fd, skip, std::min<uint64_t>(left, sizeof skip), st, 0);
    if (got < 0) return fail(std::strerror(errno));
    if (got == 0) return bytes.reserve(0) || out_of_memory();
    left -= static_cast<uint64_t>(got);
  }
  size_t first = sized ? static_cast<size_t>(length) : 64 << 10;
  make_room_for(cx, first);
  if (!bytes.reserve(first)) return out_of_memory();
  while (bytes.size < length) {
    if (bytes.size == bytes.capacity - 1) {
      if (bytes.size >= limit) return fail("more than " + limit_text + " can hold");
      uint64_t grown = std::min<uint64_t>({2 * uint64_t(bytes.size), length, limit});
      make_room_for(cx, grown - bytes.size);
      if (!bytes.reserve(static_cast<size_t>(grown))) return out_of_memory();
    }
    size_t room = static_cast<size_t>(
        std::min<uint64_t>(bytes.capacity - 1 - bytes.size, length - bytes.size));
    ssize_t got = read_some(fd, bytes.data + bytes.size, room, st, offset + bytes.size);
    if (got < 0) return fail(std::strerror(errno));
    if (got == 0) break;  // the end came first
    bytes.size += static_cast<size_t>(got);
  }
  return true;
}

// Where a piece of UTF-8 that would end at `end` may end without cutting
// a valid sequence: before that sequence's lead byte.
size_t piece_end(const char *bytes, size_t end) {
  for (size_t back = 1; back <= 3; ++back) {
    auto c = static_cast<unsigned char>(bytes[end - back]);
    if ((c & 0xC0) == 0x80) continue;
    size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? end - back : end;
  }
  return end;
}

// Decodes `n` bytes piece by piece, the pieces cut where no sequence is:
// `each(units, count)` for each piece's text.
template <typename each> bool decode_pieces(const char *bytes, size_t n, each f) {
  const size_t piece = 64 << 10;
  std::u16string units(piece, u'\0');
  for (size_t at = 0; at < n;) {
    size_t end = n - at <= piece ? n : piece_end(bytes, at + piece);
    if (!f(units.data(), vorn_text_decode(bytes + at, end - at, units.data())))
      return false;
    at = end;
  }
  return true;
}

// The text of `bytes`, which the string takes over: ASCII as it is, else
// counted first, so a text too long for a string fails before its units
// are made.
JSString *text_of(JSContext *cx, file_bytes &bytes, std::string &error) {
  if (vorn_text_ascii(bytes.data, bytes.size)) {
    if (bytes.size > JS::MaxStringLength) {
      error = too_large(bytes.size, "characters", longest_string());
      return nullptr;
    }
    bytes.data[bytes.size] = '\0';
    size_t n = bytes.size;
    JS::UniqueLatin1Chars chars(reinterpret_cast<JS::Latin1Char *>(bytes.release()));
    return JS_NewLatin1String(cx, std::move(chars), n);
  }
  uint64_t count = 0;
  decode_pieces(bytes.data, bytes.size, [&](const char16_t *, size_t n) {
    count += n;
    return true;
  });
  if (count > JS::MaxStringLength) {
    error = too_large(count, "characters", longest_string());
    return nullptr;
  }
  JS::UniqueTwoByteChars units(js_pod_arena_malloc<char16_t>(
      js::StringBufferArena, static_cast<size_t>(count) + 1));
  if (!units) {
    JS_ReportOutOfMemory(cx);
    return nullptr;
  }
  size_t at = 0;
  decode_pieces(bytes.data, bytes.size, [&](const char16_t *piece, size_t n) {
    std::memcpy(units.get() + at, piece, n * sizeof(char16_t));
    at += n;
    return true;
  });
  units[at] = u'\0';
  return JS_NewUCString(cx, std::move(units), at);
}

// A Uint8Array over `bytes`, which its buffer takes over.
JSObject *array_of(JSContext *cx, file_bytes &bytes) {
  if (bytes.size == 0) return JS_NewUint8Array(cx, 0);
  JS::RootedObject buffer(cx, JS::NewArrayBufferWithContents(cx, bytes.size, bytes.data));
  if (!buffer) return nullptr;
  bytes.release();
  return JS_NewUint8ArrayWithBuffer(cx, buffer, 0, static_cast<int64_t>(bytes.size));
}

// readFile's offset or length, in bytes; undefined for the start or the
// whole. An offset goes to the file's calls as it is, so at most
// Number.MAX_SAFE_INTEGER; a length is at most what there is, so any whole
// number, Infinity too.
bool byte_count(JSContext *cx, JS::HandleValue v, bool is_length, uint64_t &n) {
  if (v.isUndefined()) {
    n = is_length ? UINT64_MAX : 0;
    return true;
  }
  double d = v.isNumber() ? v.toNumber() : -1;
  double most = is_length ? HUGE_VAL : 9007199254740991.0;
  if (!(d >= 0 && d <= most && d == std::trunc(d)))
    return bad_argument(cx, is_length
                                ? "readFile: the length must be a whole number, 0 "
                                  "or more, or Infinity"
                                : "readFile: the offset must be a whole number from "
                                  "0 to Number.MAX_SAFE_INTEGER");
  n = d < 18446744073709551616.0 ? static_cast<uint64_t>(d) : UINT64_MAX;
  return true;
}

// "binary" (true), or text: undefined, "utf-8" or "utf8".
bool read_mode(JSContext *cx, JS::HandleValue v, bool &binary) {
  binary = false;
  if (v.isUndefined()) return true;
  bool is = false;
  if (v.isString()) {
    JSString *str = v.toString();
    for (const char *text : {"binary", "utf-8", "utf8"}) {
      if (!JS_StringEqualsAscii(cx, str, text, &is)) return false;
      if (!is) continue;
      binary = text[0] == 'b';
      return true;
    }
  }
  return bad_argument(cx, "readFile: the mode must be \"binary\", \"utf-8\" or left out");
}

bool read_file(JSContext *cx, unsigned argc, JS::Value *vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string path, error;
  bool binary;
  uint64_t offset, length;
  if (!bytes_argument(cx, args, 0, "readFile: the path", path) ||
      !read_mode(cx, args.get(1), binary) ||
      !byte_count(cx, args.get(2), false, offset) ||
      !byte_count(cx, args.get(3), true, length))
    return false;
  // A text needs at least one unit for three bytes.
  uint64_t limit = binary ? max_array_bytes : 3 * uint64_t(JS::MaxStringLength);
  file_bytes bytes(binary ? js::ArrayBufferContentsArena : js::StringBufferArena);
  struct stat st;
  int fd = open_readable(path, st, error);
  bool read =
      fd >= 0 && read_range(cx, fd, st, offset, length, limit,
                            binary ? "the largest array (" +
                                         std::to_string(max_array_bytes) + " bytes)"
                                   : longest_string(),
                            bytes, error);
  if (fd >= 0) close(fd);
  JS::RootedValue result(cx);
  if (read && binary) {
    JSObject *array = array_of(cx, bytes);
    if (array) result.setObject(*array);
  } else if (read) {
    JSString *str = text_of(cx, bytes, error);
    if (str) result.setString(str);
  }
  if (!result.isUndefined()) {
    args.rval().set(result);
    return true;
  }
  if (error.empty() || stopped_by_interrupt(cx)) return false;  // out of memory, Ctrl-C
  return throw_bytes(cx, "readFile: cannot read " + path + ": " + error);
}

bool get_env(JSContext *cx, unsigned argc, JS::Value *vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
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
    JS_FN("print",          guarded_native<print_to<stdout>>, 0, 0),
    JS_FN("printErr",       guarded_native<print_to<stderr>>, 0, 0),
    JS_FN("isatty",         guarded_native<is_atty>,          1, 0),
    JS_FN("escapeControls", guarded_native<escape_controls>,  1, 0),
    JS_FN("quit",           guarded_native<quit>,             0, 0),
    JS_FN("load",           guarded_native<load>,             1, 0),
    JS_FN("readFile",       guarded_native<read_file>,        1, 0),
    JS_FN("getenv",         guarded_native<get_env>,          1, 0),
    JS_FN("newGlobal",      guarded_native<new_global>,       0, 0),
    JS_FN("evalInContext",  guarded_native<eval_in_context>,  1, 0),
    JS_FN("gc",             guarded_native<gc>,               0, 0),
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

bool append_chars(JSContext *cx, JSString *str, std::u16string &out) {
  size_t at = out.size(), n = JS_GetStringLength(str);
  out.resize(at + n);
  return JS_CopyStringChars(cx, mozilla::Range<char16_t>(out.data() + at, n), str);
}

bool show_value(JSContext *cx, JS::HandleValue value) {
  JS::RootedValue shown(cx);
  JSString *str = inspect(cx, value);
  if (!str) return false;
  shown.setString(str);
  return write_line(cx, JS::HandleValueArray(shown), stdout);
}

void warn_in_global(JSContext *cx, JS::HandleObject global) {
  state_of(cx).settings.warnings = true;
  vornhost_send("jswarnings", cx, global.get());
}

bool make_global(JSContext *cx, JS::MutableHandleObject global,
                 const char **failed_module) {
  JS::RealmOptions options;
  // "can't access property "c", a.b is undefined" rather than "a.b is
  // undefined": the error names the property that was read.
  options.creationOptions().setPropertyErrorMessageFixEnabled(true);
  global.set(
      JS_NewGlobalObject(cx, &global_class, nullptr, JS::FireOnNewGlobalHook, options));
  if (!global) return false;
  JSAutoRealm realm(cx, global);
  if (!JS_DefineFunctions(cx, global, global_functions) ||
      !define_script_args(cx, global) || !define_console(cx, global))
    return false;
  // A module that fails inside its handler and leaves an exception pending
  // makes the global unusable, like any other failure here; the modules
  // after it are not told.
  const char *module = nullptr;
  vornhost_send_until("jsextension", cx, global.get(), exception_pending, cx, &module);
  if (!module) {
    if (state_of(cx).settings.warnings) vornhost_send("jswarnings", cx, global.get());
    return true;
  }
  if (failed_module) *failed_module = module;
  return false;
}

}  // namespace vorn
