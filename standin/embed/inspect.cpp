// SPDX-License-Identifier: MIT
// Values as people read them, for the REPL's results and console.log: in
// source form (strings quoted, objects and arrays as literals), objects
// under their class name (`Point { x: 1 }`), Map and Set with their
// entries, a cycle as [Circular *N] with <ref *N> where it closes, and big
// things cut short with a count of what was left out. Showing a value runs
// none of its getters (an accessor shows as [Getter]) and no trap of a
// proxy (its target is shown); an object may show itself through a method
// under Symbol.for("vorn.inspect"), as Folder does. The names the REPL
// completes are read by the same rule: no getter, no trap.
#include "vornembed.h"

#include <js/Array.h>
#include <js/ArrayBuffer.h>
#include <js/BigInt.h>
#include <js/CallAndConstruct.h>
#include <js/CharacterEncoding.h>
#include <js/Conversions.h>
#include <js/Date.h>
#include <js/Exception.h>
#include <js/ForOfIterator.h>
#include <js/MapAndSet.h>
#include <js/Object.h>
#include <js/Promise.h>
#include <js/PropertyAndElement.h>
#include <js/PropertyDescriptor.h>
#include <js/Proxy.h>
#include <js/RegExp.h>
#include <js/RegExpFlags.h>
#include <js/Stack.h>
#include <js/String.h>
#include <js/Symbol.h>
#include <js/Wrapper.h>
#include <js/experimental/TypedData.h>
#include <jsfriendapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "embed_internal.h"

namespace vorn {

namespace {

constexpr size_t max_items = 100;      // elements, entries or properties shown
constexpr size_t max_string = 10000;   // characters of a string shown
constexpr size_t max_depth = 2;        // objects inside objects shown in full
constexpr size_t line_width = 76;      // what fits on one line
constexpr uint32_t max_keys = 100000;  // arrays longer skip their other properties

using text = std::u16string;

text ascii(const char *s) { return text(s, s + std::char_traits<char>::length(s)); }

void append_hex(text &out, const char *format, unsigned c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, format, c);
  out += ascii(buf);
}

// The escapes of a string's source form that are a letter.
const char16_t *short_escape(char16_t c) {
  static const std::pair<char16_t, const char16_t *> escapes[] = {
      {u'"', u"\\\""}, {u'\\', u"\\\\"}, {u'\n', u"\\n"}, {u'\r', u"\\r"},
      {u'\t', u"\\t"}, {u'\b', u"\\b"},  {u'\f', u"\\f"}, {u'\v', u"\\v"}};
  for (const auto &[plain, escape] : escapes)
    if (plain == c) return escape;
  return nullptr;
}

// `units` in double quotes, escaped so the line shows what the string
// holds and can be typed back: control characters, lone surrogates and the
// line separators as escapes.
void quote(const char16_t *units, size_t n, text &out) {
  out += u'"';
  for (size_t i = 0; i < n; ++i) {
    char16_t c = units[i];
    if (const char16_t *escape = short_escape(c)) {
      out += escape;
      continue;
    }
    bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 &&
                units[i + 1] <= 0xDFFF;
    if (pair) {
      out += c;
      out += units[++i];
    } else if (c < 0x20 || c == 0x7f) {
      append_hex(out, "\\x%02X", c);
    } else if ((c >= 0xD800 && c <= 0xDFFF) || c == 0x2028 || c == 0x2029) {
      append_hex(out, "\\u%04X", c);
    } else {
      out += c;
    }
  }
  out += u'"';
}

bool is_identifier(const text &name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char16_t c = name[i];
    bool letter =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// Lines after the first of `item` indented by two more.
text indented(const text &item) {
  text out;
  for (char16_t c : item) {
    out += c;
    if (c == u'\n') out += u"  ";
  }
  return out;
}

// `items` between `open` and `close` after `head`: on one line when they
// fit and the head is one line, else one a line; the short items of an
// array longer than six (`fill`) share lines.
text group(const text &head, const char16_t *open, const char16_t *close,
           const std::vector<text> &items, bool fill) {
  text out = head;
  if (items.empty()) return out + open + close;
  // The one line: HEAD{ ITEM, ITEM }
  size_t width = head.size() + 2 + 2 * items.size();
  bool multiline = head.find(u'\n') != text::npos;
  fill = fill && items.size() > 6;
  for (const text &item : items) {
    width += item.size();
    multiline = multiline || item.find(u'\n') != text::npos;
  }
  if (!multiline && width <= line_width) {
    out += open;
    out += u' ';
    for (size_t i = 0; i < items.size(); ++i) out += (i ? u", " : u"") + items[i];
    return out + u' ' + close;
  }
  out += open;
  size_t column = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const text &item = items[i];
    bool share =
        fill && !multiline && column > 0 && column + item.size() + 2 <= line_width;
    if (share) {
      out += u' ';
      column += 1;
    } else {
      out += u"\n  ";
      column = 2;
    }
    out += indented(item);
    column += item.size();
    if (i + 1 < items.size()) {
      out += u',';
      ++column;
    }
  }
  return out + u'\n' + close;
}

text more(size_t left, const char *what) {
  return u"... " + ascii(std::to_string(left).c_str()) + u" more " + ascii(what) +
         (left == 1 ? u"" : u"s");
}

// The ISO form of a time value, as Date.prototype.toISOString gives it.
text iso_date(double ms) {
  double days = std::floor(ms / 86400000);
  int64_t rest = static_cast<int64_t>(ms - days * 86400000);
  // Days to a civil date in the proleptic Gregorian calendar.
  int64_t z = static_cast<int64_t>(days) + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2);
  char buf[40];
  const char *year_format = year >= 0 && year <= 9999 ? "%04lld" : "%+07lld";
  int n = std::snprintf(buf, sizeof buf, year_format, static_cast<long long>(year));
  std::snprintf(
      buf + n, sizeof buf - n, "-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
      static_cast<long long>(month), static_cast<long long>(day),
      static_cast<long long>(rest / 3600000), static_cast<long long>(rest / 60000 % 60),
      static_cast<long long>(rest / 1000 % 60), static_cast<long long>(rest % 1000));
  return ascii(buf);
}

