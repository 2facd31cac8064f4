// A third-party extension module, built outside the project against an
// installed vorn:
//   c++ -std=c++17 -shared -fPIC -o hello.so hello.cpp $(pkg-config --cflags --libs vornapi)
// It gives every script global a function hello() that returns a greeting.
#include <jsapi.h>

#include "vornapi.h"

namespace {

vorn_class *hello_class;

void *hello_new() { return newobject(hello_class); }

bool hello(JSContext *cx, unsigned argc, JS::Value *vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JSString *text = JS_NewStringCopyZ(cx, "hello from a module");
  if (!text) return false;
  args.rval().setString(text);
  return true;
}

// "jsextension": the host's engine context and a new global.
void *hello_jsextension(void *, JSContext *cx, JSObject *global) {
  JS::RootedObject glob(cx, global);
  JSAutoRealm realm(cx, glob);
  if (!JS_DefineFunction(cx, glob, "hello", hello, 0, 0)) JS_ClearPendingException(cx);
  return nullptr;
}

}  // namespace

extern "C" VORN_EXPORT void ext_main(void) {
  setup(&hello_class, VORN_METHOD(hello_new), nullptr, sizeof(vorn_object), nullptr,
        VORN_A_NOTHING);
  addmess(VORN_METHOD(hello_jsextension), "jsextension", VORN_A_RAW, VORN_A_NOTHING);
}
