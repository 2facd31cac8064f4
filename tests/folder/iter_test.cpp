// SPDX-License-Identifier: MIT
// for (const name of folder): the rest of the walk, one filename at a time,
// on the same walk that next() advances.
#include <string>

#include "folder_properties.h"
#include "folder_test.h"

namespace {

using folder_test::script_case;
using iteration = folder_test::walk_folder;

// Each name is the entry next() just delivered, decoded as filename is.
TEST_F(iteration, for_of_yields_each_matching_filename_as_next_delivers_it) {
  file("walk/c.txt");
  file("walk/\xc3\xa9.txt");
  file("walk/\xff.txt");
  EXPECT_EQ(out(R"(
    var f = new Folder(scriptArgs[0]);
    f.typelist = ["TEXT"];
    var names = [], steps = [];
    for (const name of f) {
      names.push(name.replace(/[^ -~]/g, function (c) {
        return "U+" + c.charCodeAt(0).toString(16);
      }));
      steps.push(name === f.filename && f.filetype === "TEXT" && !f.end ? f.index : -1);
    }
    print(names.sort().join(" "));
    print(steps.join(), f.end, f.count);
  )",
                {path}),
            "U+dcff.txt U+e9.txt a.txt c.txt\n"
            "1,2,3,4 true 4\n");
}

// Where the walk stands is where iteration starts and stops; after it ran
// out, iterating asks again as next() does, and end still reads true.
class where_the_walk_stands : public folder_test::walk_table {};

TEST_P(where_the_walk_stands, iteration_goes_on) {
  EXPECT_EQ(out(std::string(R"(
    var f = new Folder(scriptArgs[0]), taken = [];
    function names(list) { return list.sort().join(" "); }
    function take() { f.next(); taken.push(f.filename); }
  )") + GetParam().body,
                {path}),
            GetParam().printed);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(iteration, where_the_walk_stands, testing::Values(
    script_case{"spread_walks_it_all_and_again_gets_nothing",
       "print(names([...f]), f.index, f.end); print([...f].length, Array.from(f).length, f.index);",
       "a.txt b.json noext sub 4 true\n0 0 4\n"},
    script_case{"after_two_next_calls_only_the_rest",
       "take(); take(); var rest = [...f];"
       "print(rest.length, names(taken.concat(rest)), f.index);",
       "2 a.txt b.json noext sub 4\n"},
    script_case{"break_leaves_the_walk_open_where_it_stands",
       "for (const n of f) { taken.push(n); break; }"
       "print(f.filename === taken[0], f.index, f.end);"
       "take(); for (const n of f) taken.push(n); print(names(taken), f.index);",
       "true 1 false\na.txt b.json noext sub 4\n"},
    script_case{"close_in_mid_loop_ends_it",
       "for (const n of f) { taken.push(n); f.close(); } print(taken.length, f.index, f.end);",
       "1 1 true\n"},
    script_case{"a_closed_folder_and_one_with_none_yield_nothing",
       "f.close(); print([...f].length, f.index);"
       "print([...new Folder()].length, [...new Folder(scriptArgs[0] + '/nope')].length);",
       "0 0\n0 0\n"},
    script_case{"two_iterators_share_the_one_walk",
       "var a = f[Symbol.iterator](), b = f[Symbol.iterator]();"
       "taken.push(a.next().value, b.next().value, ...a); print(names(taken), [...b].length);",
       "a.txt b.json noext sub 0\n"},
    script_case{"a_subclass_iterates_too",
       "class Sub extends Folder {} print(names([...new Sub(scriptArgs[0])]));",
       "a.txt b.json noext sub\n"}),
    vorn_test::case_name());
// clang-format on

// The iterator is one as the language's own are, in every global, and
// Folder keeps all it had.
TEST_F(iteration, the_iterator_behaves_as_built_in_iterators_do) {
  EXPECT_EQ(out(R"js(
    var f = new Folder(scriptArgs[0]), it = f[Symbol.iterator]();
    var base = Object.getPrototypeOf(Object.getPrototypeOf([][Symbol.iterator]()));
    print(it[Symbol.iterator]() === it, Object.getPrototypeOf(Object.getPrototypeOf(it)) === base,
          Object.prototype.toString.call(it), Object.keys(it).length);
    var r = it.next();
    print(Object.keys(r), typeof r.value, r.done);
    while (!r.done) r = it.next();
    print(Object.keys(r), r.value, r.done);
    print(Object.keys(Folder.prototype));
    print(Object.getOwnPropertyNames(Folder.prototype).filter(function (k) {
      return typeof Folder.prototype[k] === "function";
    }), Object.getOwnPropertyDescriptor(Folder.prototype, Symbol.iterator).enumerable);
    var g = newGlobal();
    print(g.eval("var h = new Folder(" + JSON.stringify(scriptArgs[0]) + "); [...h].length + ' ' + " +
                 "(Object.getPrototypeOf(Object.getPrototypeOf(h[Symbol.iterator]())) === " +
                 "Object.getPrototypeOf(Object.getPrototypeOf([][Symbol.iterator]())))"),
          [...new g.Folder(scriptArgs[0])].length);
  )js",
                {path}),
            "true true [object Folder Iterator] 0\n"
            "value,done string false\n"
            "value,done undefined true\n" +
                vorn_test::folder_property_list() +
                "\n"
                "constructor,next,close,reset false\n"
                "4 true 4\n");
}

// Like the other natives: anything but a Folder gives an iterator over
// nothing, and next() on anything but an iterator reports done; nothing is
// raised.
TEST_F(iteration, a_this_that_is_not_a_folder_yields_nothing) {
  EXPECT_EQ(out(R"(
    var iterator = Folder.prototype[Symbol.iterator];
    var next = Object.getPrototypeOf(new Folder(scriptArgs[0])[Symbol.iterator]()).next;
    var others = [{}, 5, "text", undefined, null, [], new Date(), Folder.prototype,
                  Object.create(Folder.prototype), iterator, [][Symbol.iterator]()];
    print(others.map(function (x) {
      var r = next.call(x);
      return [...iterator.call(x)].length + (r.done === true && r.value === undefined ? "d" : "?");
    }).join(" "));
    print([...Folder.prototype].length, [...Object.create(Folder.prototype)].length);
  )",
                {path}),
            "0d 0d 0d 0d 0d 0d 0d 0d 0d 0d 0d\n"
            "0 0\n");
}

// An iterator holds its Folder: collecting keeps the folder open (counted
// among the process's open files) and the walk whole. The Folder dropped
// has delivered an entry: the host keeps no walk that delivered names for
// later.
TEST_F(iteration, the_iterator_keeps_its_folder_alive) {
  EXPECT_EQ(out(R"(
    function open_files() {
      var fd = new Folder("/proc/self/fd");
      fd.close();
      return fd.count;
    }
    var before = open_files();
    var it = new Folder(scriptArgs[0])[Symbol.iterator](), dropped = new Folder(scriptArgs[0]);
    dropped.next();
    dropped = null;
    var made = open_files() - before;
    gc();
    var collected = open_files() - before;
    var names = [];
    for (var r = it.next(); !r.done; r = it.next()) names.push(r.value);
    it = null;
    gc();
    print(made, collected, names.sort().join(" "), open_files() - before);
  )",
                {path}),
            "2 1 a.txt b.json noext sub 0\n");
}

}  // namespace