// Whether `obj` is a script's proxy, also behind another compartment's
// wrapper: asking it anything runs its traps.
bool is_script_proxy(JSObject *obj) {
  return js::IsScriptedProxy(js::UncheckedUnwrap(obj));
}

// What the property `id` of `obj`, or with `chain` of its prototypes,
// holds as data, in `value`: nothing (undefined) for a getter, no such
// property, or a script's proxy on the way, so that no script code runs
// to find it.
bool data_property(JSContext *cx, JS::HandleObject start, JS::HandleId id, bool chain,
                   JS::MutableHandleValue value) {
  value.setUndefined();
  JS::RootedObject obj(cx, start);
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
  for (int hops = 0; obj && !is_script_proxy(obj) && hops < 64; ++hops) {
    if (!JS_GetOwnPropertyDescriptorById(cx, obj, id, &desc)) return false;
    if (desc.isSome()) {
      // A declaration not yet run holds no value.
      if (desc->isDataDescriptor() && !desc->value().isMagic()) value.set(desc->value());
      return true;
    }
    if (!chain) return true;
    if (!JS_GetPrototype(cx, obj, &obj)) return false;
  }
  return true;
}

// The same for a property named by UTF-8 text.
bool data_property(JSContext *cx, JS::HandleObject obj, const std::string &name,
                   bool chain, JS::MutableHandleValue value) {
  JS::RootedString str(
      cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(name.data(), name.size())));
  JS::RootedId id(cx);
  return str && JS_StringToId(cx, str, &id) && data_property(cx, obj, id, chain, value);
}

// The primitive a Number, String, Boolean, BigInt or Symbol object holds,
// read where the engine keeps it (its first slot), so that no valueOf or
// Symbol.toPrimitive of a script's runs; undefined for another object.
bool boxed_value(JSContext *cx, JSObject *unwrapped, JS::MutableHandleValue inner) {
  inner.setUndefined();
  if (!unwrapped || js::IsProxy(unwrapped) ||
      JSCLASS_RESERVED_SLOTS(JS::GetClass(unwrapped)) == 0)
    return true;
  inner.set(JS::GetReservedSlot(unwrapped, 0));
  return JS_WrapValue(cx, inner);
}

bool class_is(JSObject *unwrapped, const char *name) {
  return unwrapped && std::strcmp(JS::GetClass(unwrapped)->name, name) == 0;
}

