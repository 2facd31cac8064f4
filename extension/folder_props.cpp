// SPDX-License-Identifier: MIT
// The properties of a Folder: the reader and the writer (typelist alone is
// writable), told apart by the small id the host's helper gives.
#include <stdio.h>
#include <string.h>

#include <js/Array.h>
#include <js/PropertyAndElement.h>
#include <js/String.h>
#include <js/Utility.h>
#include <js/ValueArray.h>
#include <js/Zone.h>
#include <jsfriendapi.h>

#include "folder.h"
#include "folder_codes.h"

// clang-format off
#define FOLDER_FLAGS_ro (JSPROP_ENUMERATE | JSPROP_READONLY | JSPROP_PERMANENT)
#define FOLDER_FLAGS_rw (JSPROP_ENUMERATE | JSPROP_PERMANENT)
#define FOLDER_ROW(id, name, access) {name, id, FOLDER_FLAGS_##access},
const vorn_proprow folder_props[] = {
    FOLDER_PROPERTIES(FOLDER_ROW)
    {nullptr, 0, 0},
};
#undef FOLDER_ROW
// clang-format on
static_assert(FOLDER_FLAGS_ro == 7 && FOLDER_FLAGS_rw == 5, "the helper's flags");

static void folder_set_string(JSContext *cx, JSString *str, JS::MutableHandleValue vp) {
  if (str) {
    vp.setString(str);
  } else {
    folder_swallow(cx);
    vp.setNull();
  }
}

// Each byte the character of the same number, as four-character codes are.
static void folder_latin1(JSContext *cx, const char *text, JS::MutableHandleValue vp) {
  folder_set_string(cx, JS_NewStringCopyZ(cx, text), vp);
}

// The texts of the type codes `filetype` gave, as atoms pinned for the life
// of their runtime: a walk reads the type of every entry, and the entries of
// a tree have few types. A few probes from the code's own slot; a slot once
// taken stays, so no runtime pins more than FOLDER_CODE_ATOMS.
#define FOLDER_CODE_ATOMS 64
struct folder_code_atom {
  JSRuntime *rt;  // null: a free slot
  uint32_t code;
  JSString *atom;
  JS::Zone *zone;  // the zone it was last given to, marked there
};
static folder_code_atom folder_code_atoms[FOLDER_CODE_ATOMS];

void folder_forget_code_texts(JSContext *cx) {
  JSRuntime *rt = JS_GetRuntime(cx);
  for (folder_code_atom &slot : folder_code_atoms)
    if (slot.rt == rt) slot = folder_code_atom{};
}

static void folder_code(JSContext *cx, uint32_t code, JS::MutableHandleValue vp) {
  JSRuntime *rt = JS_GetRuntime(cx);
  char text[5];
  size_t at = (code * 0x9e3779b1u) >> 26;
  static_assert(FOLDER_CODE_ATOMS == 64, "six bits of the hash pick the slot");
  for (int probe = 0; probe < 4; ++probe, at = (at + 1) % FOLDER_CODE_ATOMS) {
    folder_code_atom &slot = folder_code_atoms[at];
    if (slot.rt == rt && slot.code == code) {
      vp.setString(slot.atom);
      // An atom is marked in each zone it is given to.
      JS::Zone *zone = js::GetContextZone(cx);
      if (zone != slot.zone) {
        JS_MarkCrossZoneIdValue(cx, vp);
        slot.zone = zone;
      }
      return;
    }
    if (slot.rt) continue;
    code_to_text(code, text);
    JSString *atom = JS_AtomizeAndPinString(cx, text);
    if (!atom) break;
    slot = folder_code_atom{rt, code, atom, js::GetContextZone(cx)};
    vp.setString(atom);
    return;
  }
  // No slot, or no memory for an atom: a string of its own, or null.
  folder_swallow(cx);
  code_to_text(code, text);
  folder_latin1(cx, text, vp);
}

