// Preloaded into vorn for a test: path_openfolder fails on the calls that
// FOLDER_OPEN_FAULTS lists for folders named "flaky", as "CALL:ERRNO,..."
// (calls counted from 1 over those folders), and works as the host's
// otherwise.
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "vornapi.h"

namespace {

// The errno that call `n` fails with; 0 when it does not fail.
int planned_fault(int n) {
  const char *plan = getenv("FOLDER_OPEN_FAULTS");
  while (plan && *plan) {
    char *end = nullptr;
    long call = strtol(plan, &end, 10);
    if (*end != ':') return 0;
    long err = strtol(end + 1, &end, 10);
    if (call == n) return static_cast<int>(err);
    plan = *end == ',' ? end + 1 : nullptr;
  }
  return 0;
}

bool is_flaky(short id) {
  char buf[VORN_PATH_MAX];
  if (path_topathname(id, "", buf)) return false;
  size_t n = strlen(buf);
  return n >= 6 && strcmp(buf + n - 6, "/flaky") == 0;
}

}  // namespace

extern "C" VORN_EXPORT vorn_folder *path_openfolder(short id) {
  using open_fn = vorn_folder *(*)(short);
  static open_fn real = reinterpret_cast<open_fn>(dlsym(RTLD_NEXT, "path_openfolder"));
  static int calls = 0;
  if (is_flaky(id)) {
    int err = planned_fault(++calls);
    if (err) {
      errno = err;
      return nullptr;
    }
  }
  return real(id);
}