// Whether a function's source (what Function.prototype.toString gives)
// begins an async function, a generator or both: its first words past
// blanks and comments. After `async (`, the word past the parameters
// tells an async arrow function (`=>`) from a method named async.
void function_kind(const text &source, bool &async, bool &generator) {
  size_t at = 0;
  bool newline = false;  // whether a line ended before the last word
  // The next word: a name, a string, `=>`, or one other character.
  auto word = [&] {
    newline = false;
    for (;;) {
      while (at < source.size() &&
             (source[at] == u' ' || source[at] == u'\t' || source[at] == u'\n' ||
              source[at] == u'\r' || source[at] == 0x2028 || source[at] == 0x2029)) {
        newline = newline || (source[at] != u' ' && source[at] != u'\t');
        ++at;
      }
      if (source.compare(at, 2, u"//") == 0) {
        at = source.find(u'\n', at);
      } else if (source.compare(at, 2, u"/*") == 0) {
        size_t end = source.find(u"*/", at + 2);
        if (end == text::npos) end = source.size();
        newline = newline || source.find(u'\n', at) < end;
        at = end + 2;
      } else {
        break;
      }
      at = std::min(at, source.size());
    }
    size_t start = at;
    auto name_char = [](char16_t c) {
      return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
             (c >= u'0' && c <= u'9') || c == u'_' || c == u'$' || c >= 0x80;
    };
    while (at < source.size() && name_char(source[at])) ++at;
    if (at > start || at == source.size()) return source.substr(start, at - start);
    char16_t c = source[at++];
    if (c == u'"' || c == u'\'' || c == u'`') {
      while (at < source.size() && source[at] != c) at += source[at] == u'\\' ? 2 : 1;
      at = std::min(at + 1, source.size());
    } else if (c == u'=' && at < source.size() && source[at] == u'>') {
      ++at;
    }
    return source.substr(start, at - start);
  };
  text next = word();
  async = false;
  if (next == u"async") {
    next = word();
    if (newline || next == u"=>") {
      next.clear();  // `async` named a parameter or began the body's line
    } else if (next == u"(") {
      for (int depth = 1; depth > 0 && at < source.size();) {
        next = word();
        depth += next == u"(" ? 1 : next == u")" ? -1 : 0;
      }
      async = word() == u"=>";
      next.clear();
    } else {
      async = true;
    }
  }
  if (next == u"function") next = word();
  generator = next == u"*";
}

struct printer {
  explicit printer(JSContext *cx) : cx(cx), path(cx) {}

  JSContext *cx;
  JS::RootedObjectVector path;  // the objects being shown, outermost first
  std::vector<unsigned> refs;   // each one's reference number, 0 for none
  unsigned last_ref = 0;

  bool value(JS::HandleValue v, size_t depth, text &out);
  bool object(JS::HandleObject obj, size_t depth, text &out);
  bool shown(JS::HandleObject obj, size_t depth, text &out);
  bool key(JS::HandleId id, text &out);
  bool property(JS::HandleObject obj, JS::HandleId id, size_t depth, text &out);
  bool described(JS::Handle<mozilla::Maybe<JS::PropertyDescriptor>> desc, size_t depth,
                 text &out);
  bool properties(JS::HandleObject obj, size_t depth, bool skip_indices,
                  std::vector<text> &items);
  bool class_name(JS::HandleObject obj, text &name);
  bool string_tag(JS::HandleObject obj, text &tag);
  bool function(JS::HandleObject obj, text &out);
  bool error(JS::HandleObject obj, const text &class_name, size_t depth, text &out);
  bool hidden(JS::HandleObject obj, const char *name, size_t depth,
              std::vector<text> &items);
  bool elements(JS::HandleObject obj, uint32_t length, size_t depth,
                std::vector<text> &items);
  bool entries(JS::HandleObject obj, bool map, size_t depth, std::vector<text> &items);
  bool custom(JS::HandleObject obj, JS::MutableHandleObject summary);
};

bool printer::value(JS::HandleValue v, size_t depth, text &out) {
  if (v.isString()) {
    JS::RootedString str(cx, v.toString());
    size_t n = JS_GetStringLength(str);
    // Only the part shown is copied: a string may be a gigabyte long.
    JSString *shown =
        n > max_string ? JS_NewDependentString(cx, str, 0, max_string) : str;
    text units;
    if (!shown || !append_chars(cx, shown, units)) return false;
    quote(units.data(), units.size(), out);
    if (n > max_string) out += more(n - max_string, "character");
    return true;
  }
  if (v.isObject()) {
    JS::RootedObject obj(cx, &v.toObject());
    return object(obj, depth, out);
  }
  if (v.isUndefined()) {
    out += u"undefined";
    return true;
  }
  if (v.isNumber() && v.toNumber() == 0 && std::signbit(v.toNumber())) {
    out += u"-0";
    return true;
  }
  if (v.isSymbol()) {
    JS::RootedSymbol sym(cx, v.toSymbol());
    out += u"Symbol(";
    if (JSString *description = JS::GetSymbolDescription(sym))
      if (!append_chars(cx, description, out)) return false;
    out += u')';
    return true;
  }
  if (v.isBigInt()) {
    JS::Rooted<JS::BigInt *> big(cx, v.toBigInt());
    JSString *str = JS::BigIntToString(cx, big, 10);
    if (!str || !append_chars(cx, str, out)) return false;
    out += u'n';
    return true;
  }
  // null, booleans and numbers as their strings
  JSString *str = JS::ToString(cx, v);
  return str && append_chars(cx, str, out);
}

bool printer::key(JS::HandleId id, text &out) {
  if (id.isSymbol()) {
    JS::RootedValue sym(cx, JS::SymbolValue(id.toSymbol()));
    out += u'[';
    if (!value(sym, 0, out)) return false;
    out += u']';
    return true;
  }
  JS::RootedValue name(cx);
  if (!JS_IdToValue(cx, id, &name)) return false;
  JSString *str = JS::ToString(cx, name);
  text units;
  if (!str || !append_chars(cx, str, units)) return false;
  if (is_identifier(units))
    out += units;
  else
    quote(units.data(), units.size(), out);
  return true;
}

