// SPDX-License-Identifier: MIT
// What modules call: symbols, classes, objects, name spaces and error
// lines.
#include "host_classes.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vorn_text.h"

namespace {

// The last method call that found its object live: a script's property
// reads ask one helper for one method again and again, so a repeat skips
// the lookups. freeobject forgets the object, so an address that is freed
// and reused is checked in full again.
struct method_call {
  const void *obj;  // null when nothing is remembered
  const vorn_symbol *meth;
  host_method_fn fn;
};
method_call last_call;

vorn_class *add_class(vorn_method freefn, int32_t size, std::string module,
                      const host_builtin *builtin) {
  auto cls = std::make_unique<vorn_class>();
  cls->freefn = freefn;
  // Every object holds at least its header.
  cls->size = std::max<int32_t>(size, sizeof(vorn_object));
  cls->module = std::move(module);
  cls->builtin = builtin;
  for (const host_method_row *m = builtin ? builtin->methods : nullptr; m && m->name; ++m)
    cls->methods.emplace_back(gensym(m->name), m->fn);
  host_state &s = host_tables();
  // Room first, so that a class is known only once it is kept.
  s.classes.reserve(s.classes.size() + 1);
  s.known_classes.insert(cls.get());
  s.classes.push_back(std::move(cls));
  return s.classes.back().get();
}

// The class of a built-in (made on first use), or null.
vorn_class *builtin_class(const char *ns, const char *name) {
  static const host_builtin *const builtins[] = {&host_prophelper};
  static vorn_class *made[std::size(builtins)];
  for (size_t i = 0; i < std::size(builtins); ++i) {
    const host_builtin &b = *builtins[i];
    if (std::strcmp(b.ns, ns) != 0 || std::strcmp(b.name, name) != 0) continue;
    if (!made[i]) made[i] = add_class(b.freefn, b.size, "", &b);
    return made[i];
  }
  return nullptr;
}

// object_method_imp for a call that is not the last one again: finds the
// method and remembers it. Out of line, so that a repeated call does not
// pay for the lookups' registers.
__attribute__((noinline)) void *first_method_call(void *obj, vorn_symbol *meth, void *p1,
                                                  void *p2, void *p3, void *p4, void *p5,
                                                  void *p6, void *p7, void *p8) {
  // Only objects the host made itself carry methods; anything else is
  // refused before it is even read.
  if (!obj || !meth || !host_tables().builtin_objects.count(obj)) return host_refused();
  const auto &methods = static_cast<vorn_object *>(obj)->o_class->methods;
  auto found = std::find_if(methods.begin(), methods.end(),
                            [meth](const auto &m) { return m.first == meth; });
  if (found == methods.end()) return host_refused();
  last_call = {obj, meth, found->second};
  void *const words[8] = {p1, p2, p3, p4, p5, p6, p7, p8};
  return found->second(obj, words);
}

// A class or message that could not be kept for want of memory: the
// module's loading fails, and there is no class.
vorn_class *short_of_memory() {
  host_fail_loading("out of memory");
  object_error(nullptr, "out of memory");
  return nullptr;
}

}  // namespace

// ---- symbols ----------------------------------------------------------

vorn_symbol *gensym(const char *text) noexcept {
  if (!text) text = "";
  host_state &s = host_tables();
  std::string_view key(text);
  auto found = s.symbols.find(key);
  if (found != s.symbols.end()) return found->second;
  // The symbol and its text in one block; the map's key views that text.
  auto *sym =
      static_cast<vorn_symbol *>(std::malloc(sizeof(vorn_symbol) + key.size() + 1));
  if (!sym) host_stop(host_out_of_memory);
  char *copy = reinterpret_cast<char *>(sym + 1);
  std::memcpy(copy, text, key.size() + 1);
  sym->s_name = copy;
  host_boundary([] { host_stop(host_out_of_memory); },
                [&] { s.symbols.emplace(std::string_view(copy, key.size()), sym); });
  return sym;
}

// ---- classes and objects ----------------------------------------------

void setup(vorn_class **cls, vorn_method, vorn_method freefn, int32_t size, vorn_method,
           short, ...) noexcept {
  host_state &s = host_tables();
  s.describing = host_boundary(
      short_of_memory, [&] { return add_class(freefn, size, s.loading, nullptr); });
  if (cls) *cls = s.describing;
}

