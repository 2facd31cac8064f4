// SPDX-License-Identifier: MIT
// A test-only extension module built against a copy of the interface's
// header of another version (VERSIONED_HEADER names it): as modules do, it
// refuses a host older than its header, and otherwise gives every global
// apiversion, "HOST built against HEADER" with each version as
// major.minor.
#include <js/PropertyAndElement.h>
#include <jsapi.h>

#include <cstdio>

#include VERSIONED_HEADER

namespace {

vorn_class *versioned_class;

void *versioned_jsextension(void *, JSContext *cx, JSObject *global) {
  char text[64];
  int32_t host = vorn_api_version();
  std::snprintf(text, sizeof text, "%d.%d built against %d.%d",
                static_cast<int>(VORN_API_MAJOR(host)),
                static_cast<int>(VORN_API_MINOR(host)), VORN_API_VERSION_MAJOR,
                VORN_API_VERSION_MINOR);
  JS::RootedObject glob(cx, global);
  JS::RootedString str(cx, JS_NewStringCopyZ(cx, text));
  if (!str || !JS_DefineProperty(cx, glob, "apiversion", str, 0)) return nullptr;
  return glob;
}

}  // namespace

extern "C" VORN_EXPORT void ext_main(void) noexcept {
  if (vorn_api_require(VORN_API_VERSION)) return;
  setup(&versioned_class, nullptr, nullptr, sizeof(vorn_object), nullptr, VORN_A_NOTHING);
  addmess(VORN_METHOD(versioned_jsextension), "jsextension", VORN_A_RAW, VORN_A_NOTHING);
}