// "key: value", an accessor as [Getter], [Setter] or [Getter/Setter].
bool printer::property(JS::HandleObject obj, JS::HandleId id, size_t depth, text &out) {
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
  if (!JS_GetOwnPropertyDescriptorById(cx, obj, id, &desc)) return false;
  if (!key(id, out)) return false;
  out += u": ";
  return described(desc, depth, out);
}

// What a property holds: its value, or what kind of accessor it is.
bool printer::described(JS::Handle<mozilla::Maybe<JS::PropertyDescriptor>> desc,
                        size_t depth, text &out) {
  if (desc.isNothing()) {
    out += u"undefined";
    return true;
  }
  if (desc->isAccessorDescriptor()) {
    bool get = desc->getter(), set = desc->setter();
    out += get && set ? u"[Getter/Setter]"
           : get      ? u"[Getter]"
           : set      ? u"[Setter]"
                      : u"undefined";
    return true;
  }
  JS::RootedValue v(cx, desc->value());
  return value(v, depth + 1, out);
}

// The own enumerable properties, symbols last; for an array its elements
// are left to `elements`.
bool printer::properties(JS::HandleObject obj, size_t depth, bool skip_indices,
                         std::vector<text> &items) {
  JS::RootedIdVector ids(cx);
  if (!js::GetPropertyKeys(cx, obj, JSITER_OWNONLY | JSITER_SYMBOLS, &ids)) return false;
  JS::RootedId id(cx);
  size_t shown = 0, total = 0;
  for (size_t i = 0; i < ids.length(); ++i) {
    id = ids[i];
    if (skip_indices && id.isInt()) continue;
    if (skip_indices && id.isString()) {
      uint32_t index;
      if (js::StringIsArrayIndex(id.toLinearString(), &index)) continue;
    }
    ++total;
    if (shown == max_items) continue;
    text item;
    if (!property(obj, id, depth, item)) return false;
    items.push_back(std::move(item));
    ++shown;
  }
  if (total > shown) items.push_back(more(total - shown, "property"));
  return true;
}

// The name of the constructor an object was made by, from the first
// prototype with a `constructor` of its own (read as data, never by a
// getter); "" when there is none.
bool printer::class_name(JS::HandleObject obj, text &name) {
  JS::RootedObject proto(cx);
  if (!JS_GetPrototype(cx, obj, &proto)) return false;
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
  for (int hops = 0; proto && hops < 100; ++hops) {
    if (is_script_proxy(proto)) break;
    if (!JS_GetOwnPropertyDescriptor(cx, proto, "constructor", &desc)) return false;
    if (desc.isSome() && desc->isDataDescriptor() && desc->value().isObject()) {
      // Only its name is read, also through another compartment's wrapper.
      JSObject *ctor = js::UncheckedUnwrap(&desc->value().toObject());
      if (JS_ObjectIsFunction(ctor)) {
        JSString *id = JS_GetFunctionDisplayId(JS_GetObjectFunction(ctor));
        return !id || append_chars(cx, id, name);
      }
    }
    if (!JS_GetPrototype(cx, proto, &proto)) return false;
  }
  return true;
}

// An object's Symbol.toStringTag when a string holds it as data, found as
// a lookup finds it; none when it is an own enumerable property, which
// shows among the properties.
bool printer::string_tag(JS::HandleObject obj, text &tag) {
  JS::RootedId id(cx, JS::GetWellKnownSymbolKey(cx, JS::SymbolCode::toStringTag));
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> own(cx);
  JS::RootedValue found(cx);
  if (!JS_GetOwnPropertyDescriptorById(cx, obj, id, &own)) return false;
  if (own.isSome() && own->enumerable()) return true;
  if (!data_property(cx, obj, id, true, &found)) return false;
  return !found.isString() || append_chars(cx, found.toString(), tag);
}

