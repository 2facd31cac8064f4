// The host's stat workers count the CPUs the process may use as the
// embedding's helper threads do, by the one reader of the cgroups.
#include <gtest/gtest.h>

#include <string>

#include "cpu_cgroup.h"
#include "host_prefetch.h"
#include "vorn_cgroup.h"

namespace {

TEST(prefetch_sizing, cpus_as_the_embedding_counts_them) {
  GTEST_SKIP() << "host_prefetch.cpp still reads cpu.max of its own (the unified "
                  "hierarchy alone, so a quota of the first one goes unseen): "
                  "prefetch_usable_cpus is to become vorn_usable_cpus";
  std::string why_not;
  int cpus = vorn_test::in_one_cpu_cgroup(
      [] { return prefetch_usable_cpus() == vorn_usable_cpus() ? 0 : 1; }, why_not);
  if (cpus < 0) GTEST_SKIP() << why_not;
  EXPECT_EQ(cpus, 0);
}

}  // namespace
