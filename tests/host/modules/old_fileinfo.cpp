// SPDX-License-Identifier: MIT
// A module built as against an earlier header, whose vorn_fileinfo ended
// after `size`: it keeps its own copy of that shorter structure, with guard
// bytes after it, and gives scripts
//   old_fileinfo(folder, name)
// which asks the host for the entry `name` of `folder` twice, by name and
// from a walk, and returns "MODDATE NSEC SIZE" for each with whether the
// guard bytes stayed as they were.
#include <cstdio>
#include <cstring>
#include <string>

#include <js/CallArgs.h>
#include <js/String.h>
#include <jsapi.h>

#include "vornapi.h"

namespace {

vorn_class *old_class;

struct old_vorn_fileinfo {
  uint32_t info_size;
  uint32_t modtime_nsec;
  int64_t moddate;
  int64_t size;
};

struct guarded {
  old_vorn_fileinfo info;
  unsigned char guard[64];
};

// The info the host wrote (or "failed"), and whether it wrote past it.
std::string told(short rc, const guarded &g) {
  char text[128] = "failed";
  if (rc == 0)
    std::snprintf(text, sizeof text, "%lld %u %lld",
                  static_cast<long long>(g.info.moddate), g.info.modtime_nsec,
                  static_cast<long long>(g.info.size));
  bool kept = g.info.info_size == sizeof g.info;
  for (unsigned char b : g.guard) kept = kept && b == 0xa5;
  return std::string(text) + (kept ? " kept" : " overwritten");
}

void fresh(guarded &g) {
  std::memset(&g, 0xa5, sizeof g);
  g.info.info_size = sizeof g.info;
}

bool old_fileinfo(JSContext *cx, unsigned argc, JS::Value *vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (argc < 2 || !args[0].isString() || !args[1].isString()) {
    JS_ReportErrorASCII(cx, "old_fileinfo(folder, name)");
    return false;
  }
  JS::RootedString folder_text(cx, args[0].toString()), name_text(cx, args[1].toString());
  JS::UniqueChars folder = JS_EncodeStringToUTF8(cx, folder_text);
  JS::UniqueChars name = JS_EncodeStringToUTF8(cx, name_text);
  short id;
  if (!folder || !name || path_frompathname(folder.get(), &id, nullptr) != 0) {
    JS_ReportErrorASCII(cx, "old_fileinfo: no such folder");
    return false;
  }
  guarded by_name, walked;
  fresh(by_name);
  fresh(walked);
  short rc =
      path_getfileinfo(name.get(), id, reinterpret_cast<vorn_fileinfo *>(&by_name));
  short walk_rc = 1;
  vorn_folder *walk = path_openfolder(id);
  char entry[VORN_NAME_MAX];
  while (walk_rc && path_foldernextfile(walk, nullptr, entry, 0))
    if (std::strcmp(entry, name.get()) == 0)
      walk_rc = path_folderfileinfo(walk, reinterpret_cast<vorn_fileinfo *>(&walked));
  path_closefolder(walk);
  path_releaseid(id);
  std::string result = told(rc, by_name) + ", " + told(walk_rc, walked);
  JSString *str = JS_NewStringCopyZ(cx, result.c_str());
  if (!str) return false;
  args.rval().setString(str);
  return true;
}

void *old_jsextension(void *, JSContext *cx, JSObject *global) {
  JS::RootedObject glob(cx, global);
  return JS_DefineFunction(cx, glob, "old_fileinfo", old_fileinfo, 2, 0);
}

}  // namespace

extern "C" VORN_EXPORT void ext_main(void) noexcept {
  setup(&old_class, nullptr, nullptr, sizeof(vorn_object), nullptr, VORN_A_NOTHING);
  addmess(VORN_METHOD(old_jsextension), "jsextension", VORN_A_RAW, VORN_A_NOTHING);
}