// [Function: name], [AsyncFunction: name], [GeneratorFunction (anonymous)],
// [Function: bound name], [class Name], [class B extends A]. The name is
// the function's own `name` where a string holds it.
bool printer::function(JS::HandleObject obj, text &out) {
  JS::RootedFunction fun(cx, JS_GetObjectFunction(js::UncheckedUnwrap(obj)));
  if (!fun) {
    out += u"[Function]";
    return true;
  }
  text name;
  JS::RootedValue own(cx);
  if (!data_property(cx, obj, "name", false, &own)) return false;
  if (own.isString()) {
    if (!append_chars(cx, own.toString(), name)) return false;
  } else if (JSString *id = JS_GetFunctionDisplayId(fun)) {
    if (!append_chars(cx, id, name)) return false;
  }
  text source;
  {
    JS::RootedObject fun_object(cx, JS_GetFunctionObject(fun));
    JSAutoRealm realm(cx, fun_object);
    JS::RootedString whole(cx, JS_DecompileFunction(cx, fun));
    if (!whole) return false;
    // Its first words tell what it is; where they lie past the first 1000
    // characters (a long comment or parameter list) it is taken for a
    // plain function.
    for (size_t i = 0; i < 1000 && i < JS_GetStringLength(whole); ++i) {
      char16_t c;
      if (!JS_GetStringCharAt(cx, whole, i, &c)) return false;
      source += c;
    }
  }
  bool is_class = JS_IsConstructor(fun) && (source.compare(0, 6, u"class ") == 0 ||
                                            source.compare(0, 6, u"class{") == 0);
  if (!is_class) {
    bool async, generator;
    function_kind(source, async, generator);
    text kind =
        text(async ? u"Async" : u"") + (generator ? u"Generator" : u"") + u"Function";
    out += u"[" + kind + (name.empty() ? u" (anonymous)]" : u": " + name + u"]");
    return true;
  }
  out += u"[class " + (name.empty() ? u"(anonymous)" : name);
  JS::RootedObject parent(cx);
  if (!JS_GetPrototype(cx, obj, &parent)) return false;
  if (parent && JS_ObjectIsFunction(parent)) {
    JSString *id =
        JS_GetFunctionDisplayId(JS_GetObjectFunction(js::UncheckedUnwrap(parent)));
    text base;
    if (id && !append_chars(cx, id, base)) return false;
    if (!base.empty()) out += u" extends " + base;
  }
  out += u']';
  return true;
}

// NAME: MESSAGE, with the stack it was made with at the top level, and
// inside an object as [NAME: MESSAGE]. Both are read as data (a getter
// for them is not run); the class that made it comes first where the name
// is one it inherits (`E [Error]: ...`), as Node writes it.
bool printer::error(JS::HandleObject obj, const text &class_name, size_t depth,
                    text &out) {
  JS::RootedValue name(cx), message(cx);
  if (!data_property(cx, obj, "name", true, &name) ||
      !data_property(cx, obj, "message", true, &message))
    return false;
  text kind, said;
  for (auto [part, into] : {std::pair{JS::HandleValue(name), &kind},
                            std::pair{JS::HandleValue(message), &said}}) {
    bool ok =
        part.isUndefined() || (part.isString() ? append_chars(cx, part.toString(), *into)
                                               : value(part, depth + 1, *into));
    if (!ok) return false;
  }
  if (kind.empty()) kind = class_name;
  bool inherited = kind.size() >= 5 && kind.compare(kind.size() - 5, 5, u"Error") == 0;
  if (inherited && !class_name.empty() && class_name != kind)
    kind = class_name.find(kind) != text::npos ? class_name
                                               : class_name + u" [" + kind + u"]";
  text line = kind;
  if (!said.empty()) line += (line.empty() ? u"" : u": ") + said;
  if (line.empty()) line = u"Error";
  if (depth > 0) {
    out += u"[" + line + u"]";
    return true;
  }
  out += line;
  JS::RootedObject stack(cx, JS::ExceptionStackOrNull(obj));
  JS::RootedString frames(cx);
  if (stack && JS::BuildStackString(cx, nullptr, stack, &frames, 4) && frames) {
    text lines;
    if (!append_chars(cx, frames, lines)) return false;
    while (!lines.empty() && lines.back() == u'\n') lines.pop_back();
    if (!lines.empty()) out += u'\n' + lines;
  }
  return true;
}

// `[name]: value` for an own property that does not enumerate, such as
// an error's cause.
bool printer::hidden(JS::HandleObject obj, const char *name, size_t depth,
                     std::vector<text> &items) {
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
  if (!JS_GetOwnPropertyDescriptor(cx, obj, name, &desc)) return false;
  if (desc.isNothing() || desc->enumerable()) return true;
  text item = u"[" + ascii(name) + u"]: ";
  if (!described(desc, depth, item)) return false;
  items.push_back(std::move(item));
  return true;
}

bool printer::elements(JS::HandleObject obj, uint32_t length, size_t depth,
                       std::vector<text> &items) {
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
  uint32_t holes = 0, shown = 0, i = 0;
  auto flush_holes = [&] {
    if (!holes) return;
    items.push_back(u"<" + ascii(std::to_string(holes).c_str()) + u" empty item" +
                    (holes == 1 ? u">" : u"s>"));
    ++shown;
    holes = 0;
  };
  for (; i < length && shown < max_items; ++i) {
    JS::RootedId id(cx, JS::PropertyKey::Int(0));
    if (!JS_IndexToId(cx, i, &id) || !JS_GetOwnPropertyDescriptorById(cx, obj, id, &desc))
      return false;
    if (desc.isNothing()) {
      ++holes;
      continue;
    }
    flush_holes();
    if (shown == max_items) break;
    text item;
    if (!described(desc, depth, item)) return false;
    items.push_back(std::move(item));
    ++shown;
  }
  flush_holes();
  if (i < length) items.push_back(more(length - i, "item"));
  return true;
}

