// SPDX-License-Identifier: MIT
// What the module gives a person at vorn's REPL, or a script run with
// --warnings:
//   Folder.prototype[Symbol.for("vorn.inspect")]()
//                 what the REPL and console.log show of a Folder: its
//                 pathname, count, index and end (no walk step, no stat)
//   "jswarnings" (context, global), a message of this host's: from then on
//                 a script of that global that reads a property a Folder
//                 does not have is warned, once per name, with the name it
//                 most likely meant:
//                   folder: a Folder has no property "fileSize" (did you mean filesize?)
// The warning comes from an object put between Folder.prototype and
// Object.prototype, which sees only the reads that miss every property of
// a Folder; the others never reach it.
#include <ctype.h>
#include <stdint.h>
#include <string.h>
#include <strings.h>

#include <js/CharacterEncoding.h>
#include <js/PropertyAndElement.h>
#include <js/PropertySpec.h>
#include <js/Proxy.h>
#include <js/Symbol.h>
#include <js/Wrapper.h>

#include "folder.h"

enum { FOLDER_WARNED_CAP = 256 };

// The names warned of so far (interned: one pointer a name).
static vorn_symbol *folder_warned[FOLDER_WARNED_CAP];
static int folder_warned_count;

// The shown properties come from the record as their getters give them:
// none of them steps the walk or looks up a date. Where the getter would
// read null for want of memory this fails instead, the engine's out of
// memory pending, so a person is told rather than shown a wrong value.
static bool folder_inspect(JSContext *cx, unsigned argc, JS::Value *vp) noexcept {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  const folder_record *record = folder_this_record(cx, args);
  if (!record) return true;
  JS::RootedValue pathname(cx, JS::NullValue());
  if (record->pathname) {
    JSString *text = jsstring_frombytes(cx, record->pathname, strlen(record->pathname));
    if (!text) return false;
    pathname.setString(text);
  }
  JS::RootedObject summary(cx, JS_NewPlainObject(cx));
  if (!summary ||
      !JS_DefineProperty(cx, summary, "pathname", pathname, JSPROP_ENUMERATE) ||
      !JS_DefineProperty(cx, summary, "count", record->count, JSPROP_ENUMERATE) ||
      !JS_DefineProperty(cx, summary, "index", record->index, JSPROP_ENUMERATE) ||
      !JS_DefineProperty(
          cx, summary, "end",
          folder_ended(record) ? JS::TrueHandleValue : JS::FalseHandleValue,
          JSPROP_ENUMERATE))
    return false;
  args.rval().setObject(*summary);
  return true;
}

bool folder_inspect_install(JSContext *cx, JS::HandleObject proto) {
  JS::RootedString key(cx, JS_AtomizeString(cx, "vorn.inspect"));
  JS::Symbol *symbol = key ? JS::GetSymbolFor(cx, key) : nullptr;
  if (!symbol) return false;
  JS::RootedId id(cx, JS::PropertyKey::Symbol(symbol));
  return JS_DefineFunctionById(cx, proto, id, folder_inspect, 0, 0);
}

// Edits from `a` to `b`, letters compared without case; a swap of two
// neighbours counts one.
static size_t folder_distance(const char *a, const char *b) {
  size_t n = strlen(a), m = strlen(b);
  if (n > 63 || m > 63) return 64;
  size_t d[64][64];
  for (size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      size_t cost = tolower(a[i - 1]) == tolower(b[j - 1]) ? 0 : 1;
      size_t best = d[i - 1][j - 1] + cost;
      if (d[i - 1][j] + 1 < best) best = d[i - 1][j] + 1;
      if (d[i][j - 1] + 1 < best) best = d[i][j - 1] + 1;
      if (i > 1 && j > 1 && tolower(a[i - 1]) == tolower(b[j - 2]) &&
          tolower(a[i - 2]) == tolower(b[j - 1]) && d[i - 2][j - 2] + 1 < best)
        best = d[i - 2][j - 2] + 1;
      d[i][j] = best;
    }
  }
  return d[n][m];
}

static bool folder_contains(const char *text, const char *part) {
  size_t n = strlen(text), k = strlen(part);
  for (size_t i = 0; k >= 3 && i + k <= n; ++i)
    if (strncasecmp(text + i, part, k) == 0) return true;
  return false;
}

