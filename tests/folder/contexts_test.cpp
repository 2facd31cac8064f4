// SPDX-License-Identifier: MIT
// Folders in two engine contexts: evalInContext runs code in a second
// context (its own runtime, on a thread of its own, the caller waiting),
// whose "jsextension" makes the host's newest helper. Every Folder, of
// either context and made before or after, reads and assigns its
// properties; the first context goes on working once the second has ended.
#include <string>

#include "folder_test.h"

namespace {

using folder_test::script_case;

class two_contexts : public folder_test::walk_table {};

TEST_P(two_contexts, every_folder_reads_and_assigns_its_properties) {
  EXPECT_EQ(out(std::string(R"js(
    // What a Folder over walk/ (a.txt b.json noext sub) reads after next(),
    // and after assigning a filter; then the types of all four, which each
    // context (and global) reads as its own strings.
    var probe = "function probe(f) {" +
      "  f.next();" +
      "  var r = [f.count, f.end, /^(a.txt|b.json|noext|sub)$/.test(f.filename)];" +
      "  f.typelist = ['JSON'];" +
      "  f.next();" +
      "  var all = new Folder(f.pathname), types = [];" +
      "  for (all.next(); !all.end; all.next()) types.push(all.filetype);" +
      "  return r.concat(f.typelist, f.count, f.end, f.filename, f.filetype, f.index," +
      "                  types.sort().join(',')).join(' ');" +
      "}";
    eval(probe);
    var p = scriptArgs[0], inside = probe + "; probe(new Folder(" + JSON.stringify(p) + "))";
  )js") + GetParam().body,
                {path}),
            GetParam().printed);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(contexts, two_contexts, testing::Values(
    script_case{"in_the_second_context",
       "print(evalInContext(inside));",
       "4 false true JSON 1 false b.json JSON 2 ,JSON,TEXT,fold\n"},
    script_case{"made_in_the_first_before_the_second",
       "var f = new Folder(p); evalInContext('1'); print(probe(f));",
       "4 false true JSON 1 false b.json JSON 2 ,JSON,TEXT,fold\n"},
    script_case{"made_in_the_first_after_the_second_ended",
       "evalInContext(inside); print(probe(new Folder(p)));",
       "4 false true JSON 1 false b.json JSON 2 ,JSON,TEXT,fold\n"},
    script_case{"first_second_first_again",
       "var f = new Folder(p); f.next(); print(evalInContext(inside));"
       "print(f.count, f.end, f.index); f.typelist = ['fold']; f.next();"
       "print(f.typelist, f.count, f.filename, f.end);",
       "4 false true JSON 1 false b.json JSON 2 ,JSON,TEXT,fold\n4 false 1\nfold 1 sub false\n"},
    script_case{"two_second_contexts_in_turn",
       "print(evalInContext(inside), evalInContext(inside)); print(probe(new Folder(p)));",
       "4 false true JSON 1 false b.json JSON 2 ,JSON,TEXT,fold 4 false true JSON 1 false b.json JSON 2 ,JSON,TEXT,fold\n"
       "4 false true JSON 1 false b.json JSON 2 ,JSON,TEXT,fold\n"},
    script_case{"a_new_global_of_the_first_after_the_second",
       "evalInContext(inside); var g = newGlobal(); print(g.eval(inside));",
       "4 false true JSON 1 false b.json JSON 2 ,JSON,TEXT,fold\n"}),
    vorn_test::case_name());
// clang-format on

// Walks of a large folder whose dates are read, in both contexts at once:
// each starts stat workers from its own thread, while the other's are
// still there.
TEST_F(two_contexts, each_walk_gets_its_dates_made_ahead) {
  for (int i = 0; i < 2000; ++i) tmp.write("many/f" + std::to_string(i) + ".txt", "x");
  EXPECT_EQ(out(R"js(
    var dated = "function dated(f, most) {" +
      "  var n = 0;" +
      "  while (n < most && (f.next(), !f.end)) if (f.modtime > 0 && f.filesize == 1) ++n;" +
      "  return n;" +
      "}";
    eval(dated);
    var f = new Folder(scriptArgs[0]);
    var first = dated(f, 500);
    var second = evalInContext(dated + "; dated(new Folder(" + JSON.stringify(scriptArgs[0]) +
                               "), 1e9)");
    print(first, second, first + dated(f, 1e9));
  )js",
                {tmp.at("many")}),
            "500 2000 2000\n");
}

}  // namespace
