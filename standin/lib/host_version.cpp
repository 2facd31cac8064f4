// SPDX-License-Identifier: MIT
// The version of the interface this host gives, and the check modules make
// against it.
#include <cstdio>

#include "host_internal.h"

int32_t vorn_api_version(void) noexcept { return VORN_API_VERSION; }

short vorn_api_require(int32_t needed) noexcept {
  int32_t major = VORN_API_MAJOR(needed), minor = VORN_API_MINOR(needed);
  if (major == VORN_API_VERSION_MAJOR && minor <= VORN_API_VERSION_MINOR) return 0;
  char reason[96];
  std::snprintf(reason, sizeof reason, "needs VornAPI %d.%d; this host gives %d.%d",
                static_cast<int>(major), static_cast<int>(minor), VORN_API_VERSION_MAJOR,
                VORN_API_VERSION_MINOR);
  if (!host_fail_loading(reason)) object_error(nullptr, "%s", reason);
  return 1;
}
