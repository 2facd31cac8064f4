// A test-only shared library that loads but has no ext_main.
#include "vornapi.h"

extern "C" VORN_EXPORT int not_an_entry(void) { return 1; }
