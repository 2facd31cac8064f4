// Symbols, classes, objects, name spaces, error lines and module loading.
//
// Every table here is touched only by the thread that calls the host (one
// at a time: modules call it from the thread of their engine context); the
// host's own threads, a walk's stat workers (host_prefetch.h), never touch
// them, so nothing here is locked.
#include "host_internal.h"

#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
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

// Objects are made only through newobject, so the host keeps no creation or
// menu routine.
struct vorn_class {
  vorn_method freefn;
  int32_t size;
  std::string module;  // "" for classes the host describes itself
  struct message {
    vorn_symbol *name;
    vorn_method fn;
  };
  std::vector<message> messages;
  const host_builtin *builtin;  // null for the classes of modules
  // A built-in class's methods, by symbol: a call compares pointers only.
  std::vector<std::pair<vorn_symbol *, host_method_fn>> methods;
};

namespace {

// The tables live until the process ends; they are never destroyed so that
// modules may still call in while the process shuts down. No exception
// leaves the library: where a table cannot grow, the routine gives its
// documented failure.
struct host_state {
  std::unordered_map<std::string_view, vorn_symbol *> symbols;
  std::vector<std::unique_ptr<vorn_class>> classes;  // in description order
  std::unordered_set<const vorn_class *> known_classes;
  std::unordered_set<const void *> builtin_objects;  // live, with methods
  std::vector<void *> modules;                       // dlopen handles, in load order
  std::unordered_set<std::string> folder_modules;    // file names loaded from folders
  std::string loading;                               // module in ext_main
  vorn_class *describing =
      nullptr;                  // the class addmess adds to; null after a failed setup
  char load_failure[160] = "";  // why the module in ext_main fails to load
  host_state() {
    try {
      symbols.reserve(1024);
    } catch (const std::bad_alloc &) {
      // grows as it can
    }
  }
};

host_state &state() {
  static host_state *s = new (std::nothrow) host_state;
  if (!s) host_stop(host_out_of_memory);
  return *s;
}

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

template <typename F> F cast_method(vorn_method fn) {
  // Through the generic function type, which may be cast to any other.
  return reinterpret_cast<F>(reinterpret_cast<void (*)(void)>(fn));
}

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
  host_state &s = state();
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
  if (!obj || !meth || !state().builtin_objects.count(obj)) return host_refused();
  const auto &methods = static_cast<vorn_object *>(obj)->o_class->methods;
  auto found = std::find_if(methods.begin(), methods.end(),
                            [meth](const auto &m) { return m.first == meth; });
  if (found == methods.end()) return host_refused();
  last_call = {obj, meth, found->second};
  void *const words[8] = {p1, p2, p3, p4, p5, p6, p7, p8};
  return found->second(obj, words);
}

// The reason, cut short to the buffer; nothing allocated.
__attribute__((format(printf, 3, 4))) void set_error(char *err, size_t errlen,
                                                     const char *format, ...) {
  if (!err || errlen == 0) return;
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(err, errlen, format, ap);
  va_end(ap);
}

std::string module_name(const char *file) {
  std::string name = file;
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
    name.resize(name.size() - 3);
  return name;
}

// A class or message that could not be kept for want of memory: the
// module's loading fails.
void short_of_memory() {
  host_fail_loading("out of memory");
  object_error(nullptr, "out of memory");
}

}  // namespace

// ---- symbols ----------------------------------------------------------

vorn_symbol *gensym(const char *text) {
  if (!text) text = "";
  host_state &s = state();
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
  try {
    s.symbols.emplace(std::string_view(copy, key.size()), sym);
  } catch (const std::bad_alloc &) {
    host_stop(host_out_of_memory);
  }
  return sym;
}

// ---- classes and objects ----------------------------------------------

