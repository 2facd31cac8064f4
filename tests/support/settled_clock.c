// SPDX-License-Identifier: MIT
/* Preloaded into the vorn of a test whose folders settle() has settled: the
 * host takes a folder's change time as a second old settled_ahead_ns
 * (vorn_run.h) sooner, so a walk after a count may replay what the count
 * read without the test waiting that second. Only tests can ask for it: the
 * host library takes no such setting from anywhere else. */
#include "vornhost.h"

__attribute__((constructor)) static void run_ahead(void) {
  vornhost_set_clock_ahead(SETTLED_AHEAD_NS);
}