// A Map's entries as KEY => VALUE, a Set's as its values.
bool printer::entries(JS::HandleObject obj, bool map, size_t depth,
                      std::vector<text> &items) {
  JS::RootedValue iterable(cx);
  if (!(map ? JS::MapEntries(cx, obj, &iterable) : JS::SetValues(cx, obj, &iterable)))
    return false;
  uint32_t size = map ? JS::MapSize(cx, obj) : JS::SetSize(cx, obj);
  JS::ForOfIterator it(cx);
  if (!it.init(iterable)) return false;
  JS::RootedValue entry(cx), k(cx), v(cx);
  uint32_t shown = 0;
  for (bool done = false; shown < max_items;) {
    if (!it.next(&entry, &done)) return false;
    if (done) break;
    text item;
    if (map) {
      JS::RootedObject pair(cx, &entry.toObject());
      if (!JS_GetElement(cx, pair, 0, &k) || !JS_GetElement(cx, pair, 1, &v) ||
          !value(k, depth + 1, item))
        return false;
      item += u" => ";
      if (!value(v, depth + 1, item)) return false;
    } else if (!value(entry, depth + 1, item)) {
      return false;
    }
    items.push_back(std::move(item));
    ++shown;
  }
  if (size > shown) items.push_back(more(size - shown, map ? "entry" : "item"));
  return true;
}

// What an object's Symbol.for("vorn.inspect") method gives, when it has
// one and that gives an object.
bool printer::custom(JS::HandleObject obj, JS::MutableHandleObject summary) {
  JS::RootedString key(cx, JS_AtomizeString(cx, "vorn.inspect"));
  JS::Symbol *symbol = key ? JS::GetSymbolFor(cx, key) : nullptr;
  if (!symbol) return false;
  JS::RootedId id(cx, JS::PropertyKey::Symbol(symbol));
  JS::RootedValue method(cx), result(cx);
  if (!data_property(cx, obj, id, true, &method)) return false;
  if (!method.isObject() || !JS::IsCallable(&method.toObject())) return true;
  if (!JS_CallFunctionValue(cx, obj, method, JS::HandleValueArray::empty(), &result))
    return false;
  if (result.isObject()) summary.set(&result.toObject());
  return true;
}

bool printer::object(JS::HandleObject given, size_t depth, text &out) {
  JS::RootedObject obj(cx, given);
  // A proxy shows as its target, with no trap run.
  while (is_script_proxy(obj)) {
    obj = js::GetProxyTargetObject(js::UncheckedUnwrap(obj));
    if (!obj) {
      out += u"<Revoked Proxy>";
      return true;
    }
    if (!JS_WrapObject(cx, &obj)) return false;
  }
  for (size_t i = 0; i < path.length(); ++i) {
    if (path[i] != obj) continue;
    if (!refs[i]) refs[i] = ++last_ref;
    out += u"[Circular *" + ascii(std::to_string(refs[i]).c_str()) + u"]";
    return true;
  }
  if (!path.append(obj)) return false;
  refs.push_back(0);
  text shown_text;
  bool ok = shown(obj, depth, shown_text);
  if (ok && refs.back())
    out += u"<ref *" + ascii(std::to_string(refs.back()).c_str()) + u"> ";
  out += shown_text;
  path.popBack();
  refs.pop_back();
  return ok;
}

// What comes before an object's brackets, as Node writes it: its class's
// name (`fallback` where there is none) with `size` after it, and its
// Symbol.toStringTag where that says more than the name.
text prefix(bool no_prototype, const text &name, const text &fallback, const text &size,
            const text &tag) {
  text out = no_prototype ? u"[" + fallback + size + u": null prototype] "
                          : (name.empty() ? fallback : name) + size + u" ";
  if (!tag.empty() && tag != name) out += u"[" + tag + u"] ";
  return out;
}

