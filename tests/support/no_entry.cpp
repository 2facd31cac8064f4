// SPDX-License-Identifier: MIT
// A library that loads but is no module: it has no ext_main.
#include "vornapi.h"

extern "C" VORN_EXPORT int not_ext_main(void) noexcept { return 0; }
