// SPDX-License-Identifier: MIT
// A test-only extension module whose "jsextension" handler fails and leaves
// an exception pending: for every global, or with THROWING_AFTER=N in the
// environment for every global after the first N. With
// THROWING_OUT_OF_MEMORY set the exception is the engine's out of memory.
#include <jsapi.h>

#include <cstdlib>

#include "vornapi.h"

namespace {

vorn_class *throwing_class;
int globals_seen;

void *throwing_jsextension(void *, JSContext *cx, JSObject *) {
  const char *after = std::getenv("THROWING_AFTER");
  if (++globals_seen <= (after ? std::atoi(after) : 0)) return nullptr;
  if (std::getenv("THROWING_OUT_OF_MEMORY"))
    JS_ReportOutOfMemory(cx);
  else
    JS_ReportErrorASCII(cx, "no global number %d for me", globals_seen);
  return nullptr;
}

void *throwing_new() { return newobject(throwing_class); }

void throwing_free(void *) {}

}  // namespace

extern "C" VORN_EXPORT void ext_main(void) noexcept {
  setup(&throwing_class, VORN_METHOD(throwing_new), VORN_METHOD(throwing_free),
        sizeof(vorn_object), nullptr, VORN_A_NOTHING);
  addmess(VORN_METHOD(throwing_jsextension), "jsextension", VORN_A_RAW, VORN_A_NOTHING);
}
