// SPDX-License-Identifier: MIT
// Shared between the host library's sources; not installed, not for modules.
#pragma once

// The API is the library's only exported surface: everything declared in
// the public headers gets default visibility, the rest stays hidden.
#pragma GCC visibility push(default)
#include "vornhost.h"
#pragma GCC visibility pop

#include <cerrno>
#include <cstdint>
#include <type_traits>

#include "vorn_boundary.h"

// A routine of a built-in class, called with the object and eight words.
typedef void *(*host_method_fn)(void *obj, void *const words[8]);
// A built-in class's creation routine; null when it cannot make the object.
typedef void *(*host_create_fn)(vorn_class *cls, void *const words[8]);

struct host_method_row {
  const char *name;
  host_method_fn fn;
};

struct host_builtin {
  const char *ns;
  const char *name;
  int32_t size;
  host_create_fn create;
  vorn_method freefn;
  const host_method_row *methods;  // ends with a null name
};

// The "nobox" class that maps engine property ids to small ids.
extern const host_builtin host_prophelper;

// A new object of `cls`, zeroed but for its header; null when memory runs
// out (newobject stops the host instead).
void *host_alloc_object(vorn_class *cls);

// Writes `line` (a fixed text, so nothing is allocated) to stderr and ends
// the process by SIGABRT: for what the host cannot go on without.
[[noreturn]] void host_stop(const char *line);
inline constexpr char host_out_of_memory[] = "vorn: out of memory\n";

// Fails the loading of the module whose ext_main is running, for
// `reason` (the first reason given is kept); false, doing nothing, when no
// module is being loaded.
bool host_fail_loading(const char *reason);

// Writes the reason into `err` (of `errlen` bytes, which may be null or 0),
// cut short to it; nothing allocated.
__attribute__((format(printf, 3, 4))) void host_set_error(char *err, size_t errlen,
                                                          const char *format, ...);

// Nonzero, with the reason in `err`, when the module file `file` must not
// be loaded because a user other than the one the process runs as (or
// root) owns it or could change it.
int host_module_refused(const char *file, char *err, size_t errlen);

// Runs the body of a routine of the C interface (vornapi.h, vornhost.h),
// all of which are noexcept: when memory runs out it gives the routine's
// documented failure with errno ENOMEM. `failed` is that failure's value,
// or a function that does what the routine documents for it (says so in
// the caller's buffer, fails the module's loading) and gives it.
template <typename Failed, typename Body>
auto host_boundary(Failed &&failed, Body &&body) noexcept -> decltype(body()) {
  return vorn_boundary(body, [&]() -> decltype(body()) {
    if constexpr (!std::is_invocable_v<Failed>) {
      errno = ENOMEM;
      return failed;
    } else if constexpr (std::is_void_v<decltype(body())>) {
      failed();
      errno = ENOMEM;
    } else {
      auto result = failed();
      errno = ENOMEM;
      return result;
    }
  });
}

// Result of a method call that did nothing.
inline void *host_refused() { return reinterpret_cast<void *>(intptr_t{1}); }
