// SPDX-License-Identifier: MIT
// Which module files the host loads: loading one runs its code with the
// user's rights, so no other user may have put it there or be able to
// change it, now or between the check and the load. A module is loaded only
// when every folder and link on the way to it from the root, following its
// links, is one that only root or the user can change (vorn_trust.h: a
// sticky folder such as /tmp on the way too), and when the folder it is
// named in, the file it leads to and the folder that holds that file each
// belong to the user or to root and none is writable by group or others,
// sticky or not (others could add modules to a folder of modules). Then
// only root and the user can make the path name another file, and dlopen
// of that path loads what was checked. (Loading by the checked descriptor,
// /proc/self/fd/N, would add nothing to that, and would need /proc and give
// every message and stack of the module that name.)
#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "host_internal.h"
#include "vorn_trust.h"

namespace {

std::string folder_of(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes into `err` why `what` `path`, of stat `st`, makes `file` unsafe
// to load; 1 for the caller to return.
int say_refused(const char *file, const char *what, const std::string &path,
                const struct stat &st, char *err, size_t errlen) {
  if (st.st_uid != 0 && st.st_uid != geteuid())
    host_set_error(err, errlen,
                   "%s: refused: %s %s belongs to user %u, not to you or root", file,
                   what, path.c_str(), static_cast<unsigned>(st.st_uid));
  else
    host_set_error(err, errlen, "%s: refused: %s %s is writable by group or others", file,
                   what, path.c_str());
  return 1;
}

// Whether the walk to `path` for `file` went through trusted parts alone;
// false with the reason in `err` when it did not, or could not be made, the
// last part called `last` there when given. A path that is not there is left
// to dlopen, which says so: nothing on the way to where it would be can be
// changed by another user.
bool walked(const char *file, const std::string &path, const char *last, vorn_trusted &to,
            char *err, size_t errlen, bool &missing) {
  missing = false;
  errno = 0;
  if (vorn_open_trusted(path, false, to)) {
    close(to.fd);
    return true;
  }
  if (!to.refused.empty()) {
    const char *what = last && to.refused_last          ? last
                       : S_ISLNK(to.refused_st.st_mode) ? "the link"
                       : S_ISDIR(to.refused_st.st_mode) ? "the folder"
                                                        : "the file";
    say_refused(file, what, to.refused, to.refused_st, err, errlen);
  } else if (errno == ENOENT) {
    missing = true;
  } else {
    host_set_error(err, errlen, "%s: refused: the way to it cannot be checked: %s", file,
                   std::strerror(errno));
  }
  return false;
}

}  // namespace

int host_module_refused(const char *file, char *err, size_t errlen) {
  auto out_of_memory = [&] {
    host_set_error(err, errlen, "%s: out of memory", file);
    return 1;
  };
  return host_boundary(out_of_memory, [&] {
    vorn_trusted named_in, target;
    bool missing = false;
    if (!walked(file, folder_of(file), "its folder", named_in, err, errlen, missing))
      return missing ? 0 : 1;
    if (!vorn_unshared(named_in.st))
      return say_refused(file, "its folder", named_in.path, named_in.st, err, errlen);
    if (!walked(file, file, nullptr, target, err, errlen, missing))
      return missing ? 0 : 1;
    if (!vorn_unshared(target.st))
      return say_refused(file, "the file", target.path, target.st, err, errlen);
    if (!vorn_unshared(target.folder))
      return say_refused(file, "the folder of the file", folder_of(target.path),
                         target.folder, err, errlen);
    if (!S_ISREG(target.st.st_mode)) {
      host_set_error(err, errlen, "%s: refused: %s is not a regular file", file,
                     target.path.c_str());
      return 1;
    }
    return 0;
  });
}
