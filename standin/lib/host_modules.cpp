// SPDX-License-Identifier: MIT
// What the embedder calls: loading modules, which run their ext_main and
// describe their classes, sending messages to those classes, and closing
// the modules at the end.
#include "host_classes.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host_internal.h"

void host_set_error(char *err, size_t errlen, const char *format, ...) {
  if (!err || errlen == 0) return;
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(err, errlen, format, ap);
  va_end(ap);
}

namespace {

std::string module_name(const char *file) {
  std::string name = file;
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
    name.resize(name.size() - 3);
  return name;
}

}  // namespace

bool host_fail_loading(const char *reason) {
  host_state &s = host_tables();
  if (s.loading.empty()) return false;
  if (!s.load_failure[0])
    std::snprintf(s.load_failure, sizeof s.load_failure, "%s", reason);
  return true;
}

int vornhost_load_module(const char *file, char *err, size_t errlen) noexcept {
  if (!file || !*file) {
    host_set_error(err, errlen, "no module file given");
    return 1;
  }
  if (host_module_refused(file, err, errlen)) return 1;
  // A bare name is the working folder's file, as checked: dlopen would look
  // for it in the loader's folders instead.
  char here[4096];
  const char *path = file;
  if (!std::strchr(file, '/') &&
      std::snprintf(here, sizeof here, "./%s", file) < static_cast<int>(sizeof here))
    path = here;
  dlerror();
  void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char *why = dlerror();
    host_set_error(err, errlen, "%s", why ? why : file);
    return 1;
  }
  host_state &s = host_tables();
  if (std::find(s.modules.begin(), s.modules.end(), handle) != s.modules.end()) {
    dlclose(handle);  // loaded before: drop the extra reference only
    return 0;
  }
  void *entry = dlsym(handle, "ext_main");
  if (!entry) {
    host_set_error(err, errlen, "%s: no ext_main", file);
    dlclose(handle);
    return 1;
  }
  std::string name;
  bool kept = host_boundary(false, [&] {
    name = module_name(file);
    // Kept loaded until vornhost_unload_modules: its classes and handlers
    // live in it.
    s.modules.push_back(handle);
    return true;
  });
  if (!kept) {
    dlclose(handle);
    host_set_error(err, errlen, "%s: out of memory", file);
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
    host_set_error(err, errlen, "%s: %s", file, s.load_failure);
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

int vornhost_load_extensions(const char *dir, char *err, size_t errlen) noexcept {
  if (!dir) return 0;
  DIR *d = opendir(dir);
  if (!d) {
    if (errno == ENOENT) return 0;
    host_set_error(err, errlen, "%s: %s", dir, std::strerror(errno));
    return 1;
  }
  std::unique_ptr<DIR, int (*)(DIR *)> listing(d, closedir);
  auto out_of_memory = [&] {
    host_set_error(err, errlen, "%s: out of memory", dir);
    return 1;
  };
  return host_boundary(out_of_memory, [&] {
    std::vector<std::string> files = module_files(d, dir);
    listing.reset();
    host_state &s = host_tables();
    for (const std::string &f : files) {
      // A file name an earlier folder gave is that folder's module.
      if (!s.folder_modules.insert(module_name(f.c_str())).second) continue;
      if (int rc = vornhost_load_module(f.c_str(), err, errlen)) return rc;
    }
    return 0;
  });
}

void vornhost_unload_modules(void) noexcept {
  host_state &s = host_tables();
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
                        void *data, const char **module) noexcept {
  if (module) *module = nullptr;
  if (!name) return 0;
  vorn_symbol *sym = gensym(name);
  host_state &s = host_tables();
  int reached = 0;
  // By index: a handler may describe further classes while we go.
  for (size_t i = 0, n = s.classes.size(); i < n; ++i) {
    for (const auto &m : s.classes[i]->messages) {
      if (m.name != sym) continue;
      host_cast<void *(*)(void *, void *, void *)>(m.fn)(nullptr, word1, word2);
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

int vornhost_send(const char *name, void *word1, void *word2) noexcept {
  return vornhost_send_until(name, word1, word2, nullptr, nullptr, nullptr);
}