bool printer::shown(JS::HandleObject obj, size_t depth, text &out) {
  js::ESClass cls;
  if (!JS::GetBuiltinClass(cx, obj, &cls)) return false;
  JSObject *unwrapped = js::CheckedUnwrapStatic(obj);
  bool typed = unwrapped && JS_IsTypedArrayObject(unwrapped);
  text name, tag;
  if (cls != js::ESClass::Function && !class_name(obj, name)) return false;
  if (cls != js::ESClass::Function && cls != js::ESClass::Error && !string_tag(obj, tag))
    return false;
  JS::RootedObject proto(cx);
  if (!JS_GetPrototype(cx, obj, &proto)) return false;
  auto head = [&](const char16_t *fallback, const text &size = u"") {
    return prefix(!proto, name, fallback, size, tag);
  };
  // A plain object or array goes without its class's name.
  auto plain_head = [&](const char16_t *fallback, const text &size = u"") {
    return !proto || !tag.empty() || (!name.empty() && name != fallback)
               ? head(fallback, size)
               : u"";
  };
  std::vector<text> items;
  if (depth > max_depth && cls != js::ESClass::Function && cls != js::ESClass::Error) {
    text cut = head(u"Object");
    out += u"[" + cut.substr(0, cut.size() - 1) + u"]";
    return true;
  }
  // [KIND: VALUE] for a boxed primitive.
  auto boxed = [&](const char16_t *kind) {
    JS::RootedValue inner(cx);
    if (!boxed_value(cx, unwrapped, &inner)) return false;
    out += u"[" + text(kind) + u": ";
    if (!value(inner, depth, out)) return false;
    out += u"]";
    return true;
  };
  switch (cls) {
    case js::ESClass::Function: {
      if (!function(obj, out) || !properties(obj, depth, false, items)) return false;
      if (!items.empty()) out = group(out + u" ", u"{", u"}", items, false);
      return true;
    }
    case js::ESClass::Error:
      if (!error(obj, name, depth, out)) return false;
      if (depth > 0) return true;
      if (!properties(obj, depth, false, items) || !hidden(obj, "cause", depth, items) ||
          !hidden(obj, "errors", depth, items))
        return false;
      if (!items.empty()) out = group(out + u" ", u"{", u"}", items, false);
      return true;
    case js::ESClass::Date: {
      bool valid = false;
      double ms = 0;
      if (!js::DateIsValid(cx, obj, &valid) ||
          (valid && !js::DateGetMsecSinceEpoch(cx, obj, &ms)))
        return false;
      out += valid ? iso_date(ms) : u"Invalid Date";
      return true;
    }
    case js::ESClass::RegExp: {
      JSString *source = JS::GetRegExpSource(cx, obj);
      if (!source) return false;
      out += u'/';
      if (!append_chars(cx, source, out)) return false;
      out += u'/';
      JS::RegExpFlags flags = JS::GetRegExpFlags(cx, obj);
      const std::pair<uint8_t, char16_t> letters[] = {
          {JS::RegExpFlag::HasIndices, u'd'}, {JS::RegExpFlag::Global, u'g'},
          {JS::RegExpFlag::IgnoreCase, u'i'}, {JS::RegExpFlag::Multiline, u'm'},
          {JS::RegExpFlag::DotAll, u's'},     {JS::RegExpFlag::Unicode, u'u'},
          {JS::RegExpFlag::Sticky, u'y'}};
      for (const auto &[flag, letter] : letters)
        if (flags.value() & flag) out += letter;
      return true;
    }
    case js::ESClass::Number:
      return boxed(u"Number");
    case js::ESClass::String:
      return boxed(u"String");
    case js::ESClass::Boolean:
      return boxed(u"Boolean");
    case js::ESClass::BigInt:
      return boxed(u"BigInt");
    case js::ESClass::Promise: {
      JS::RootedObject promise(cx, unwrapped ? unwrapped : obj.get());
      JS::PromiseState state = JS::GetPromiseState(promise);
      text item;
      if (state == JS::PromiseState::Pending) {
        item = u"<pending>";
      } else {
        JS::RootedValue result(cx);
        {
          JSAutoRealm realm(cx, promise);
          result = JS::GetPromiseResult(promise);
        }
        if (state == JS::PromiseState::Rejected) item = u"<rejected> ";
        if (!JS_WrapValue(cx, &result) || !value(result, depth + 1, item)) return false;
      }
      items.push_back(std::move(item));
      out += group(head(u"Promise"), u"{", u"}", items, false);
      return true;
    }
    case js::ESClass::Map:
    case js::ESClass::Set: {
      bool map = cls == js::ESClass::Map;
      uint32_t size = map ? JS::MapSize(cx, obj) : JS::SetSize(cx, obj);
      if (!entries(obj, map, depth, items)) return false;
      out += group(
          head(map ? u"Map" : u"Set", u"(" + ascii(std::to_string(size).c_str()) + u")"),
          u"{", u"}", items, false);
      return true;
    }
    case js::ESClass::Array:
    case js::ESClass::Arguments: {
      uint32_t length = 0;
      if (!JS::GetArrayLength(cx, obj, &length) || !elements(obj, length, depth, items) ||
          (length <= max_keys && !properties(obj, depth, true, items)))
        return false;
      out += group(
          cls == js::ESClass::Arguments
              ? u"[Arguments] "
              : plain_head(u"Array", u"(" + ascii(std::to_string(length).c_str()) + u")"),
          u"[", u"]", items, true);
      return true;
    }
    case js::ESClass::ArrayBuffer:
    case js::ESClass::SharedArrayBuffer: {
      size_t length = unwrapped && JS::IsArrayBufferObject(unwrapped)
                          ? JS::GetArrayBufferByteLength(unwrapped)
                          : 0;
      items.push_back(u"byteLength: " + ascii(std::to_string(length).c_str()));
      out += group(head(u"ArrayBuffer"), u"{", u"}", items, false);
      return true;
    }
    default:
      break;
  }
  if (typed) {
    size_t length = JS_GetTypedArrayLength(unwrapped);
    uint32_t cut = static_cast<uint32_t>(std::min<size_t>(length, max_items));
    if (!elements(obj, cut, depth, items)) return false;
    if (length > cut) items.push_back(more(length - cut, "item"));
    out += group(head(u"TypedArray", u"(" + ascii(std::to_string(length).c_str()) + u")"),
                 u"[", u"]", items, true);
    return true;
  }
  if (unwrapped && JS_IsArrayBufferViewObject(unwrapped)) {
    // A DataView: where it looks into its buffer, and the buffer.
    JS::RootedObject view(cx, unwrapped), buffer(cx);
    bool shared;
    {
      JSAutoRealm realm(cx, view);
      buffer = JS_GetArrayBufferViewBuffer(cx, view, &shared);
    }
    JS::RootedValue shown_buffer(cx, buffer ? JS::ObjectValue(*buffer) : JS::NullValue());
    text item = u"buffer: ";
    if (!JS_WrapValue(cx, &shown_buffer) || !value(shown_buffer, depth + 1, item))
      return false;
    items.push_back(
        u"byteLength: " +
        ascii(std::to_string(JS_GetArrayBufferViewByteLength(unwrapped)).c_str()));
    items.push_back(
        u"byteOffset: " +
        ascii(std::to_string(JS_GetArrayBufferViewByteOffset(unwrapped)).c_str()));
    items.push_back(std::move(item));
    out += group(head(u"DataView"), u"{", u"}", items, false);
    return true;
  }
  // What a weak collection holds cannot be listed without the collector.
  bool weak_map = class_is(unwrapped, "WeakMap");
  if (weak_map || class_is(unwrapped, "WeakSet")) {
    out += head(weak_map ? u"WeakMap" : u"WeakSet") + u"{ <items unknown> }";
    return true;
  }
  if (class_is(unwrapped, "Symbol")) return boxed(u"Symbol");
  JS::RootedObject summary(cx);
  if (!custom(obj, &summary)) return false;
  if (!properties(summary ? summary : obj, depth, false, items)) return false;
  out += group(plain_head(u"Object"), u"{", u"}", items, false);
  return true;
}

