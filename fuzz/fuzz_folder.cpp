// SPDX-License-Identifier: MIT
// Sequences of Folder operations (construction, next(), reset(), close(),
// typelist, the iterator, strangers as this, collection) in the real engine,
// decoded from the input, with the module loaded and told about two globals
// the way vorn does it. A model of each object follows every step (the
// fixture folders do not change, so every answer is known), and after each
// step every property of the objects touched must read what the model says:
// count and index exact (so never negative, index never going back), end
// true whenever no folder is open, filename one of the folder's names or "",
// and no error line but the one for a name that is not a folder. Nothing may
// throw.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <js/Array.h>
#include <js/CallAndConstruct.h>
#include <js/CharacterEncoding.h>
#include <js/Conversions.h>
#include <js/PropertyAndElement.h>
#include <js/String.h>
#include <jsapi.h>

#include <dirent.h>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "folder.h"
#include "fuzz_check.h"
#include "vornembed.h"
#include "vornhost.h"

extern "C" void __sanitizer_set_report_fd(void *fd) __attribute__((weak));

// The engine keeps its objects, and through them the Folder records, in
// memory it maps itself, which the leak checker does not scan: every record
// not yet collected would look leaked.
extern "C" const char *__asan_default_options() noexcept { return "detect_leaks=0"; }

