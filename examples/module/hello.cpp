// An extension module of one's own, built against an installed vorn with
// either file beside this one:
//   CMakeLists.txt  cmake -S . -B build && cmake --build build && cmake --install build
//   Makefile        make && make install
// (with vorn installed elsewhere than /usr, give its prefix:
// -DCMAKE_PREFIX_PATH=PREFIX, or PKG_CONFIG_PATH=PREFIX/lib/pkgconfig).
// Installed, it gives every script global a function hello() that returns a
// greeting:
//   vorn -e 'print(hello())'
#include <jsapi.h>

#include <vorn/vornapi.h>

namespace {

vorn_class *hello_class;

bool hello(JSContext *cx, unsigned argc, JS::Value *vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JSString *text = JS_NewStringCopyZ(cx, "hello from a module");
  if (!text) return false;
  args.rval().setString(text);
  return true;
}

// "jsextension": the host's engine context and a new global, whose realm we
// are in. A failure leaves its exception pending, so the host reports it and
// gives up the global rather than running scripts that lack hello().
void *hello_jsextension(void *, JSContext *cx, JSObject *global) {
  JS::RootedObject glob(cx, global);
  return JS_DefineFunction(cx, glob, "hello", hello, 0, 0);
}

}  // namespace

extern "C" VORN_EXPORT void ext_main(void) {
  // The class only carries the message: the module makes no objects, so it
  // needs neither a creation nor a release routine.
  setup(&hello_class, nullptr, nullptr, sizeof(vorn_object), nullptr, VORN_A_NOTHING);
  addmess(VORN_METHOD(hello_jsextension), "jsextension", VORN_A_RAW, VORN_A_NOTHING);
}