// Names are bytes from the file system. Bytes that are not UTF-8 read as
// the surrogates that stand for them, so the name names the same entry
// when a script gives it back.
void folder_text(JSContext *cx, const char *text, JS::MutableHandleValue vp) {
  folder_set_string(cx, jsstring_frombytes(cx, text, strlen(text)), vp);
}

static void folder_set_array(JSContext *cx, const JS::HandleValueArray &items,
                             JS::MutableHandleValue vp) {
  JSObject *array = JS::NewArrayObject(cx, items);
  if (array) {
    vp.setObject(*array);
  } else {
    folder_swallow(cx);
    vp.setNull();
  }
}

static void folder_typelist(JSContext *cx, const folder_record *record,
                            JS::MutableHandleValue vp) {
  JS::RootedValueArray<TYPES_CAP> items(cx);
  for (int32_t i = 0; i < record->typecount; ++i) {
    char text[5];
    code_to_text(record->types[i], text);
    folder_latin1(cx, text, items[i]);
    if (items[i].isNull()) {
      vp.setNull();
      return;
    }
  }
  folder_set_array(cx, JS::HandleValueArray::subarray(items, 0, record->typecount), vp);
}

// Null, as filesize and modtime, for an entry that could not be read: no
// date is the date of one that is gone.
static void folder_moddate(JSContext *cx, const folder_record *record,
                           JS::MutableHandleValue vp) {
  if (record->unstated) {
    vp.setNull();
    return;
  }
  vorn_date date;
  systime_secondstodate(record->info.moddate, &date);
  const int32_t fields[] = {date.year, date.month,  date.day,
                            date.hour, date.minute, date.second};
  JS::RootedValueArray<6> items(cx);
  for (size_t i = 0; i < 6; ++i) items[i].setInt32(fields[i]);
  folder_set_array(cx, items, vp);
}

// A number of what the entry's stat tells; null when it could not be read.
static void folder_stated(const folder_record *record, double value,
                          JS::MutableHandleValue vp) {
  if (record->unstated)
    vp.setNull();
  else
    vp.setNumber(value);
}

// Why the last lookup or open failed, as a script can act on it: null, or
// {code: "ENOENT", message: "No such file or directory"}, the errno's name
// and text.
static void folder_error(JSContext *cx, int32_t err, JS::MutableHandleValue vp) {
  vp.setNull();
  if (!err) return;
  char number[24];
  const char *name = strerrorname_np(err);
  if (!name) {
    snprintf(number, sizeof number, "errno %d", static_cast<int>(err));
    name = number;
  }
  JS::RootedObject error(cx, JS_NewPlainObject(cx));
  JS::RootedValue code(cx), message(cx);
  folder_latin1(cx, name, &code);
  folder_latin1(cx, strerror(err), &message);
  if (!error || code.isNull() || message.isNull() ||
      !JS_DefineProperty(cx, error, "code", code, JSPROP_ENUMERATE) ||
      !JS_DefineProperty(cx, error, "message", message, JSPROP_ENUMERATE)) {
    folder_swallow(cx);
    return;
  }
  vp.setObject(*error);
}

// The folder's identity as "DEVICE:INODE", decimal: the same text for every
// Folder over the same folder, whatever its name; null without one.
static void folder_id(JSContext *cx, const folder_record *record,
                      JS::MutableHandleValue vp) {
  vorn_fileinfo info;
  if (!folder_identity(record, &info)) {
    vp.setNull();
    return;
  }
  char text[48];
  snprintf(text, sizeof text, "%llu:%llu", static_cast<unsigned long long>(info.device),
           static_cast<unsigned long long>(info.inode));
  folder_latin1(cx, text, vp);
}

