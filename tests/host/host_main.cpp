// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdlib>

#include "vornembed.h"

int main(int argc, char **argv) {
  // Dates are checked in UTC; the host reads the zone on its first date.
  setenv("TZ", "UTC", 1);
  if (!vorn::init_engine()) return 2;
  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  vorn::shut_down_engine();
  return rc;
}
