#include <gtest/gtest.h>
#include <js/Initialization.h>

#include <cstdlib>

int main(int argc, char **argv) {
  // Dates are checked in UTC; the host reads the zone on its first date.
  setenv("TZ", "UTC", 1);
  if (!JS_Init()) return 2;
  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  JS_ShutDown();
  return rc;
}
