// SPDX-License-Identifier: MIT
// A fixture for the host tests that need the engine: a context of the test's
// thread, a global made as vorn makes it, and its realm entered.
#pragma once

#include <gtest/gtest.h>
#include <jsapi.h>

#include "vornembed.h"

class in_a_global : public testing::Test {
 protected:
  void SetUp() override {
    cx = vorn::new_context();
    ASSERT_NE(cx, nullptr);
    global.emplace(cx);
    ASSERT_TRUE(vorn::make_global(cx, &*global));
    realm.emplace(cx, *global);
  }
  void TearDown() override {
    realm.reset();
    global.reset();
    vorn::destroy_context(cx);
  }

  JSContext *cx = nullptr;
  mozilla::Maybe<JS::RootedObject> global;
  mozilla::Maybe<JSAutoRealm> realm;
};