void setup(vorn_class **cls, vorn_method, vorn_method freefn, int32_t size, vorn_method,
           short, ...) {
  host_state &s = state();
  try {
    s.describing = add_class(freefn, size, s.loading, nullptr);
  } catch (const std::bad_alloc &) {
    s.describing = nullptr;
    short_of_memory();
  }
  if (cls) *cls = s.describing;
}

void addmess(vorn_method fn, const char *name, short, ...) {
  host_state &s = state();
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
  try {
    cls.messages.push_back({sym, fn});
  } catch (const std::bad_alloc &) {
    short_of_memory();
  }
}

void *host_alloc_object(vorn_class *cls) {
  auto *obj = static_cast<vorn_object *>(std::calloc(1, static_cast<size_t>(cls->size)));
  if (obj) obj->o_class = cls;
  return obj;
}

void *newobject(vorn_class *cls) {
  if (!cls || !state().known_classes.count(cls))
    host_stop("vorn: newobject of an unknown class\n");
  void *obj = host_alloc_object(cls);
  if (!obj) host_stop(host_out_of_memory);
  return obj;
}

void freeobject(void *obj) {
  if (!obj) return;
  vorn_class *cls = static_cast<vorn_object *>(obj)->o_class;
  if (!state().known_classes.count(cls)) {
    object_error(nullptr, "freeobject of something that is no host object");
    return;  // kept rather than freed: it was never ours
  }
  if (cls->freefn) cast_method<void (*)(void *)>(cls->freefn)(obj);
  if (last_call.obj == obj) last_call = {};
  state().builtin_objects.erase(obj);
  std::free(obj);
}

