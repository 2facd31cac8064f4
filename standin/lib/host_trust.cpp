// Which module files the host loads: loading one runs its code with the
// user's rights, so no other user may have put it there or be able to
// change it. A module is loaded only when the file, the folder it lies in,
// and (for a symbolic link) the file the link leads to and that file's
// folder each belong to the user the process runs as or to root, and none
// is writable by group or others. With the folders closed to others, what
// was checked is what dlopen then opens.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "host_internal.h"

namespace {

// Writes why `st`, of `what` `path`, is unsafe to load from into `err`;
// false when it is safe.
bool unsafe(const struct stat &st, const char *file, const char *what,
            const std::string &path, char *err, size_t errlen) {
  bool foreign = st.st_uid != geteuid() && st.st_uid != 0;
  if (!foreign && !(st.st_mode & (S_IWGRP | S_IWOTH))) return false;
  if (!err || !errlen) return true;
  if (foreign)
    std::snprintf(err, errlen,
                  "%s: refused: %s %s belongs to user %u, not to you or root", file, what,
                  path.c_str(), static_cast<unsigned>(st.st_uid));
  else
    std::snprintf(err, errlen, "%s: refused: %s %s is writable by group or others", file,
                  what, path.c_str());
  return true;
}

std::string folder_of(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int host_module_refused(const char *file, char *err, size_t errlen) {
  auto out_of_memory = [&] {
    if (err && errlen) std::snprintf(err, errlen, "%s: out of memory", file);
    return 1;
  };
  return host_boundary(out_of_memory, [&] {
    // A file that is not there is left to dlopen, which says so.
    std::unique_ptr<char, decltype(&std::free)> real(realpath(file, nullptr), &std::free);
    if (!real) return 0;
    const std::string target = real.get();
    struct place {
      const char *what;
      std::string path;
    };
    const place places[] = {
        {"its folder", folder_of(file)},
        {"the file", target},
        {"the folder of the file", folder_of(target)},
    };
    for (const place &p : places) {
      struct stat st;
      if (stat(p.path.c_str(), &st) == 0 && unsafe(st, file, p.what, p.path, err, errlen))
        return 1;
    }
    return 0;
  });
}
