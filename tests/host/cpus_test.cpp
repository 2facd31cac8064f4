// SPDX-License-Identifier: MIT
// The host's stat workers count the CPUs the process may use as the
// embedding's helper threads do, by the one reader of the cgroups.
#include <gtest/gtest.h>

#include <string>

#include "cgroups.h"
#include "host_prefetch.h"

namespace {

// Under a quota of one CPU's time, whatever the affinity mask: no worker,
// the walk's thread needs that CPU itself.
TEST(prefetch_sizing, cpus_as_the_embedding_counts_them) {
  std::string why_not;
  int threads = vorn_test::in_one_cpu_cgroup(
      [] { return static_cast<int>(stat_prefetch::walk_limits().threads); }, why_not);
  if (threads < 0) GTEST_SKIP() << why_not;
  EXPECT_EQ(threads, 0);
}

}  // namespace