namespace {

constexpr int64_t fixture_mtime = 1000000000;  // 2001-09-09 01:46:40 UTC
constexpr size_t slot_count = 4;

// ---- the fixture --------------------------------------------------------

struct fixture_entry {
  std::string name;  // bytes on disk, which a script's filename names
  uint32_t code;
  bool link;
  int64_t size;  // of what a link leads to; of the link itself when dangling
};

struct fixture_folder {
  std::string path;
  std::vector<fixture_entry> entries;  // in the order the file system gives
};

std::string root;
fixture_folder walk_folder, other_folder, empty_folder, sub_folder;

void touch(const std::string &path) {
  const timespec times[2] = {{fixture_mtime, 0}, {fixture_mtime, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Makes `folder` below the root with `entries` (a name ending in '/' is a
// folder, one with a second text a link to that target) and reads back the
// order of its entries.
void make_folder(fixture_folder &folder, const std::string &rel,
                 const std::vector<std::array<std::string, 2>> &entries) {
  folder.path = root + "/" + rel;
  ::mkdir(folder.path.c_str(), 0755);
  std::vector<fixture_entry> made;
  for (const auto &e : entries) {
    std::string name = e[0], full = folder.path + "/" + name;
    if (name.back() == '/') {
      name.pop_back();
      full.pop_back();
      ::mkdir(full.c_str(), 0755);
    } else if (!e[1].empty()) {
      if (symlink(e[1].c_str(), full.c_str()) != 0) std::abort();
    } else {
      close(creat(full.c_str(), 0644));
    }
    touch(full);
    struct stat st, lst;
    if (lstat(full.c_str(), &lst) != 0) std::abort();
    bool followed = stat(full.c_str(), &st) == 0;
    made.push_back({name, 0, S_ISLNK(lst.st_mode), followed ? st.st_size : lst.st_size});
  }
  DIR *d = opendir(folder.path.c_str());
  while (dirent *de = readdir(d)) {
    for (const auto &m : made)
      if (m.name == de->d_name) folder.entries.push_back(m);
  }
  closedir(d);
  if (folder.entries.size() != made.size()) std::abort();
}

void set_codes(fixture_folder &folder,
               const std::vector<std::pair<std::string, const char *>> &codes) {
  for (auto &e : folder.entries)
    for (const auto &c : codes)
      if (e.name == c.first) e.code = c.second ? VORN_TYPECODE(c.second) : 0;
}

void make_fixture() {
  root = fuzz_fixture_root("folder");
  make_folder(walk_folder, "walk",
              {{{"a.txt", ""},
                {"b.json", ""},
                {"c.TXT", ""},
                {"noext", ""},
                {".hidden", ""},
                {"two.dots.md", ""},
                {"sub/", ""},
                {"\xc3\xa9t\xc3\xa9.png", ""},
                {"\xff.wav", ""},
                {"link-sub", "sub"},
                {"dangling", "nowhere"},
                {"song.mp3", ""}}});
  make_folder(sub_folder, "walk/sub", {{{"inner.txt", ""}}});
  touch(sub_folder.path);
  set_codes(walk_folder, {{"a.txt", "TEXT"},
                          {"b.json", "JSON"},
                          {"c.TXT", "TEXT"},
                          {"noext", nullptr},
                          {".hidden", nullptr},
                          {"two.dots.md", "TEXT"},
                          {"sub", "fold"},
                          {"\xc3\xa9t\xc3\xa9.png", "PNG "},
                          {"\xff.wav", "WAVE"},
                          {"link-sub", "fold"},
                          {"dangling", nullptr},
                          {"song.mp3", "Mp3 "}});
  set_codes(sub_folder, {{"inner.txt", "TEXT"}});
  make_folder(other_folder, "other", {{{"x.aif", ""}, {"y.zip", ""}}});
  set_codes(other_folder, {{"x.aif", "AIFF"}, {"y.zip", "ZIP "}});
  make_folder(empty_folder, "empty", {});
  close(creat((root + "/file.txt").c_str(), 0644));
  vornhost_add_searchroot(root.c_str());
  if (chdir(root.c_str()) != 0) std::abort();
}

// What a constructor argument gives: the folder, the pathname the object
// reports, and whether an error line is posted.
struct name_case {
  const char *source;  // script text of the argument; null for no argument
  const fixture_folder *folder;
  enum { none, as_given, full } pathname;
  bool error;
};

std::vector<name_case> names;

void make_names() {
  names = {
      {"\"walk\"", &walk_folder, name_case::full, false},
      {"root + \"/walk\"", &walk_folder, name_case::as_given, false},
      {"root + \"/walk/\"", &walk_folder, name_case::as_given, false},
      {"\"sub\"", &sub_folder, name_case::full, false},
      {"\"empty\"", &empty_folder, name_case::full, false},
      {"root + \"/other\"", &other_folder, name_case::as_given, false},
      {"\"walk/../other\"", &other_folder, name_case::as_given, false},
      {"\"file.txt\"", nullptr, name_case::as_given, true},
      {"root + \"/file.txt\"", nullptr, name_case::as_given, true},
      {"root + \"/missing\"", nullptr, name_case::as_given, false},
      {"\"missing\"", nullptr, name_case::as_given, false},
      {"\"\"", nullptr, name_case::as_given, false},
      {"\"walk\\0x\"", nullptr, name_case::none, false},
      {nullptr, nullptr, name_case::none, false},
      {"undefined", nullptr, name_case::none, false},
      {"null", nullptr, name_case::none, false},
      {"0", nullptr, name_case::none, false},
      {"42", nullptr, name_case::none, false},
      {"true", nullptr, name_case::none, false},
      {"({ toString() { return \"walk\"; } })", nullptr, name_case::none, false},
  };
}

// ---- the engine ---------------------------------------------------------

JSContext *cx;

// Helpers each global gets: the constructor arguments, typelist values a
// plain array cannot be, and calls with a `this` that is no Folder.
const char helpers_source[] = R"(({
  args: [%ARGS%],
  make(k, newed) {
    var a = this.args[k];
    if (a === this.noarg) return newed ? new Folder() : Folder();
    return newed ? new Folder(a[0]) : Folder(a[0]);
  },
  noarg: null,
  lying(a, n) { return new Proxy(a, { get(t, k) { return k === "length" ? n : t[k]; } }); },
  getter(a, i, throws) {
    Object.defineProperty(a, i, { get() { if (throws) throw new Error("element"); gc(); return "TEXT"; } });
    return a;
  },
  freeze(a) { return Object.freeze(a); },
  revoked() { var r = Proxy.revocable([], {}); r.revoke(); return r.proxy; },
  stranger(kind, f) {
    switch (kind) {
      case 0: return {};
      case 1: return Folder.prototype;
      case 2: return new Proxy(f, {});
      case 3: return Object.create(f);
      case 4: return new Date(0);
      default: return f;  // from the other global: a wrapper
    }
  },
  iterate(f, n) {
    var it = f[Symbol.iterator](), out = [];
    for (var i = 0; i < n; ++i) {
      var r = it.next();
      out.push(r.done ? null : r.value);
    }
    return out;
  },
  call(name, thisv, value) {
    var d = Object.getOwnPropertyDescriptor(Folder.prototype, name);
    if (d.value) return d.value.call(thisv);
    if (value !== undefined && d.set) return d.set.call(thisv, value);
    return d.get.call(thisv);
  },
}))";

struct engine_global {
  JS::PersistentRootedObject global;
  JS::PersistentRootedObject helpers;
};
engine_global globals[2];

void fail_pending(const char *what) {
  JS::RootedValue exn(cx);
  std::string text = "(none pending)";
  if (JS_IsExceptionPending(cx) && JS_GetPendingException(cx, &exn)) {
    JS_ClearPendingException(cx);
    JS::RootedString s(cx, JS::ToString(cx, exn));
    JS::UniqueChars chars = s ? JS_EncodeStringToUTF8(cx, s) : nullptr;
    text = chars ? chars.get() : "?";
  }
  fuzz_fail(__FILE__, __LINE__, what, "%s", text.c_str());
}

// A global as the runner makes it (its globals, "jsextension" sent), and the
// fixture's root.
void make_global(engine_global &g) {
  g.global.init(cx);
  if (!vorn::make_global(cx, &g.global)) fail_pending("global");
  JSAutoRealm realm(cx, g.global);
  JS::RootedValue root_value(cx, JS::StringValue(JS_NewStringCopyZ(cx, root.c_str())));
  if (!JS_DefineProperty(cx, g.global, "root", root_value, 0)) fail_pending("globals");
  std::string args, source = helpers_source;
  for (const name_case &n : names)
    args += n.source ? std::string("[") + n.source + "], " : "null, ";
  source.replace(source.find("%ARGS%"), 6, args);
  JS::RootedValue v(cx);
  if (!vorn::evaluate(cx, "helpers", source, &v) || !v.isObject())
    fail_pending("helpers");
  g.helpers.init(cx, &v.toObject());
}

// ---- error lines --------------------------------------------------------

// The library's stderr goes to a memory file during each step, so what it
// posted can be checked; everything of ours and of the sanitizers goes to
// the real stderr.
int real_stderr = -1, captured = -1;

void capture_start() { dup2(captured, 2); }

std::string capture_end() {
  fflush(stderr);
  dup2(real_stderr, 2);
  std::string text;
  char buf[4096];
  lseek(captured, 0, SEEK_SET);
  for (ssize_t n; (n = read(captured, buf, sizeof buf)) > 0;) text.append(buf, n);
  if (ftruncate(captured, 0) != 0) std::abort();
  lseek(captured, 0, SEEK_SET);
  return text;
}

// ---- the model ----------------------------------------------------------

struct model {
  const fixture_folder *folder = nullptr;  // the path; null when none
  bool open = false;
  size_t pos = 0;  // entries the open walk has read
  bool endflag = false;
  int32_t index = 0, count = 0;
  std::string filename;  // bytes
  uint32_t filetype = 0;
  bool dated = false;  // moddate is the fixture's, not 0
  bool islink = false;
  // The size is read from the walk while it stands at the entry delivered;
  // once it moved on, by name: the same, as the fixture stays.
  int64_t entry_size = 0;
  std::vector<uint32_t> types;
  bool has_pathname = false;
  std::string pathname;

  bool match(uint32_t code) const {
    if (types.empty()) return true;
    for (uint32_t t : types)
      if (t == code) return true;
    return false;
  }
  // Counts from where the walk stands (reopen() stands at the start), then
  // starts it over.
  int32_t recount() {
    if (!open) return 0;
    int32_t n = 0;
    for (; pos < folder->entries.size(); ++pos) n += match(folder->entries[pos].code);
    pos = 0;
    return n;
  }
  void reopen() {
    open = folder != nullptr;
    count = 0;
    if (!open) return;
    pos = 0;
    count = recount();
    endflag = false;
  }
  void next() {
    if (!open) {
      endflag = true;
      return;
    }
    while (pos < folder->entries.size()) {
      const fixture_entry &e = folder->entries[pos++];
      if (match(e.code)) {
        filename = e.name;
        filetype = e.code;
        index += 1;
        dated = true;
        islink = e.link;
        entry_size = e.size;
        return;
      }
    }
    endflag = true;
  }
  void close() { open = false; }
};

struct slot {
  JS::PersistentRootedObject obj;
  int global = 0;
  model m;
};
std::array<slot, slot_count> slots;

// ---- reading properties -------------------------------------------------

// The bytes a name string stands for: UTF-8, with the surrogates that stand
// for bytes that are not UTF-8 as those bytes.
std::string utf8(JS::HandleValue v, const char *what) {
  FUZZ_CHECK(v.isString(), "%s is not a string", what);
  size_t n = 0;
  JS::UniqueChars bytes(jsstring_tobytes(cx, v.toString(), &n, 0));
  if (!bytes && errno == ENOMEM) fail_pending("bytes");
  FUZZ_CHECK(bytes, "%s names no bytes", what);
  return std::string(bytes.get(), n);
}

// A string of characters U+0000..U+00FF as the bytes of the same numbers.
std::string latin1(JS::HandleValue v, const char *what) {
  FUZZ_CHECK(v.isString(), "%s is not a string", what);
  JSString *s = v.toString();
  std::string out;
  for (size_t i = 0; i < JS_GetStringLength(s); ++i) {
    char16_t c = 0;
    if (!JS_GetStringCharAt(cx, s, i, &c)) fail_pending("char");
    FUZZ_CHECK(c <= 0xff, "%s holds U+%04x", what, unsigned(c));
    out += static_cast<char>(c);
  }
  return out;
}

std::string code_text(uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    char c = static_cast<char>((code >> shift) & 0xff);
    if (!c) break;
    text += c;
  }
  return text;
}

JS::Value get(JS::HandleObject obj, const char *name) {
  JS::RootedValue v(cx);
  if (!JS_GetProperty(cx, obj, name, &v) || JS_IsExceptionPending(cx)) fail_pending(name);
  return v;
}

int32_t get_int(JS::HandleObject obj, const char *name) {
  JS::RootedValue v(cx, get(obj, name));
  FUZZ_CHECK(v.isInt32(), "%s is not an integer", name);
  return v.toInt32();
}

std::vector<JS::Value> get_array(JS::HandleObject obj, const char *name) {
  JS::RootedValue v(cx, get(obj, name));
  bool is_array = false;
  FUZZ_CHECK(v.isObject(), "%s is not an object", name);
  JS::RootedObject array(cx, &v.toObject());
  uint32_t length = 0;
  if (!JS::IsArrayObject(cx, array, &is_array) || !JS::GetArrayLength(cx, array, &length))
    fail_pending(name);
  FUZZ_CHECK(is_array, "%s is not an array", name);
  std::vector<JS::Value> items;
  JS::RootedValue item(cx);
  for (uint32_t i = 0; i < length; ++i) {
    if (!JS_GetElement(cx, array, i, &item)) fail_pending(name);
    items.push_back(item);
  }
  return items;
}

// Every property of slot `s` against its model.
void check_slot(size_t s) {
  slot &sl = slots[s];
  if (!sl.obj) return;
  model &m = sl.m;
  JSAutoRealm realm(cx, sl.obj);
  JS::RootedObject obj(cx, sl.obj);
  JS::RootedValue v(cx);

  v = get(obj, "end");
  FUZZ_CHECK(v.isBoolean() && v.toBoolean() == (m.endflag || !m.open), "slot %zu: end",
             s);
  FUZZ_CHECK(m.open || v.toBoolean(), "slot %zu: end false with no folder open", s);
  int32_t count = get_int(obj, "count"), index = get_int(obj, "index");
  FUZZ_CHECK(count >= 0 && count == m.count, "slot %zu: count %d, model %d", s, count,
             m.count);
  FUZZ_CHECK(index == m.index, "slot %zu: index %d, model %d", s, index, m.index);
  v = get(obj, "filename");
  std::string filename = utf8(v, "filename");
  FUZZ_CHECK(filename == m.filename, "slot %zu: filename \"%s\", model \"%s\"", s,
             filename.c_str(), m.filename.c_str());
  v = get(obj, "filetype");
  FUZZ_CHECK(latin1(v, "filetype") == code_text(m.filetype), "slot %zu: filetype", s);
  v = get(obj, "extension");
  size_t dot = filename.rfind('.');
  FUZZ_CHECK(
      utf8(v, "extension") == (dot == std::string::npos ? "" : filename.substr(dot)),
      "slot %zu: extension of %s", s, filename.c_str());
  v = get(obj, "pathname");
  if (m.has_pathname)
    FUZZ_CHECK(utf8(v, "pathname") == m.pathname, "slot %zu: pathname", s);
  else
    FUZZ_CHECK(v.isNull(), "slot %zu: pathname not null", s);

  std::vector<JS::Value> types = get_array(obj, "typelist");
  FUZZ_CHECK(types.size() == m.types.size(), "slot %zu: typelist of %zu, model %zu", s,
             types.size(), m.types.size());
  for (size_t i = 0; i < types.size(); ++i) {
    v = types[i];
    FUZZ_CHECK(latin1(v, "typelist element") == code_text(m.types[i]),
               "slot %zu: type %zu", s, i);
  }
  std::vector<JS::Value> date = get_array(obj, "moddate");
  const int32_t dated[] = {2001, 9, 9, 1, 46, 40}, undated[] = {1970, 1, 1, 0, 0, 0};
  FUZZ_CHECK(date.size() == 6, "slot %zu: moddate of %zu", s, date.size());
  for (size_t i = 0; i < 6; ++i)
    FUZZ_CHECK(date[i].isInt32() && date[i].toInt32() == (m.dated ? dated : undated)[i],
               "slot %zu: moddate field %zu", s, i);
  int64_t size = m.dated ? m.entry_size : 0;
  v = get(obj, "filesize");
  FUZZ_CHECK(v.isNumber() && v.toNumber() == double(size),
             "slot %zu: filesize %g, model %lld", s, v.isNumber() ? v.toNumber() : -1.0,
             static_cast<long long>(size));
  v = get(obj, "modtime");
  FUZZ_CHECK(v.isNumber() && v.toNumber() == (m.dated ? fixture_mtime * 1000.0 : 0.0),
             "slot %zu: modtime", s);
  v = get(obj, "islink");
  FUZZ_CHECK(v.isBoolean() && v.toBoolean() == (m.dated && m.islink), "slot %zu: islink",
             s);
}

// ---- steps --------------------------------------------------------------

struct reader {
  const uint8_t *at, *end;
  uint8_t byte() { return at < end ? *at++ : 0; }
  bool more() const { return at < end; }
};

size_t constructed_since_gc = 0;

// Calls `fn` of the helpers of global `g` with `args`; its result.
JS::Value call_helper(int g, const char *fn, const JS::HandleValueArray &args) {
  JS::RootedObject helpers(cx, globals[g].helpers);
  JS::RootedValue result(cx);
  if (!JS_CallFunctionName(cx, helpers, fn, args, &result)) fail_pending(fn);
  return result;
}

void construct(slot &sl, reader &in) {
  int g = in.byte() & 1;
  size_t k = in.byte() % names.size();
  bool newed = in.byte() & 1;
  const name_case &n = names[k];
  sl.global = g;
  sl.obj = nullptr;  // the old object is garbage now
  JSAutoRealm realm(cx, globals[g].global);
  JS::RootedValueArray<2> args(cx);
  args[0].setInt32(static_cast<int32_t>(k));
  args[1].setBoolean(newed);
  capture_start();
  JS::RootedValue made(cx, call_helper(g, "make", args));
  std::string posted = capture_end();
  FUZZ_CHECK(made.isObject(), "Folder(%s) made no object", n.source ? n.source : "");
  sl.obj = &made.toObject();
  ++constructed_since_gc;

  sl.m = model{};
  sl.m.folder = n.folder;
  sl.m.has_pathname = n.pathname != name_case::none;
  if (n.pathname == name_case::full) sl.m.pathname = n.folder->path;
  sl.m.reopen();
  std::string expected;
  if (n.pathname == name_case::as_given) {
    // The text as the script gave it, read from the argument list.
    JS::RootedObject helpers(cx, globals[g].helpers);
    JS::RootedValue list(cx), pair(cx), text(cx);
    JS::RootedObject listobj(cx), pairobj(cx);
    if (!JS_GetProperty(cx, helpers, "args", &list)) fail_pending("args");
    listobj = &list.toObject();
    if (!JS_GetElement(cx, listobj, static_cast<uint32_t>(k), &pair))
      fail_pending("args");
    pairobj = &pair.toObject();
    if (!JS_GetElement(cx, pairobj, 0, &text)) fail_pending("args");
    sl.m.pathname = utf8(text, "argument");
  }
  if (n.error)
    expected = "folder: error opening " + sl.m.pathname + ": Not a directory\n";
  FUZZ_CHECK(posted == expected, "Folder(%s) posted \"%s\"", n.source ? n.source : "",
             posted.c_str());
}

// An element for a typelist array and what the model makes of it: a code,
// or nothing.
struct element {
  enum { string, hole, skip } kind;
  std::u16string text;
};

element make_element(reader &in, JS::MutableHandleValue v) {
  static const char *const pieces[] = {"TEXT",  "JSON", "fold", "PNG ", "Mp3 ",
                                       "WAVE",  "AIFF", "ZIP ", "PNG",  "Mp3",
                                       "TEXTX", "",     "text", "T"};
  uint8_t b = in.byte();
  std::u16string text;
  switch (b % 16) {
    case 12:
      v.setUndefined();
      return {element::hole, {}};
    case 13:
      v.setNull();
      return {element::skip, {}};
    case 14: {
      const JS::Value others[] = {JS::Int32Value(0), JS::Int32Value(42), JS::TrueValue(),
                                  JS::FalseValue(), JS::DoubleValue(1.5)};
      v.set(others[(b >> 4) % 5]);
      return {element::skip, {}};
    }
    case 15:  // a few characters from a small alphabet
      for (int i = 0, n = (b >> 4) % 7; i < n; ++i) {
        static const char16_t alphabet[] = {u'A', u'x',   u' ', u'\0',
                                            0xe9, 0x20ac, u'.', u'D'};
        text += alphabet[in.byte() % 8];
      }
      break;
    default:
      for (const char *p = pieces[b % 14]; *p; ++p) text += static_cast<char16_t>(*p);
  }
  JSString *s = JS_NewUCStringCopyN(cx, text.data(), text.size());
  if (!s) fail_pending("element");
  v.setString(s);
  return {element::string, text};
}

// What the writer stores for a string: the low bytes of its characters up
// to a zero one, the first four, blanks for what it lacks.
uint32_t code_of(const std::u16string &text) {
  char bytes[5] = "    ";
  for (size_t i = 0; i < text.size() && i < 4; ++i) {
    if ((text[i] & 0xff) == 0) break;
    bytes[i] = static_cast<char>(text[i] & 0xff);
  }
  return VORN_TYPECODE(bytes);
}

void assign_typelist(slot &sl, reader &in) {
  JSAutoRealm realm(cx, sl.obj);
  JS::RootedObject obj(cx, sl.obj);
  uint8_t how = in.byte();
  size_t length = in.byte() % 72;
  JS::RootedObject array(cx, JS::NewArrayObject(cx, length));
  std::vector<element> elements;
  JS::RootedValue v(cx);
  for (size_t i = 0; i < length; ++i) {
    element e = make_element(in, &v);
    if (e.kind != element::hole && !JS_SetElement(cx, array, static_cast<uint32_t>(i), v))
      fail_pending("set element");
    elements.push_back(e);
  }
  JS::RootedValue value(cx, JS::ObjectValue(*array));
  size_t fetched = std::min<size_t>(length, 64);
  switch (how % 8) {
    case 0: {  // a Proxy whose length lies; no array object, so no filter
      const double lies[] = {0, 3, 64, 1000, -1, 4294967296.0, std::nan("")};
      JS::RootedValueArray<2> args(cx);
      args[0].set(value);
      args[1].setNumber(lies[(how >> 3) % 7]);
      value = call_helper(sl.global, "lying", args);
      fetched = 0;
      break;
    }
    case 1:
    case 2: {  // one element a getter: it collects garbage or throws
      if (length == 0) break;
      size_t i = in.byte() % length;
      bool throws = how % 8 == 2;
      JS::RootedValueArray<3> args(cx);
      args[0].set(value);
      args[1].setInt32(static_cast<int32_t>(i));
      args[2].setBoolean(throws);
      value = call_helper(sl.global, "getter", args);
      // A throwing element is one that cannot be read: it is skipped.
      elements[i] =
          throws ? element{element::skip, {}} : element{element::string, u"TEXT"};
      break;
    }
    case 3: {
      JS::RootedValueArray<1> args(cx);
      args[0].set(value);
      value = call_helper(sl.global, "freeze", args);
      break;
    }
    case 4:
      value.setString(JS_NewStringCopyZ(cx, "TEXT"));
      fetched = 0;
      break;
    case 5:
      value.setNull();
      fetched = 0;
      break;
    case 6:
      value = call_helper(sl.global, "revoked", JS::HandleValueArray::empty());
      fetched = 0;
      break;
    default:
      break;
  }
  std::vector<uint32_t> types;
  for (size_t i = 0; i < fetched && i < elements.size(); ++i)
    if (elements[i].kind == element::string) types.push_back(code_of(elements[i].text));
  capture_start();
  bool ok = JS_SetProperty(cx, obj, "typelist", value);
  std::string posted = capture_end();
  if (!ok || JS_IsExceptionPending(cx)) fail_pending("typelist");
  FUZZ_CHECK(posted.empty(), "typelist posted \"%s\"", posted.c_str());
  sl.m.types = types;
  // An open walk is counted whole and starts over; a closed one counts 0.
  if (sl.m.open)
    sl.m.reopen();
  else
    sl.m.count = 0;
}

void call_method(slot &sl, const char *name) {
  JSAutoRealm realm(cx, sl.obj);
  JS::RootedObject obj(cx, sl.obj);
  JS::RootedValue result(cx);
  capture_start();
  bool ok = JS_CallFunctionName(cx, obj, name, JS::HandleValueArray::empty(), &result);
  std::string posted = capture_end();
  if (!ok || JS_IsExceptionPending(cx)) fail_pending(name);
  FUZZ_CHECK(result.isUndefined(), "%s() gave a value", name);
  FUZZ_CHECK(posted.empty(), "%s() posted \"%s\"", name, posted.c_str());
}

// Steps through the walk with the Folder's iterator, which walks as next()
// does and yields each filename until end reads true.
void iterate(slot &sl, reader &in) {
  JSAutoRealm realm(cx, sl.obj);
  JS::RootedValueArray<2> args(cx);
  args[0].setObject(*sl.obj);
  args[1].setInt32(in.byte() % 8);
  capture_start();
  JS::RootedValue got(cx, call_helper(sl.global, "iterate", args));
  std::string posted = capture_end();
  FUZZ_CHECK(posted.empty(), "the iterator posted \"%s\"", posted.c_str());
  JS::RootedObject list(cx, &got.toObject());
  JS::RootedValue item(cx);
  for (int32_t i = 0; i < args[1].toInt32(); ++i) {
    sl.m.next();
    if (!JS_GetElement(cx, list, static_cast<uint32_t>(i), &item))
      fail_pending("iterate");
    bool done = sl.m.endflag || !sl.m.open;
    FUZZ_CHECK(item.isNull() == done, "iterator step %d: done %d, model %d", i,
               item.isNull(), done);
    if (!done)
      FUZZ_CHECK(utf8(item, "iterator value") == sl.m.filename, "iterator step %d value",
                 i);
  }
}

// A method or accessor of one global's Folder called with a `this` that is
// no Folder of that global: it does nothing at all.
void call_stranger(reader &in) {
#define NAME_OF_ROW(id, name, access) name,
  static const char *const members[] = {"next", "reset", "close",
                                        FOLDER_PROPERTIES(NAME_OF_ROW)};
#undef NAME_OF_ROW
  int g = in.byte() & 1;
  uint8_t kind = in.byte() % 6;
  const char *member = members[in.byte() % std::size(members)];
  slot &other = slots[in.byte() % slot_count];
  JSAutoRealm realm(cx, globals[g].global);
  JS::RootedValue f(cx);
  if (other.obj) {
    f.setObject(*other.obj);
    if (!JS_WrapValue(cx, &f)) fail_pending("wrap");
  } else if (kind >= 2) {
    kind = 0;
  }
  JS::RootedValueArray<2> args(cx);
  args[0].setInt32(kind);
  args[1].set(f);
  JS::RootedValue thisv(cx, call_helper(g, "stranger", args));
  // A Folder of this very global would be no stranger.
  if (kind == 5 && other.global == g) return;
  JS::RootedValueArray<3> call_args(cx);
  call_args[0].setString(JS_NewStringCopyZ(cx, member));
  call_args[1].set(thisv);
  if (in.byte() & 1) {
    JS::RootedObject array(cx, JS::NewArrayObject(cx, 0));
    JS::RootedValue text(cx, JS::StringValue(JS_NewStringCopyZ(cx, "TEXT")));
    if (!JS_SetElement(cx, array, 0, text)) fail_pending("array");
    call_args[2].setObject(*array);
  }
  capture_start();
  JS::RootedValue result(cx, call_helper(g, "call", call_args));
  std::string posted = capture_end();
  FUZZ_CHECK(result.isUndefined(), "%s with a stranger for this gave a value", member);
  FUZZ_CHECK(posted.empty(), "%s with a stranger for this posted \"%s\"", member,
             posted.c_str());
}

void step(reader &in) {
  uint8_t op = in.byte();
  slot &sl = slots[(op >> 4) % slot_count];
  size_t touched = (op >> 4) % slot_count;
  switch (op % 10) {
    case 0:
      construct(sl, in);
      break;
    case 1:
      if (sl.obj) {
        call_method(sl, "next");
        sl.m.next();
      }
      break;
    case 2:
      if (sl.obj) {
        call_method(sl, "reset");
        sl.m.reopen();
      }
      break;
    case 3:
      if (sl.obj) {
        call_method(sl, "close");
        sl.m.close();
      }
      break;
    case 4:
      if (sl.obj) assign_typelist(sl, in);
      break;
    case 5:
      sl.obj = nullptr;
      break;  // dropped without close()
    case 6:
      JS_GC(cx);
      constructed_since_gc = 0;
      break;
    case 7:
      call_stranger(in);
      break;
    case 8:
      if (sl.obj) iterate(sl, in);
      break;
    default:  // several next() in a row
      for (int i = 0, n = in.byte() % 16; i < n && sl.obj; ++i) {
        call_method(sl, "next");
        sl.m.next();
      }
  }
  if (op % 10 == 6 || op % 10 == 7) {
    for (size_t s = 0; s < slot_count; ++s) check_slot(s);
  } else {
    check_slot(touched);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) noexcept {
  setenv("TZ", "UTC", 1);
  make_fixture();
  make_names();
  real_stderr = dup(2);
  captured = memfd_create("posted", MFD_CLOEXEC);
  if (real_stderr < 0 || captured < 0) std::abort();
  fuzz_report_fd = real_stderr;
  if (__sanitizer_set_report_fd)
    __sanitizer_set_report_fd(
        reinterpret_cast<void *>(static_cast<intptr_t>(real_stderr)));

  char err[1024] = "";
  if (vornhost_load_module(FOLDER_MODULE, err, sizeof err) != 0 ||
      !(cx = vorn::start_engine())) {
    std::fprintf(stderr, "fuzz_folder: cannot start: %s\n", err);
    std::abort();
  }
  for (engine_global &g : globals) make_global(g);
  for (slot &s : slots) s.obj.init(cx);
  // The engine must be down before its library's own destructors run.
  std::atexit([] {
    for (slot &s : slots) s.obj.reset();
    for (engine_global &g : globals) {
      g.helpers.reset();
      g.global.reset();
    }
    vorn::stop_engine(cx);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) noexcept {
  // Each input starts with no objects; the ones it drops are collected now
  // and then, as a long-running script's would be.
  for (slot &s : slots) s.obj = nullptr;
  if (constructed_since_gc > 200) {
    JS_GC(cx);
    constructed_since_gc = 0;
  }
  reader in{data, data + size};
  for (int steps = 0; in.more() && steps < 256; ++steps) step(in);
  return 0;
}
