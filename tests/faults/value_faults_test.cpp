// SPDX-License-Identifier: MIT
// What a script may hand the module: a `this` of another kind, revoked
// proxies, frozen objects, typelist arrays whose getters throw or change the
// Folder, and lengths that lie. Nothing may crash or throw, no value of the
// script's may be half-taken, and count always agrees with the filter the
// object reports.
//
// A getter that throws while the module reads an element is the script's
// own exception, but the module raises none and takes what it can read: the
// element is skipped as one that cannot be fetched, the exception does not
// linger to surface somewhere else, and the rest of the array is taken.
#include <string>

#include "folder_properties.h"
#include "script_test.h"

namespace {

using vorn_test::script_case;

// walk/  a.txt  b.json  c.txt  sub/
template <typename row> class value_table : public vorn_test::script_table<row> {
 protected:
  void SetUp() override {
    this->tmp.write("walk/a.txt");
    this->tmp.write("walk/b.json");
    this->tmp.write("walk/c.txt");
    this->tmp.mkdir("walk/sub");
  }
};

// The walk's entries by type, and a check that count is what the filter the
// object reports lets through (at the start of a walk).
const char prelude[] = R"(
  var p = scriptArgs[0], f = new Folder(p);
  var codes = ["TEXT", "JSON", "TEXT", "fold"];
  function state(o) { return [o.count, o.index, o.end, JSON.stringify(o.typelist)].join(" "); }
  function agrees(o) {
    var types = o.typelist;
    var n = types.length ? codes.filter(function (c) { return types.includes(c); }).length : 4;
    return o.count === n && types.every(function (t) { return codes.includes(t) || t === "none"; });
  }
)";

// Something of another kind as `this`: every native and accessor does
// nothing and gives undefined, the typelist setter stores nothing, and
// neither a Folder of this global nor one of another changes.
struct stranger {
  const char *name;
  const char *value;  // script text
};

class strangers : public value_table<stranger> {};

TEST_P(strangers, as_this_do_nothing) {
  EXPECT_EQ(out(std::string(prelude) + R"(
    var g = newGlobal(), other = new g.Folder(p), revocable = Proxy.revocable(f, {});
    revocable.revoke();
    var proto = Folder.prototype, results = [], s = ()" +
                    GetParam().value + R"();
    for (var m of ["next", "reset", "close"]) results.push(proto[m].call(s));
    for (var key of [)" +
                    vorn_test::folder_property_list(true) +
                    R"(]) {
      var d = Object.getOwnPropertyDescriptor(proto, key);
      results.push(d.get.call(s));
      if (d.set) d.set.call(s, ["JSON"]);
    }
    other.next();
    print(results.every(function (v) { return v === undefined; }));
    print(state(f), "|", state(other), other.filename !== "");
  )",
                {tmp.at("walk")}),
            "true\n4 0 false [] | 4 1 false [] true\n");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(values, strangers, testing::Values(
    stranger{"date", "new Date(0)"},
    stranger{"map", "new Map()"},
    stranger{"typed_array", "new Uint8Array(4)"},
    stranger{"regexp", "/x/"},
    stranger{"plain_object", "{}"},
    stranger{"array", "[]"},
    stranger{"function", "function () {}"},
    stranger{"number", "5"},
    stranger{"string", "'s'"},
    stranger{"boolean", "true"},
    stranger{"null", "null"},
    stranger{"undefined", "undefined"},
    stranger{"object_made_from_a_folder", "Object.create(f)"},
    stranger{"proxy_of_a_folder", "new Proxy(f, {})"},
    stranger{"revoked_proxy_of_a_folder", "revocable.proxy"},
    stranger{"folder_of_another_global", "other"},
    stranger{"the_class", "Folder"},
    stranger{"the_prototype", "Folder.prototype"},
    stranger{"prototype_of_another_global", "g.Folder.prototype"}),
    vorn_test::case_name());
// clang-format on

class scripts : public value_table<script_case> {};

TEST_P(scripts, cannot_break_a_folder) {
  const script_case &c = GetParam();
  vorn_test::run_result r = run(std::string(prelude) + c.body, {tmp.at("walk")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, c.printed);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(values, scripts, testing::Values(
    script_case{"revoked_proxies_are_values_that_cannot_be_used", R"(
        var r = Proxy.revocable([], {});
        r.revoke();
        f.typelist = ["TEXT"];
        f.typelist = r.proxy;
        var g = new Folder(r.proxy);
        print(state(f), g.count, g.end, g.pathname);
      )",
       "4 0 false [] 0 true null\n"},
    script_case{"frozen_objects", R"(
        Object.freeze(f);
        f.typelist = Object.freeze(["TEXT"]);
        f.next();
        var before = [f.filetype, f.count, JSON.stringify(f.typelist)].join(" ");
        Object.freeze(Folder.prototype);
        f.typelist = ["JSON"];
        f.reset();
        f.next();
        print(before, f.filename, f.count, Object.isFrozen(f.typelist), Object.isFrozen(f));
      )",
       "TEXT 2 [\"TEXT\"] b.json 1 false true\n"},
    script_case{"an_element_getter_that_throws_is_skipped_once", R"(
        var reads = 0, a = ["TEXT", "x", "JSON"];
        Object.defineProperty(a, 1, { get() { ++reads; throw new Error("from the getter"); } });
        f.typelist = a;
        var caught = "none";
        try { throw new Error("later"); } catch (e) { caught = e.message; }
        print(state(f), reads, caught, agrees(f));
      )",
       "3 0 false [\"TEXT\",\"JSON\"] 1 later true\n"},
    script_case{"element_getters_that_close_or_refilter_the_folder", R"(
        var a = ["TEXT", "x"];
        Object.defineProperty(a, 1, { get() { f.close(); gc(); return "JSON"; } });
        f.typelist = a;
        var closed = state(f);
        var b = ["fold", "x"];
        Object.defineProperty(b, 1, { get() { f.typelist = ["TEXT"]; return "JSON"; } });
        f.reset();
        f.typelist = b;
        print(closed, "|", state(f), agrees(f));
      )",
       "0 0 true [\"TEXT\",\"JSON\"] | 2 0 false [\"fold\",\"JSON\"] true\n"},
    script_case{"lengths_that_lie", R"(
        var lies = [1e9, -1, NaN, 2 ** 32, 2 ** 53, "7", { valueOf() { throw new Error("length"); } }];
        var ok = [];
        for (var n of lies) {
          f.typelist = ["none"];
          f.typelist = new Proxy(["TEXT", "JSON"], {
            get(t, k) { return k === "length" ? n : t[k]; } });
          ok.push(agrees(f));
        }
        f.typelist = new Proxy(["TEXT"], { get() { throw new Error("trap"); } });
        ok.push(agrees(f));
        var big = [];
        big.length = 2 ** 32 - 1;
        big[0] = "TEXT";
        big[100] = "JSON";
        f.typelist = big;
        print(ok.join(), state(f));
      )",
       "true,true,true,true,true,true,true,true 2 0 false [\"TEXT\"]\n"}),
    vorn_test::case_name());
// clang-format on

}  // namespace