static void folder_getprop(JSContext *cx, folder_record *record, int32_t tinyid,
                           JS::MutableHandleValue vp) {
  switch (tinyid) {
    case FOLDER_END:
      vp.setBoolean(folder_ended(record));
      break;
    case FOLDER_FILENAME:
      folder_text(cx, record->filename, vp);
      break;
    case FOLDER_FILETYPE:
      folder_code(cx, record->filetype, vp);
      break;
    case FOLDER_EXTENSION:
      folder_text(cx, folder_extension(record->filename), vp);
      break;
    case FOLDER_TYPELIST:
      folder_typelist(cx, record, vp);
      break;
    case FOLDER_INDEX:
      vp.setInt32(record->index);
      break;
    case FOLDER_COUNT:
      vp.setInt32(record->count);
      break;
    case FOLDER_PATHNAME:
      if (record->pathname)
        folder_text(cx, record->pathname, vp);
      else
        vp.setNull();
      break;
    case FOLDER_MODDATE:
      folder_moddate(cx, folder_dated(record), vp);
      break;
    case FOLDER_ISLINK:
      vp.setBoolean(record->islink);
      break;
    case FOLDER_FILESIZE:
      folder_dated(record);
      folder_stated(record, static_cast<double>(record->info.size), vp);
      break;
    case FOLDER_MODTIME:
      folder_dated(record);
      folder_stated(record,
                    folder_milliseconds(record->info.moddate, record->info.modtime_nsec),
                    vp);
      break;
    case FOLDER_ERROR:
      folder_error(cx, record->error, vp);
      break;
    case FOLDER_FOLDERID:
      folder_id(cx, record, vp);
      break;
  }
}

// A code's bytes are the characters of the same number, so an element is
// read as Latin-1: each character gives its low byte, as the engine's
// encoding of a string to bytes always has. Its text ends at a zero byte.
// False when the engine cannot read it.
static bool folder_code_text(JSContext *cx, JSString *str, char text[5]) {
  size_t length = JS_GetStringLength(str);
  size_t n = 0;
  for (; n < 4 && n < length; ++n) {
    char16_t c = 0;
    if (!JS_GetStringCharAt(cx, str, n, &c)) {
      folder_swallow(cx);
      return false;
    }
    if ((c & 0xff) == 0) break;
    text[n] = static_cast<char>(c & 0xff);
  }
  text[n] = '\0';
  return true;
}

// After a failed call that may have run script code (a getter, a proxy's
// trap): an exception pending is one a script could have caught, and is
// cleared; none pending is the uncatchable end of the scripts (quit(), a
// failed write), which is not the module's to stop. False for that.
static bool folder_recover(JSContext *cx) {
  if (!JS_IsExceptionPending(cx)) return false;
  folder_swallow(cx);
  return true;
}

// Up to TYPES_CAP elements of `vp` into `items`, when it is an array, their
// number in `*fetched`; none otherwise, and none past a length the engine
// cannot read. An element it cannot fetch reads as undefined. False when
// the scripts ended on the way.
static bool folder_elements(JSContext *cx, JS::HandleValue vp,
                            JS::MutableHandle<JS::ValueArray<TYPES_CAP>> items,
                            uint32_t *fetched) {
  bool isarray = false;
  uint32_t length = 0;
  *fetched = 0;
  if (!vp.isObject()) return true;
  JS::RootedObject array(cx, &vp.toObject());
  if (!JS::IsArrayObject(cx, array, &isarray)) return folder_recover(cx);
  if (!isarray) return true;
  if (!JS::GetArrayLength(cx, array, &length)) return folder_recover(cx);
  *fetched = length < TYPES_CAP ? length : TYPES_CAP;
  for (uint32_t i = 0; i < *fetched; ++i)
    if (!JS_GetElement(cx, array, i, items[i])) {
      if (!folder_recover(cx)) return false;
      items[i].setUndefined();
    }
  return true;
}

