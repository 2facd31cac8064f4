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

#include "faults.h"

namespace {

using faults::fault_script;

class value_faults : public fault_script {
 protected:
  void SetUp() override {
    tmp.write("walk/a.txt");
    tmp.write("walk/b.json");
    tmp.write("walk/c.txt");
    tmp.mkdir("walk/sub");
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

TEST_F(value_faults, scripts_cannot_break_a_folder) {
  const struct {
    const char *name;
    const char *body;
    const char *printed;
  } cases[] = {
      {"a this of another kind does nothing", R"(
        var g = newGlobal(), other = new g.Folder(p), r = Proxy.revocable(f, {});
        r.revoke();
        var strangers = [new Date(0), new Map(), new Uint8Array(4), /x/, Object.create(f),
                         new Proxy(f, {}), r.proxy, other, Folder, g.Folder.prototype];
        var results = [];
        for (var s of strangers) {
          for (var m of ["next", "reset", "close"]) results.push(Folder.prototype[m].call(s));
          for (var key of ["count", "typelist", "filename", "end", "moddate"])
            results.push(Object.getOwnPropertyDescriptor(Folder.prototype, key).get.call(s));
          Object.getOwnPropertyDescriptor(Folder.prototype, "typelist").set.call(s, ["JSON"]);
        }
        other.next();
        print(results.length, results.every(function (v) { return v === undefined; }));
        print(state(f), "|", state(other), other.filename !== "");
      )",
       "80 true\n4 0 false [] | 4 1 false [] true\n"},
      {"revoked proxies are values that cannot be used", R"(
        var r = Proxy.revocable([], {});
        r.revoke();
        f.typelist = ["TEXT"];
        f.typelist = r.proxy;
        var g = new Folder(r.proxy);
        print(state(f), g.count, g.end, g.pathname);
      )",
       "4 0 false [] 0 true null\n"},
      {"frozen objects", R"(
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
      {"an element getter that throws is skipped, once, and its exception goes", R"(
        var reads = 0, a = ["TEXT", "x", "JSON"];
        Object.defineProperty(a, 1, { get() { ++reads; throw new Error("from the getter"); } });
        f.typelist = a;
        var caught = "none";
        try { throw new Error("later"); } catch (e) { caught = e.message; }
        print(state(f), reads, caught, agrees(f));
      )",
       "3 0 false [\"TEXT\",\"JSON\"] 1 later true\n"},
      {"element getters that close or refilter the same Folder", R"(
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
      {"lengths that lie", R"(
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
       "true,true,true,true,true,true,true,true 2 0 false [\"TEXT\"]\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    vorn_test::run_result r = run(std::string(prelude) + c.body, {tmp.at("walk")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.printed);
  }
}

}  // namespace
