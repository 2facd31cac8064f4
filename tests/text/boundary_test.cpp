// SPDX-License-Identifier: MIT
// Where exceptions stop: the standard library's shortage of memory becomes
// the entry's own failure, and nothing else is taken for one.
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorn_boundary.h"

namespace {

int gives_minus_one() { return -1; }

// What runs out of memory on the way, and what does not: a body gives its
// value, and each way the standard library says it cannot have the memory
// gives the failure instead.
TEST(boundary, out_of_memory_gives_the_failure_and_nothing_else_does) {
  const std::function<int()> bodies[] = {
      [] { return 7; },
      []() -> int { throw std::bad_alloc(); },
      [] {  // an array too large to ask for
        std::vector<char> huge;
        huge.reserve(std::numeric_limits<size_t>::max());
        return 7;
      },
      [] {  // a text grown past its largest size
        std::string text;
        text.resize(text.max_size() + 1);
        return 7;
      },
  };
  const int expected[] = {7, -1, -1, -1};
  for (size_t i = 0; i < std::size(bodies); ++i)
    EXPECT_EQ(vorn_boundary(bodies[i], gives_minus_one), expected[i]) << "body " << i;

  bool failed = false;
  vorn_boundary([] { throw std::bad_array_new_length(); }, [&] { failed = true; });
  EXPECT_TRUE(failed) << "a body that gives nothing";
}

// Any other exception is a fault, not a shortage of memory: the process
// ends at the boundary instead of passing it off as one.
TEST(boundary, any_other_exception_ends_the_process) {
  EXPECT_DEATH(
      vorn_boundary([]() -> int { throw std::runtime_error("fault"); }, gives_minus_one),
      "terminate called");
}

}  // namespace
