// SPDX-License-Identifier: MIT
// What a script can count on: typelist assignments restart the walk over
// the whole folder, and Folders name their class.
#include <string>

#include "folder_properties.h"
#include "folder_test.h"

namespace {

using folder_test::script_case;

// walk/ holds a.txt b.json noext sub: two entries pass ["TEXT", "fold"].
// Wherever the walk stands (in the middle, at the end, by next() or by
// iteration), an assignment counts the whole folder and starts over with end
// false, index going on; a closed folder takes the filter and counts nothing
// until reset().
class typelist_assignment : public folder_test::walk_table {};

TEST_P(typelist_assignment, counts_the_whole_folder_and_starts_over) {
  EXPECT_EQ(out(std::string(R"(
    var f = new Folder(scriptArgs[0]);
    function walk() {
      var n = 0;
      for (f.next(); !f.end; f.next()) ++n;
      return n;
    }
    function show() { return [f.count, f.end, f.index].join(" "); }
    function names() { return [...f].sort().join(" "); }
  )") + GetParam().body,
                {path}),
            GetParam().printed);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(contract, typelist_assignment, testing::Values(
    script_case{"in_mid_walk_the_count_is_what_the_walk_then_delivers",
       "f.next(); var first = f.filename; f.next(); f.next(); f.typelist = []; print(show());"
       "f.next(); print(f.filename === first, show());"
       "f.typelist = ['TEXT', 'fold']; print(show(), walk(), f.index);",
       "4 false 3\ntrue 4 false 4\n2 false 4 2 6\n"},
    script_case{"after_the_end_the_same_loop_walks_again",
       "f.next(); var first = f.filename; walk(); f.typelist = []; print(show());"
       "f.next(); print(f.filename === first, show()); f.reset(); print(show());"
       "walk(); f.typelist = ['TEXT']; print(show(), walk(), f.index);"
       "f.typelist = []; print([...f].length, show()); f.reset(); print(names(), f.index);",
       "4 false 4\ntrue 4 false 5\n4 false 5\n1 false 9 1 10\n4 4 true 14\n"
       "a.txt b.json noext sub 18\n"},
    script_case{"clearing_the_filter_after_the_end",
       "f.typelist = ['JSON']; walk(); f.typelist = null; print(f.count, f.end, walk());",
       "4 false 4\n"},
    script_case{"reset_after_the_assignment_sees_the_same",
       "f.next(); f.typelist = ['fold']; f.reset(); print(f.count, f.end, walk(), f.index);",
       "1 false 1 2\n"},
    script_case{"a_closed_walk_stays_closed_counting_nothing",
       "var none = new Folder(); none.typelist = ['TEXT'];"
       "f.close(); print(show()); f.next(); print(show(), JSON.stringify(f.filename));"
       "f.typelist = ['TEXT'];"
       "print(show(), JSON.stringify(f.typelist), JSON.stringify(none.typelist), none.count);"
       "f.close(); f.reset(); print(show(), walk());"
       "f.close(); f.typelist = []; print(show()); f.reset(); print(show(), walk());",
       "4 true 0\n4 true 0 \"\"\n0 true 0 [\"TEXT\"] [\"TEXT\"] 0\n1 false 0 1\n"
       "0 true 1\n4 false 1 4\n"}),
    vorn_test::case_name());
// clang-format on

using walk = folder_test::walk_folder;

TEST_F(walk, folders_are_named_by_their_class) {
  EXPECT_EQ(out(R"(
    var f = new Folder(scriptArgs[0]);
    print(String(f), Object.prototype.toString.call(Folder.prototype), String(new Folder()));
    var d = Object.getOwnPropertyDescriptor(Folder.prototype, Symbol.toStringTag);
    print(d.value, d.writable, d.enumerable);
    Folder.prototype[Symbol.toStringTag] = "Other";
    print(String(f), Object.keys(Folder.prototype).length);
  )",
                {path}),
            "[object Folder] [object Folder] [object Folder]\n"
            "Folder false false\n"
            "[object Folder] " +
                std::to_string(vorn_test::folder_properties().size()) + "\n");
}

}  // namespace