// The property or method `name` most likely meant: the same letters in
// another case, one it is part of ("size": filesize), or one a few edits
// away; null when none is close.
static const char *folder_closest(const char *name) {
  const char *names[FOLDER_ROWS + 3];
  size_t count = 0;
  for (const vorn_proprow *row = folder_props; row->name; ++row)
    names[count++] = row->name;
  for (const JSFunctionSpec *fn = folder_methods; fn->name; ++fn)
    names[count++] = fn->name.string();
  const char *part_of = nullptr, *nearest = nullptr;
  size_t nearest_distance = SIZE_MAX;
  for (size_t i = 0; i < count; ++i) {
    if (strcasecmp(names[i], name) == 0) return names[i];
    if (!part_of && folder_contains(names[i], name)) part_of = names[i];
    size_t distance = folder_distance(name, names[i]);
    if (distance < nearest_distance) {
      nearest = names[i];
      nearest_distance = distance;
    }
  }
  size_t close = strlen(name) / 3 > 2 ? strlen(name) / 3 : 2;
  return part_of ? part_of : nearest_distance <= close ? nearest : nullptr;
}

// Names that code reads of any object to learn what it is, and that no
// Folder is meant to have: JSON.stringify's toJSON, a promise's then.
static bool folder_asked_of_any(const char *name) {
  return strcmp(name, "toJSON") == 0 || strcmp(name, "then") == 0;
}

static void folder_warn(JSContext *cx, folder_record *record, JS::HandleId id) {
  JS::RootedString str(cx, id.toString());
  JS::UniqueChars name = JS_EncodeStringToUTF8(cx, str);
  if (!name) {
    folder_swallow(cx);
    return;
  }
  if (folder_asked_of_any(name.get()) || folder_warned_count == FOLDER_WARNED_CAP) return;
  vorn_symbol *sym = gensym(name.get());
  for (int i = 0; i < folder_warned_count; ++i)
    if (folder_warned[i] == sym) return;
  folder_warned[folder_warned_count++] = sym;
  if (const char *meant = folder_closest(name.get())) {
    object_error(record, "a Folder has no property \"%s\" (did you mean %s?)", name.get(),
                 meant);
    return;
  }
  char known[256] = "";
  for (const vorn_proprow *row = folder_props; row->name; ++row) {
    strncat(known, row->name, sizeof known - strlen(known) - 1);
    strncat(known, row->tinyid < FOLDER_ROWS ? ", " : "",
            sizeof known - strlen(known) - 1);
  }
  object_error(record, "a Folder has no property \"%s\" (it has %s)", name.get(), known);
}

static const char folder_warnings_family = 0;

class folder_warnings_handler : public js::ForwardingProxyHandler {
 public:
  constexpr folder_warnings_handler()
      : js::ForwardingProxyHandler(&folder_warnings_family) {}

  bool get(JSContext *cx, JS::HandleObject proxy, JS::HandleValue receiver,
           JS::HandleId id, JS::MutableHandleValue vp) const noexcept override {
    if (id.isString() && receiver.isObject()) {
      folder_record *record = folder_record_of(&receiver.toObject());
      JS::RootedObject target(cx, js::GetProxyTargetObject(proxy));
      bool found = true;
      if (!JS_HasPropertyById(cx, target, id, &found)) return false;
      if (record && !found) folder_warn(cx, record, id);
    }
    return js::ForwardingProxyHandler::get(cx, proxy, receiver, id, vp);
  }
};

static const folder_warnings_handler folder_warnings;

// Puts the watching object under the global's Folder.prototype, once.
static bool folder_watch(JSContext *cx, JS::HandleObject global) {
  JS::RootedValue ctor(cx), proto(cx);
  if (!JS_GetProperty(cx, global, folder_class.name, &ctor) || !ctor.isObject())
    return false;
  JS::RootedObject ctorobj(cx, &ctor.toObject());
  if (!JS_GetProperty(cx, ctorobj, "prototype", &proto) || !proto.isObject())
    return false;
  JS::RootedObject protoobj(cx, &proto.toObject()), above(cx);
  if (!JS_GetPrototype(cx, protoobj, &above)) return false;
  if (above && js::IsProxy(above) && js::GetProxyHandler(above) == &folder_warnings)
    return true;
  // What it forwards to has Object.prototype above it, as Folder.prototype
  // had: instanceof and the methods of every object stay as they were.
  JS::RootedObject target(cx, JS_NewPlainObject(cx));
  if (!target) return false;
  JS::RootedValue priv(cx, JS::ObjectValue(*target));
  js::ProxyOptions options;
  options.setLazyProto(true);
  JS::RootedObject watcher(
      cx, js::NewProxyObject(cx, &folder_warnings, priv, nullptr, options));
  return watcher && JS_SetPrototype(cx, protoobj, watcher);
}

void *folder_jswarnings(void *, void *context, void *global) noexcept {
  auto *cx = static_cast<JSContext *>(context);
  JS::RootedObject glob(cx, static_cast<JSObject *>(global));
  JSAutoRealm realm(cx, glob);
  // Without the watch the scripts run as they would without warnings.
  if (!folder_watch(cx, glob)) folder_swallow(cx);
  return nullptr;
}