// ---- names the REPL completes -------------------------------------------------

// Every string-keyed property of `obj` and its prototypes, nearest first,
// up to a script's proxy, to `names`.
bool property_names(JSContext *cx, JS::HandleObject start,
                    std::vector<std::string> &names) {
  JS::RootedObject obj(cx, start);
  JS::RootedIdVector ids(cx);
  for (int hops = 0; obj && !is_script_proxy(obj) && hops < 64; ++hops) {
    ids.clear();
    if (!js::GetPropertyKeys(cx, obj, JSITER_OWNONLY | JSITER_HIDDEN, &ids)) return false;
    for (size_t i = 0; i < ids.length(); ++i) {
      if (!ids[i].isString()) continue;
      JS::RootedString name(cx, ids[i].toString());
      JS::UniqueChars bytes = JS_EncodeStringToUTF8(cx, name);
      if (!bytes) return false;
      names.push_back(bytes.get());
    }
    if (!JS_GetPrototype(cx, obj, &obj)) return false;
  }
  return true;
}

}  // namespace

bool completion_names(JSContext *cx, JS::HandleObject global, const std::string &path,
                      std::vector<std::string> &names) {
  JS::RootedObject lexical(cx, JS_GlobalLexicalEnvironment(global));
  if (path.empty())
    return property_names(cx, global, names) && property_names(cx, lexical, names);
  JS::RootedObject obj(cx, global);
  JS::RootedValue value(cx);
  for (size_t start = 0, end; start <= path.size(); start = end + 1) {
    end = std::min(path.find('.', start), path.size());
    std::string part = path.substr(start, end - start);
    if (start == 0 && part == "this") continue;
    value.setUndefined();
    if (start == 0 && !data_property(cx, lexical, part, false, &value)) return false;
    if (value.isUndefined() && !data_property(cx, obj, part, true, &value)) return false;
    if (value.isNullOrUndefined()) return true;
    if (!JS_ValueToObject(cx, value, &obj)) return false;
  }
  return property_names(cx, obj, names);
}

JSString *inspect(JSContext *cx, JS::HandleValue value, bool raw_string) {
  text out;
  if (raw_string && value.isString()) return value.toString();
  printer p(cx);
  if (!p.value(value, 0, out)) return nullptr;
  return JS_NewUCStringCopyN(cx, out.data(), out.size());
}

}  // namespace vorn
