#include <gtest/gtest.h>
#include <js/Initialization.h>

#include <cstdlib>

int main(int argc, char **argv) {
  // Dates are checked in UTC; the host reads the zone on its first date.
  setenv("TZ", "UTC", 1);
  // Death tests start afresh rather than fork a process with engine threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (!JS_Init()) return 2;
  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  JS_ShutDown();
  return rc;
}
