// SPDX-License-Identifier: MIT
// The built-in property helper with a real engine context.
#include <gtest/gtest.h>
#include <jsapi.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "in_a_global.h"
#include "vorn_test.h"
#include "vornembed.h"
#include "vornhost.h"

namespace {

// clang-format off
const vorn_proprow props[] = {
  {"end",      1, 7}, {"filename", 2, 7}, {"typelist", 5, 5},
  {"count",    7, 7}, {"7",       11, 7}, {"end",     99, 7}, // the first row of a name counts
  {nullptr,    0, 0},
};
const vorn_proprow other_props[] = {{"end", 40, 7}, {"size", 41, 7}, {nullptr, 0, 0}};
// clang-format on

class prop_helper : public in_a_global {
 protected:
  void *make(const vorn_proprow *table) {
    return object_new_imp(gensym("nobox"), gensym("jsprophelper"), cx,
                          const_cast<vorn_proprow *>(table), nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr);
  }
  // The key the engine itself makes for the text (from a fresh string, not
  // from the helper's atom).
  uintptr_t key(const char *text) {
    JS::RootedString str(cx, JS_NewStringCopyZ(cx, text));
    JS::RootedId id(cx);
    EXPECT_TRUE(JS_StringToId(cx, str, &id));
    return id.get().asRawBits();
  }
  void *ask(void *helper, uintptr_t bits, int32_t *out, JSContext *with = nullptr) {
    return object_method_imp(helper, gensym("jsidtoint"), with ? with : cx,
                             reinterpret_cast<void *>(bits), out, nullptr, nullptr,
                             nullptr, nullptr, nullptr);
  }
};

template <typename row>
class prop_helper_table : public prop_helper, public testing::WithParamInterface<row> {};

struct known_case {
  const char *name;
  const char *text;
  int32_t tinyid;
};

class known_names : public prop_helper_table<known_case> {};

TEST_P(known_names, map_to_their_rows_small_id) {
  void *helper = make(props);
  ASSERT_NE(helper, nullptr);
  JS_GC(cx);  // the row names stay pinned: their keys do not change
  int32_t out = 0;
  EXPECT_EQ(ask(helper, key(GetParam().text), &out), nullptr);
  EXPECT_EQ(out, GetParam().tinyid);
  freeobject(helper);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(helper, known_names, testing::Values(
    known_case{"end", "end", 1},  // the first row of a name counts
    known_case{"filename", "filename", 2},
    known_case{"typelist", "typelist", 5},
    known_case{"count", "count", 7},
    known_case{"a_number", "7", 11}),
    vorn_test::case_name());
// clang-format on

// Keys that name no row, or are no name at all.
struct other_key {
  const char *name;
  const char *text;  // nullptr for the special keys below
  enum { text_key, index_8, symbol, zero_bits } kind;
};

class other_keys : public prop_helper_table<other_key> {};

TEST_P(other_keys, are_refused) {
  void *helper = make(props);
  ASSERT_NE(helper, nullptr);
  JS_GC(cx);
  JS::RootedId id(cx);
  uintptr_t bits = 0;
  switch (GetParam().kind) {
    case other_key::text_key:
      bits = key(GetParam().text);
      break;
    case other_key::index_8:
      ASSERT_TRUE(JS_IndexToId(cx, 8, &id));
      bits = id.get().asRawBits();
      break;
    case other_key::symbol:
      id = JS::GetWellKnownSymbolKey(cx, JS::SymbolCode::iterator);
      bits = id.get().asRawBits();
      break;
    case other_key::zero_bits:
      break;
  }
  int32_t out = -3;
  EXPECT_NE(ask(helper, bits, &out), nullptr);
  EXPECT_EQ(out, -3);
  freeobject(helper);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(helper, other_keys, testing::Values(
    other_key{"unknown", "nope", other_key::text_key},
    other_key{"another_case", "End", other_key::text_key},
    other_key{"a_prefix", "filenam", other_key::text_key},
    other_key{"empty", "", other_key::text_key},
    other_key{"index_of_no_row", nullptr, other_key::index_8},
    other_key{"symbol", nullptr, other_key::symbol},
    other_key{"zero_bits", nullptr, other_key::zero_bits}),
    vorn_test::case_name());
// clang-format on

TEST_F(prop_helper, an_index_key_is_the_key_of_the_row_of_that_number) {
  void *helper = make(props);
  ASSERT_NE(helper, nullptr);
  JS::RootedId seven(cx);
  ASSERT_TRUE(JS_IndexToId(cx, 7, &seven));
  int32_t out = 0;
  EXPECT_EQ(ask(helper, seven.get().asRawBits(), &out), nullptr);
  EXPECT_EQ(out, 11);
  freeobject(helper);
}

TEST_F(prop_helper, refuses_calls_it_cannot_answer) {
  void *helper = make(props);
  ASSERT_NE(helper, nullptr);
  int32_t out = -3;
  EXPECT_NE(ask(helper, key("end"), nullptr), nullptr);
  EXPECT_NE(object_method_imp(helper, gensym("jsidtoints"), cx, nullptr, &out, nullptr,
                              nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_NE(object_method_imp(helper, nullptr, cx, nullptr, &out, nullptr, nullptr,
                              nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(out, -3);
  freeobject(helper);
  EXPECT_NE(ask(helper, key("end"), &out), nullptr);  // gone: refused, not read
  EXPECT_EQ(out, -3);
}

TEST_F(prop_helper, each_answers_for_its_own_table) {
  void *first = make(props);
  void *second = make(other_props);
  void *empty_table = make(&props[6]);
  ASSERT_TRUE(first && second && empty_table);
  int32_t a = 0, b = 0;
  EXPECT_EQ(ask(first, key("end"), &a), nullptr);
  EXPECT_EQ(ask(second, key("end"), &b), nullptr);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 40);
  EXPECT_NE(ask(second, key("filename"), &b), nullptr);
  EXPECT_EQ(ask(second, key("size"), &b), nullptr);
  EXPECT_EQ(b, 41);
  EXPECT_NE(ask(empty_table, key("end"), &b), nullptr);
  freeobject(first);
  freeobject(second);
  freeobject(empty_table);

  // A table of many rows: every name finds its own row, and names beside
  // them none.
  std::vector<std::string> names;
  std::vector<vorn_proprow> many;
  for (int i = 0; i < 120; ++i) names.push_back("p" + std::to_string(i));
  for (int i = 0; i < 120; ++i)
    many.push_back({names[i].c_str(), static_cast<int8_t>(i), 7});
  many.push_back({nullptr, 0, 0});
  void *big = make(many.data());
  ASSERT_NE(big, nullptr);
  for (int i = 0; i < 120; ++i) {
    int32_t out = -1;
    EXPECT_EQ(ask(big, key(names[i].c_str()), &out), nullptr) << names[i];
    EXPECT_EQ(out, i);
    EXPECT_NE(ask(big, key(("q" + std::to_string(i)).c_str()), &out), nullptr);
  }
  freeobject(big);
}

// A context of its own on a thread of its own (one context per thread),
// the caller waiting; `fn(cx)` runs in its global's realm. The context goes
// as an embedder ends one: the host is told first.
template <typename F> void in_other_context(F fn) {
  std::thread([&] {
    JSContext *other = vorn::new_context();
    ASSERT_NE(other, nullptr);
    {
      JS::RootedObject g(other);
      ASSERT_TRUE(vorn::make_global(other, &g));
      JSAutoRealm realm(other, g);
      fn(other);
    }
    vorn::destroy_context(other);
  }).join();
}

uintptr_t key_in(JSContext *cx, const char *text) {
  JS::RootedString str(cx, JS_NewStringCopyZ(cx, text));
  JS::RootedId id(cx);
  EXPECT_TRUE(JS_StringToId(cx, str, &id));
  return id.get().asRawBits();
}

// Each context has its own runtime, so the same name has other key bits in
// each: the helper matches names in the context it is passed, whichever
// context made it, and forgets a context that ends (the next one often gets
// the same address, and its runtime other keys).
TEST_F(prop_helper, answers_for_every_context_by_name_in_that_context) {
  void *helper = make(props);
  ASSERT_NE(helper, nullptr);
  vorn_symbol *method = gensym("jsidtoint");
  auto tinyid = [&](JSContext *with, const char *name) {
    int32_t out = -1;
    void *rc = object_method_imp(helper, method, with,
                                 reinterpret_cast<void *>(key_in(with, name)), &out,
                                 nullptr, nullptr, nullptr, nullptr, nullptr);
    return rc ? -2 : out;
  };
  std::vector<std::vector<int32_t>> seen;
  for (int round = 0; round < 6; ++round) {
    in_other_context([&](JSContext *other) {
      JS_GC(other);
      seen.push_back({tinyid(other, "end"), tinyid(other, "count"), tinyid(other, "7"),
                      tinyid(other, "nope"), tinyid(other, "filename")});
    });
    EXPECT_EQ(tinyid(cx, "end"), 1);
    EXPECT_EQ(tinyid(cx, "nope"), -2);
  }
  for (const auto &got : seen) EXPECT_EQ(got, (std::vector<int32_t>{1, 7, 11, -2, 2}));

  // A helper made in another context keeps answering here after that
  // context has ended.
  void *made_there = nullptr;
  in_other_context([&](JSContext *other) {
    made_there = object_new_imp(gensym("nobox"), gensym("jsprophelper"), other,
                                const_cast<vorn_proprow *>(other_props), nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr);
  });
  ASSERT_NE(made_there, nullptr);
  int32_t out = -1;
  EXPECT_EQ(
      object_method_imp(made_there, method, cx, reinterpret_cast<void *>(key("size")),
                        &out, nullptr, nullptr, nullptr, nullptr, nullptr),
      nullptr);
  EXPECT_EQ(out, 41);
  freeobject(made_there);
  freeobject(helper);
}

}  // namespace
