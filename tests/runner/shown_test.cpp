// SPDX-License-Identifier: MIT
// Values as people read them, as console.log (and the REPL, through the
// same code) shows them: in source form, under their class names, Map and
// Set with their entries, cycles marked, big things cut short, no getter
// and no proxy trap run; console's format directives and its streams.
#include <gtest/gtest.h>

#include "runner_test.h"
#include "vorn_run.h"

namespace {

using vorn_test::run_result;
using vorn_test::temp_dir;

// One row of the tables below. The texts are std::string rather than const char * because
// too_wide_for_a_line joins its expected output from pieces such as std::string(30, 'x').
struct shown_case {
  // GoogleTest takes only letters, digits and underscores in the name of a parameterized case and
  // refuses duplicates within one instantiation, so a new row needs a name that keeps to both.
  const char *name;
  // Spacing can matter here: what_an_error_holds_under_its_stack expects columns in this text.
  // There "console.log(" is 12 characters and "Object.assign(" 14, so the first `new` stands at
  // column 27 and its stack line reads @-e:1:27. Putting anything before it shifts all three
  // positions.
  std::string code;  // run with -e in the test folder, which holds a, b and c
  // Holds the newline that ends each console.log call, so a row with two calls, such as the folder
  // one, expects two.
  std::string out;   // exact, "<dir>" standing for the folder
};

// Has no state of its own: it only carries the row. Both the "values" and the "format" tables feed
// it, so a change to the test body touches both.
class shown_test : public testing::TestWithParam<shown_case> {};

// Puts the folder's path into the row's code and expected output, runs the code in a new vorn
// process and compares. Rows about getters and proxy traps rely on this too: their accessors
// throw, so one that ran could not leave the expected line, status 0 and an empty stderr together.
TEST_P(shown_test, is_what_a_person_expects) {
  const shown_case &c = GetParam();
  // A new folder for each row, so no row sees what another left behind.
  temp_dir dir;
  // The Folder row expects "count: 3", which is these three files; one more here would break it.
  // That row shows only the count and the index after one next(), not a file name, so the order in
  // which the system lists them does not matter.
  for (const char *name : {"a", "b", "c"}) dir.write(name, "");
  // runner_test::placed would not do here: it replaces each "@", and the expected stack lines hold
  // one of their own, as in "@-e:1:27".
  auto placed = [&](std::string s) {
    // Each search starts again from the front of the text, so the loop ends only when no "<dir>"
    // is left; the path itself must not contain that mark. The 5 below is the mark's length. The
    // path lands between quotes in both the code and the output, so it must also need no escaping.
    for (size_t at; (at = s.find("<dir>")) != std::string::npos;)
      s.replace(at, 5, dir.path());
    return s;
  };
  // Both texts must get the same path, since the script prints back the one it was given. Rows
  // without the mark come through unchanged.
  std::string out = placed(c.out), code = placed(c.code);
  // The output is compared as plain text, not as a pattern, so the brackets, stars and dots in the
  // rows stand for themselves. The empty last argument asks for an empty stderr, which is why the
  // promises row catches its rejected promise.
  runner_test::expect_run(vorn_test::run_vorn({"-e", code}), 0, out, "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(values, shown_test, testing::Values(
    shown_case{"primitives", "console.log(1, 's', -0, 12n, Symbol('d'), null, undefined, NaN, 1e21)",
               "1 s -0 12n Symbol(d) null undefined NaN 1e+21\n"},
    shown_case{"strings_inside_are_quoted_and_escaped",
               "console.log(['a\\n\"b\\\\', '\\u0001\\ud800\\u2028', 'é😀'])",
               "[ \"a\\n\\\"b\\\\\", \"\\x01\\uD800\\u2028\", \"é😀\" ]\n"},
    shown_case{"objects_under_their_class",
               "class P { constructor() { this.x = 1; this.y = [2] } }\n"
               "console.log(new P(), {}, Object.create(null), {a: {b: {c: {d: 1}}}})",
               "P { x: 1, y: [ 2 ] } {} [Object: null prototype] {} { a: { b: { c: [Object] } } }\n"},
    shown_case{"keys_quoted_where_they_are_no_names",
               "console.log({'a-b': 1, 2: 3, ok: 4, [Symbol('s')]: 5})",
               "{ \"2\": 3, \"a-b\": 1, ok: 4, [Symbol(s)]: 5 }\n"},
    shown_case{"map_and_set_with_entries",
               "console.log(new Map([['k', [1]], [{o: 1}, 'v']]), new Set([1, 'a']), new Map())",
               "Map(2) { \"k\" => [ 1 ], { o: 1 } => \"v\" } Set(2) { 1, \"a\" } Map(0) {}\n"},
    shown_case{"cycles_marked",
               "var o = {n: 1}; o.me = o; o.list = [o]; var p = {q: {}}; p.q.back = p.q;\n"
               "console.log(o, p)",
               "<ref *1> { n: 1, me: [Circular *1], list: [ [Circular *1] ] } "
               "{ q: <ref *1> { back: [Circular *1] } }\n"},
    shown_case{"the_same_object_twice_is_no_cycle", "var s = [1]; console.log([s, s])",
               "[ [ 1 ], [ 1 ] ]\n"},
    shown_case{"holes", "console.log([1, , 3, , , 6])",
               "[ 1, <1 empty item>, 3, <2 empty items>, 6 ]\n"},
    shown_case{"getters_not_run",
               "console.log({get g() { throw new Error('ran') }, set s(v) {}, "
               "get gs() { return 1 }, set gs(v) {}})",
               "{ g: [Getter], s: [Setter], gs: [Getter/Setter] }\n"},
    // An element is shown as a property is: an accessor of neither kind
    // holds undefined.
    shown_case{"element_accessors_not_run",
               "var a = [0, 0, 0, 0]; Object.defineProperty(a, 0, {get() { throw 1 }}); "
               "Object.defineProperty(a, 1, {set(v) {}}); "
               "Object.defineProperty(a, 2, {get() { throw 1 }, set(v) {}}); "
               "Object.defineProperty(a, 3, {get: undefined}); console.log(a)",
               "[ [Getter], [Setter], [Getter/Setter], undefined ]\n"},
    shown_case{"proxy_traps_not_run",
               "console.log(new Proxy({t: 1}, {get() { throw 1 }, ownKeys() { throw 2 }}))",
               "{ t: 1 }\n"},
    shown_case{"functions_and_classes",
               "class A {} class B extends A {}\n"
               "console.log(function f() {}, A, B, () => 1, Math.max)",
               "[Function: f] [class A] [class B extends A] [Function (anonymous)] [Function: max]\n"},
    shown_case{"function_kinds",
               "async function af() {} function* g() {} async function* ag() {}\n"
               "console.log(af, g, ag, async () => 1, async x => x, function f() {}.bind(null), "
               "{async m() {}}.m, {*m() {}}.m, {async *[Symbol.iterator]() {}}[Symbol.iterator], "
               "{async() {}}.async, async /* c */ function\n* c() {})",
               "[AsyncFunction: af] [GeneratorFunction: g] [AsyncGeneratorFunction: ag] "
               "[AsyncFunction (anonymous)] [AsyncFunction (anonymous)] [Function: bound f] "
               "[AsyncFunction: m] [GeneratorFunction: m] "
               "[AsyncGeneratorFunction: [Symbol.iterator]] [Function: async] "
               "[AsyncGeneratorFunction: c]\n"},
    shown_case{"errors_inside_objects",
               "class E extends Error {} class ValidationError extends Error {}\n"
               "console.log([new TypeError('t'), new RangeError(), new E('z'), "
               "new ValidationError('v')])",
               "[ [TypeError: t], [RangeError], [E [Error]: z], [ValidationError: v] ]\n"},
    shown_case{"what_an_error_holds_under_its_stack",
               "console.log(Object.assign(new Error('m'), {code: 5}), "
               "new Error('c', {cause: 'why'}), new AggregateError([1], 'a'))",
               "Error: m\n    @-e:1:27 {\n  code: 5\n} Error: c\n    @-e:1:55 {\n"
               "  [cause]: \"why\"\n} AggregateError: a\n    @-e:1:87 {\n  [errors]: [ 1 ]\n}\n"},
    shown_case{"dates_regexps_boxes",
               "console.log(new Date(0), new Date(NaN), /a+\\//gi, new Number(3), new String('s'), "
               "Object(1n))",
               "1970-01-01T00:00:00.000Z Invalid Date /a+\\//gi [Number: 3] [String: \"s\"] "
               "[BigInt: 1n]\n"},
    shown_case{"string_tags",
               "class T {} T.prototype[Symbol.toStringTag] = 'Tag';\n"
               "console.log(Math, JSON, new T(), {[Symbol.toStringTag]: 'own'}, "
               "Object.create(null, {[Symbol.toStringTag]: {value: 'N'}}), (function* () {})(), "
               "new (class M extends Map {})(), new (class P extends Promise {})(() => {}))",
               "Object [Math] {} Object [JSON] {} T [Tag] {} "
               "{ [Symbol(Symbol.toStringTag)]: \"own\" } [Object: null prototype] [N] {} "
               "Object [Generator] {} M(0) [Map] {} P [Promise] { <pending> }\n"},
    shown_case{"what_cannot_be_listed",
               "console.log(new WeakMap([[{}, 1]]), new WeakSet()); "
               "console.log(new DataView(new ArrayBuffer(4), 1))",
               "WeakMap { <items unknown> } WeakSet { <items unknown> }\n"
               "DataView {\n  byteLength: 3,\n  byteOffset: 1,\n  buffer: ArrayBuffer { byteLength: 4 }\n}\n"},
    // Each of these would throw if showing the value ran it.
    shown_case{"nothing_of_the_scripts_runs_to_show_a_value",
               "function trap() { throw new Error('ran') }\n"
               "Object.prototype[Symbol.toPrimitive] = Object.prototype.valueOf = trap;\n"
               "Object.prototype.toString = trap;\n"
               "class E extends Error { get name() { trap() } get message() { trap() } }\n"
               "class G { get [Symbol.toStringTag]() { trap() } }\n"
               "function f() {} Object.defineProperty(f, 'name', {get: trap});\n"
               "var behind = Object.create(new Proxy({}, {getOwnPropertyDescriptor: trap, "
               "get: trap, getPrototypeOf: trap}));\n"
               "console.log([new Number(3), new String('ab'), Object(false), Object(2n)]);\n"
               "console.log(Object(Symbol('a')), Object(Symbol()), [new E()], new G(), f, behind, "
               "new Proxy(function g() {}, {get: trap}))",
               "[ [Number: 3], [String: \"ab\"], [Boolean: false], [BigInt: 2n] ]\n"
               "[Symbol: Symbol(a)] [Symbol: Symbol()] [ [E] ] G {} [Function: f] {} "
               "[Function: g]\n"},
    shown_case{"typed_arrays_and_buffers",
               "console.log(new Uint8Array([1, 255]), new Float64Array(1), new ArrayBuffer(8))",
               "Uint8Array(2) [ 1, 255 ] Float64Array(1) [ 0 ] ArrayBuffer { byteLength: 8 }\n"},
    shown_case{"promises",
               "var r = Promise.reject(2); r.catch(() => {});\n"
               "console.log(Promise.resolve([4]), new Promise(() => {}), r)",
               "Promise { [ 4 ] } Promise { <pending> } Promise { <rejected> 2 }\n"},
    shown_case{"from_another_global",
               "console.log(newGlobal().eval('class Q { constructor() { this.m = new Map([[1, [2]]]) } }; new Q()'))",
               "Q { m: Map(1) { 1 => [ 2 ] } }\n"},
    shown_case{"a_folder_by_its_place_in_the_walk",
               "var f = new Folder('<dir>'); f.next(); console.log(f); console.log(f.index)",
               "Folder { pathname: \"<dir>\", count: 3, index: 1, end: false }\n1\n"},
    shown_case{"too_wide_for_a_line",
               "console.log({first: 'x'.repeat(30), second: 'y'.repeat(30), third: [1, 2]})",
               "{\n  first: \"" + std::string(30, 'x') + "\",\n  second: \"" + std::string(30, 'y') +
               "\",\n  third: [ 1, 2 ]\n}\n"}),
    vorn_test::case_name());

// The same test over a second table; GoogleTest needs a different prefix for each instantiation of
// a suite. In the first row %d keeps 42.5 while %i cuts 42.9 to 42, %f reads the string '1.5' as a
// number, %o quotes the string, and %c uses up its argument but prints nothing, which leaves the
// space before the bar.
INSTANTIATE_TEST_SUITE_P(format, shown_test, testing::Values(
    shown_case{"directives",
               "console.log('%s is %d, %i, %f; %o %O %j %% %c|', 'Bob', 42.5, 42.9, '1.5', 's', [1], "
               "{j: 1}, 'color: red')",
               "Bob is 42.5, 42, 1.5; \"s\" [ 1 ] {\"j\":1} % |\n"},
    shown_case{"the_rest_after_the_directives", "console.log('%s', 'a', 'b', {c: 1})",
               "a b { c: 1 }\n"},
    shown_case{"a_directive_with_nothing_for_it_stays", "console.log('%s and %d %x', 1)",
               "1 and %d %x\n"},
    shown_case{"numbers_of_what_is_no_number", "console.log('%d %d %i', {}, Symbol(), 5n)",
               "NaN NaN 5n\n"},
    shown_case{"only_the_first_argument_is_a_format", "console.log(1, '%s', 2)", "1 %s 2\n"}),
    vorn_test::case_name());
// clang-format on

// Long arrays and strings show their start and how much was left out; a
// 100,000-element array is no 300 KB line.
TEST(shown, long_things_cut_short_with_a_count) {
  // Both values are printed by one run, the array first, so the first pattern below is tied to the
  // start of the output and the second to its end.
  run_result r =
      vorn_test::run_vorn({"-e",
                           "console.log(Array.from({length: 100000}, (_, i) => i)); "
                           "console.log(['x'.repeat(10005)])"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The 10,000 characters kept of the string and the 100 numbers kept of the array fit well within
  // this, while the whole array would take 488,890 digits before any separators. The string
  // printed whole could still fit, so only the last check catches that.
  EXPECT_LT(r.out.size(), 12000u);
  // 100 elements are shown, so 100000 - 100 = 99900 are counted as left out. The ".*" also crosses
  // line breaks, so the numbers between 2 and 98 may be wrapped into rows of any length.
  EXPECT_TRUE(runner_test::matches(
      r.out, "^\\[\n  0, 1, 2, .* 98, 99, \\.\\.\\. 99900 more items\n\\]\n"))
      << r.out.substr(0, 200);
  // 10005 - 10000 = 5 characters are left out, and the closing quote comes before the dots, so the
  // count is not part of the string shown.
  EXPECT_TRUE(runner_test::matches(r.out, "x\"\\.\\.\\. 5 more characters\n\\]\n$"))
      << r.out.substr(r.out.size() - 100);
}

// log, info and debug write to stdout, error and warn to stderr, each as
// print and printErr write: in order, and a write that fails ends the run.
TEST(console, writes_as_print_does) {
  // The two streams are captured apart here, which shows where each method writes but not the
  // order between stdout and stderr; the next run covers that.
  run_result r = vorn_test::run_vorn({"-e",
                                      "console.info('i'); console.error('e', {x: 1}); "
                                      "console.debug('d'); console.warn('w')"});
  // stderr can only be given as a pattern, so the braces are escaped and both ends anchored to
  // make it match the whole text.
  runner_test::expect_run(r, 0, "i\nd\n", "^e \\{ x: 1 \\}\nw\n$");
  // With 2>&1 both streams share one pipe, so r.out keeps the order of the writes; a line held
  // back in a stdout buffer until exit would come after the 2. The runner's path is passed as $0,
  // so it needs no quoting inside the command.
  r = vorn_test::run("/bin/sh",
                     {"-c", "exec \"$0\" -e 'console.log(1); console.error(2)' 2>&1",
                      vorn_test::vorn_binary()});
  EXPECT_EQ(r.out, "1\n2\n");
  // Every write to /dev/full fails for lack of space. The loop has no end of its own, so the run
  // finishes only if a failed write stops it, and it prints enough to get past any output buffer.
  // Only stdout is redirected, so the message still reaches stderr.
  r = vorn_test::run(
      "/bin/sh",
      {"-c", "exec \"$0\" -e 'for (;;) console.log(\"x\".repeat(100))' > /dev/full",
       vorn_test::vorn_binary()});
  // Because of exec, this is the runner's own status and not one the shell made up.
  EXPECT_EQ(r.status, 1);
  // An exact comparison, so the message must appear once and not again for later calls. Its last
  // part is the system's text for ENOSPC.
  EXPECT_EQ(r.err, "vorn: cannot write output: No space left on device\n");
}

}  // namespace