// Only typelist takes a value; every assignment to it counts the folder
// again and starts its walk over. False when the scripts ended while the
// value's elements were fetched, or when memory for a filter ran out: the
// filter is left as it was.
static bool folder_setprop(JSContext *cx, folder_record *record, int32_t tinyid,
                           JS::HandleValue vp) {
  if (tinyid != FOLDER_TYPELIST) return true;
  // Fetched in full before the filter changes: a getter of the array may
  // run script that uses this object.
  JS::RootedValueArray<TYPES_CAP> items(cx);
  uint32_t fetched = 0;
  if (!folder_elements(cx, vp, &items, &fetched)) return false;
  uint32_t codes[TYPES_CAP];
  int32_t n = 0;
  for (uint32_t i = 0; i < fetched; ++i) {
    char text[5];
    if (items[i].isString() && folder_code_text(cx, items[i].toString(), text))
      codes[n++] = text_to_code(text);
  }
  const folder_collector gc = folder_collector_of(cx);
  if (folder_filter(record, codes, n, &gc)) return true;
  JS_ReportOutOfMemory(cx);
  return false;
}

// One getter and, for a writable row, one setter per row and realm. Each
// holds its property's key, so the keys live and end with their runtime.
// Read before folder_this: the result takes the callee's place.
static int32_t folder_accessor_id(JSContext *cx, const JS::CallArgs &args) {
  JSObject *callee = &args.callee();
  JSString *key = js::GetFunctionNativeReserved(callee, FOLDER_ACCESSOR_KEY).toString();
  int32_t fallback = js::GetFunctionNativeReserved(callee, FOLDER_ACCESSOR_ID).toInt32();
  return folder_tinyid(cx, JS::PropertyKey::NonIntAtom(key), fallback);
}

static bool folder_getter(JSContext *cx, unsigned argc, JS::Value *vp) noexcept {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  int32_t tinyid = folder_accessor_id(cx, args);
  folder_record *record = folder_this_record(cx, args);
  if (record) folder_getprop(cx, record, tinyid, args.rval());
  return true;
}

static bool folder_setter(JSContext *cx, unsigned argc, JS::Value *vp) noexcept {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  int32_t tinyid = folder_accessor_id(cx, args);
  folder_record *record = folder_this_record(cx, args);
  return !record || folder_setprop(cx, record, tinyid, args.get(0));
}

// An accessor function of `row` named `prefix` and the row's name, or null.
static JSObject *folder_accessor(JSContext *cx, JSNative native, const char *prefix,
                                 const vorn_proprow &row, JS::HandleString key) {
  char name[32];
  snprintf(name, sizeof name, "%s%s", prefix, row.name);
  JSFunction *fun =
      js::NewFunctionWithReserved(cx, native, native == folder_setter, 0, name);
  if (!fun) return nullptr;
  JSObject *obj = JS_GetFunctionObject(fun);
  js::SetFunctionNativeReserved(obj, FOLDER_ACCESSOR_KEY, JS::StringValue(key));
  js::SetFunctionNativeReserved(obj, FOLDER_ACCESSOR_ID, JS::Int32Value(row.tinyid));
  return obj;
}

// An engine accessor may not be read-only: a read-only row has a getter and
// no setter.
static bool folder_prop_install(JSContext *cx, JS::HandleObject proto,
                                const vorn_proprow &row) {
  bool writable = !(row.flags & JSPROP_READONLY);
  JS::RootedString key(cx, JS_AtomizeString(cx, row.name));
  if (!key) return false;
  JS::RootedObject getter(cx, folder_accessor(cx, folder_getter, "get ", row, key));
  JS::RootedObject setter(cx);
  if (writable) setter = folder_accessor(cx, folder_setter, "set ", row, key);
  return getter && (setter || !writable) &&
         JS_DefineProperty(cx, proto, row.name, getter, setter,
                           row.flags & ~JSPROP_READONLY);
}

bool folder_props_install(JSContext *cx, JS::HandleObject proto) {
  for (const vorn_proprow *row = folder_props; row->name; ++row)
    if (!folder_prop_install(cx, proto, *row)) return false;
  return true;
}