void addmess(vorn_method fn, const char *name, short, ...) noexcept {
  host_state &s = host_tables();
  if (!s.describing || !name || !fn) {
    // After a setup that failed for want of memory, quietly: that was said.
    if (!s.load_failure[0])
      object_error(nullptr, "addmess(\"%s\") without a class or handler",
                   name ? name : "");
    return;
  }
  vorn_class &cls = *s.describing;
  vorn_symbol *sym = gensym(name);
  for (auto &m : cls.messages) {
    if (m.name == sym) {
      m.fn = fn;  // a second registration replaces the first
      return;
    }
  }
  host_boundary(short_of_memory, [&] { cls.messages.push_back({sym, fn}); });
}

void *host_alloc_object(vorn_class *cls) {
  auto *obj = static_cast<vorn_object *>(std::calloc(1, static_cast<size_t>(cls->size)));
  if (obj) obj->o_class = cls;
  return obj;
}

void *newobject(vorn_class *cls) noexcept {
  if (!cls || !host_tables().known_classes.count(cls))
    host_stop("vorn: newobject of an unknown class\n");
  void *obj = host_alloc_object(cls);
  if (!obj) host_stop(host_out_of_memory);
  return obj;
}

void freeobject(void *obj) noexcept {
  if (!obj) return;
  vorn_class *cls = static_cast<vorn_object *>(obj)->o_class;
  if (!host_tables().known_classes.count(cls)) {
    object_error(nullptr, "freeobject of something that is no host object");
    return;  // kept rather than freed: it was never ours
  }
  if (cls->freefn) host_cast<void (*)(void *)>(cls->freefn)(obj);
  if (last_call.obj == obj) last_call = {};
  host_tables().builtin_objects.erase(obj);
  std::free(obj);
}

void *object_new_imp(vorn_symbol *ns, vorn_symbol *cls, void *p1, void *p2, void *p3,
                     void *p4, void *p5, void *p6, void *p7, void *p8) noexcept {
  if (!ns || !cls || !ns->s_name || !cls->s_name) return nullptr;
  vorn_class *c =
      host_boundary(nullptr, [&] { return builtin_class(ns->s_name, cls->s_name); });
  if (!c) return nullptr;
  void *const words[8] = {p1, p2, p3, p4, p5, p6, p7, p8};
  void *obj = c->builtin->create(c, words);
  if (!obj) return nullptr;
  if (!host_boundary(false,
                     [&] { return host_tables().builtin_objects.insert(obj).second; })) {
    // Not known as live, so it could not be called: give it back.
    host_cast<void (*)(void *)>(c->freefn)(obj);
    std::free(obj);
    return nullptr;
  }
  return obj;
}

void *object_method_imp(void *obj, vorn_symbol *meth, void *p1, void *p2, void *p3,
                        void *p4, void *p5, void *p6, void *p7, void *p8) noexcept {
  // The last call again: its object is still live (freeobject would have
  // said) and its method known.
  if (!obj || obj != last_call.obj || meth != last_call.meth)
    return first_method_call(obj, meth, p1, p2, p3, p4, p5, p6, p7, p8);
  void *const words[8] = {p1, p2, p3, p4, p5, p6, p7, p8};
  return last_call.fn(obj, words);
}

void object_error(void *obj, const char *format, ...) noexcept {
  const char *name = "vorn";
  if (obj) {
    const vorn_class *cls = static_cast<vorn_object *>(obj)->o_class;
    if (host_tables().known_classes.count(cls) && !cls->module.empty())
      name = cls->module.c_str();
  }
  va_list ap;
  va_start(ap, format);
  if (format)
    vorn_text_post(name, format, ap);
  else
    vorn_text_post_line(name, "", 0);
  va_end(ap);
}

void host_stop(const char *line) {
  vorn_write_all(STDERR_FILENO, line, std::strlen(line));
  // Not abort(): the engine exports one of its own, which the library's
  // references bind to and which ends in SIGSEGV. What the C library's does
  // instead: a handler may look first, then the default action ends the
  // process by SIGABRT.
  sigset_t abrt;
  sigemptyset(&abrt);
  sigaddset(&abrt, SIGABRT);
  pthread_sigmask(SIG_UNBLOCK, &abrt, nullptr);
  raise(SIGABRT);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGABRT, &dfl, nullptr);
  raise(SIGABRT);
  _exit(128 + SIGABRT);
}