void *object_new_imp(vorn_symbol *ns, vorn_symbol *cls, void *p1, void *p2, void *p3,
                     void *p4, void *p5, void *p6, void *p7, void *p8) {
  if (!ns || !cls || !ns->s_name || !cls->s_name) return nullptr;
  vorn_class *c = nullptr;
  try {
    c = builtin_class(ns->s_name, cls->s_name);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  if (!c) return nullptr;
  void *const words[8] = {p1, p2, p3, p4, p5, p6, p7, p8};
  void *obj = c->builtin->create(c, words);
  if (!obj) return nullptr;
  try {
    state().builtin_objects.insert(obj);
  } catch (const std::bad_alloc &) {
    // Not known as live, so it could not be called: give it back.
    cast_method<void (*)(void *)>(c->freefn)(obj);
    std::free(obj);
    return nullptr;
  }
  return obj;
}

void *object_method_imp(void *obj, vorn_symbol *meth, void *p1, void *p2, void *p3,
                        void *p4, void *p5, void *p6, void *p7, void *p8) {
  // The last call again: its object is still live (freeobject would have
  // said) and its method known.
  if (!obj || obj != last_call.obj || meth != last_call.meth)
    return first_method_call(obj, meth, p1, p2, p3, p4, p5, p6, p7, p8);
  void *const words[8] = {p1, p2, p3, p4, p5, p6, p7, p8};
  return last_call.fn(obj, words);
}

void object_error(void *obj, const char *format, ...) {
  const char *name = "vorn";
  if (obj) {
    const vorn_class *cls = static_cast<vorn_object *>(obj)->o_class;
    if (state().known_classes.count(cls) && !cls->module.empty())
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

// ---- the embedder's side ----------------------------------------------

bool host_fail_loading(const char *reason) {
  host_state &s = state();
  if (s.loading.empty()) return false;
  if (!s.load_failure[0])
    std::snprintf(s.load_failure, sizeof s.load_failure, "%s", reason);
  return true;
}

int vornhost_load_module(const char *file, char *err, size_t errlen) {
  if (!file || !*file) {
    set_error(err, errlen, "no module file given");
    return 1;
  }
  if (host_module_refused(file, err, errlen)) return 1;
  dlerror();
  void *handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char *why = dlerror();
    set_error(err, errlen, "%s", why ? why : file);
    return 1;
  }
  host_state &s = state();
  if (std::find(s.modules.begin(), s.modules.end(), handle) != s.modules.end()) {
    dlclose(handle);  // loaded before: drop the extra reference only
    return 0;
  }
  void *entry = dlsym(handle, "ext_main");
  if (!entry) {
    set_error(err, errlen, "%s: no ext_main", file);
    dlclose(handle);
    return 1;
  }
  std::string name;
  try {
    name = module_name(file);
    // Kept loaded until vornhost_unload_modules: its classes and handlers
    // live in it.
    s.modules.push_back(handle);
  } catch (const std::bad_alloc &) {
    dlclose(handle);
    set_error(err, errlen, "%s: out of memory", file);
    return 1;
  }
  // Swapped, not copied: nothing to allocate.
  std::swap(s.loading, name);
  vorn_class *outer =
      std::exchange(s.describing, nullptr);  // messages go to its own classes
  s.load_failure[0] = '\0';
  reinterpret_cast<void (*)(void)>(entry)();
  std::swap(s.loading, name);
  s.describing = outer;
  if (s.load_failure[0]) {
    set_error(err, errlen, "%s: %s", file, s.load_failure);
    return 1;
  }
  return 0;
}

namespace {

// The "*.so" regular files of the open folder `d`, sorted.
std::vector<std::string> module_files(DIR *d, const char *dir) {
  std::vector<std::string> files;
  while (dirent *e = readdir(d)) {
    size_t len = std::strlen(e->d_name);
    if (len <= 3 || std::strcmp(e->d_name + len - 3, ".so") != 0) continue;
    std::string path = std::string(dir) + "/" + e->d_name;
    struct stat st;
    if (e->d_type == DT_REG || (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)))
      files.push_back(std::move(path));
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int vornhost_load_extensions(const char *dir, char *err, size_t errlen) {
  if (!dir) return 0;
  DIR *d = opendir(dir);
  if (!d) {
    if (errno == ENOENT) return 0;
    set_error(err, errlen, "%s: %s", dir, std::strerror(errno));
    return 1;
  }
  try {
    std::vector<std::string> files = module_files(d, dir);
    closedir(d);
    d = nullptr;
    host_state &s = state();
    for (const std::string &f : files) {
      // A file name an earlier folder gave is that folder's module.
      if (!s.folder_modules.insert(module_name(f.c_str())).second) continue;
      if (int rc = vornhost_load_module(f.c_str(), err, errlen)) return rc;
    }
  } catch (const std::bad_alloc &) {
    if (d) closedir(d);
    set_error(err, errlen, "%s: out of memory", dir);
    return 1;
  }
  return 0;
}

void vornhost_unload_modules(void) {
  host_state &s = state();
  // What the modules' classes hold points into them: forgotten first, so
  // nothing of theirs is called from here on.
  for (auto &cls : s.classes) {
    if (cls->module.empty()) continue;
    cls->freefn = nullptr;
    cls->messages.clear();
  }
  // The newest first, as the process's exit would have run them.
  for (; !s.modules.empty(); s.modules.pop_back()) dlclose(s.modules.back());
}

int vornhost_send_until(const char *name, void *word1, void *word2, int (*stop)(void *),
                        void *data, const char **module) {
  if (module) *module = nullptr;
  if (!name) return 0;
  vorn_symbol *sym = gensym(name);
  host_state &s = state();
  int reached = 0;
  // By index: a handler may describe further classes while we go.
  for (size_t i = 0, n = s.classes.size(); i < n; ++i) {
    for (const auto &m : s.classes[i]->messages) {
      if (m.name != sym) continue;
      cast_method<void *(*)(void *, void *, void *)>(m.fn)(nullptr, word1, word2);
      ++reached;
      if (stop && stop(data)) {
        if (module) *module = s.classes[i]->module.c_str();
        return reached;
      }
      break;
    }
  }
  return reached;
}

int vornhost_send(const char *name, void *word1, void *word2) {
  return vornhost_send_until(name, word1, word2, nullptr, nullptr, nullptr);
}
