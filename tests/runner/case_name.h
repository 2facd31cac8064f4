// Tables of cases: each row has a `name`, which names its test.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace runner_test {

struct case_name {
  template <typename row>
  std::string operator()(const testing::TestParamInfo<row> &info) const {
    return info.param.name;
  }
};

}  // namespace runner_test
