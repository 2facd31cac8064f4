// SPDX-License-Identifier: MIT
// Symbols, classes and messages, objects, name spaces, error lines and the
// loading of modules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host_test_util.h"
#include "vorn_run.h"
#include "vorn_test.h"
#include "vornhost.h"

namespace {

TEST(gensym, same_text_same_symbol_and_stable_own_copy) {
  char text[] = "gensym-identity";
  vorn_symbol *a = gensym(text);
  std::strcpy(text, "gensym-changed!");
  EXPECT_STREQ(a->s_name, "gensym-identity");  // the symbol owns its text
  EXPECT_NE(a->s_name, text);
  EXPECT_EQ(gensym("gensym-identity"), a);
  EXPECT_NE(gensym("gensym-identitY"), a);
  EXPECT_NE(gensym("gensym-identity "), a);
  EXPECT_EQ(gensym(""), gensym(""));
  EXPECT_STREQ(gensym("")->s_name, "");

  // Many more symbols make the table grow; earlier ones stay where they were.
  const char *old_text = a->s_name;
  std::vector<vorn_symbol *> many;
  for (int i = 0; i < 100000; ++i)
    many.push_back(gensym(("gensym-many-" + std::to_string(i)).c_str()));
  EXPECT_EQ(gensym("gensym-identity"), a);
  EXPECT_EQ(a->s_name, old_text);
  for (int i = 0; i < 100000; i += 997) {
    EXPECT_EQ(gensym(("gensym-many-" + std::to_string(i)).c_str()), many[i]);
    EXPECT_EQ(many[i]->s_name, "gensym-many-" + std::to_string(i));
  }
}

// A class described by the test itself, outside any module.
struct test_record {
  vorn_object header;
  char bytes[120];
};
std::vector<void *> freed;
void record_free(void *obj) { freed.push_back(obj); }

TEST(classes, new_object_is_zeroed_with_header_and_free_calls_release_routine) {
  vorn_class *cls = nullptr;
  setup(&cls, nullptr, VORN_METHOD(record_free), sizeof(test_record), nullptr,
        VORN_A_NOTHING);
  ASSERT_NE(cls, nullptr);
  for (int round = 0; round < 3; ++round) {
    auto *r = static_cast<test_record *>(newobject(cls));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->header.o_class, cls);
    EXPECT_TRUE(
        std::all_of(r->bytes, r->bytes + sizeof r->bytes, [](char c) { return c == 0; }));
    std::memset(r->bytes, 0x5a, sizeof r->bytes);  // dirty memory must not come back
    freed.clear();
    freeobject(r);
    ASSERT_EQ(freed.size(), 1u);
    EXPECT_EQ(freed[0], r);
  }
  freeobject(nullptr);
  // Something that is no host object is left alone (a stack record here,
  // which freeing would corrupt).
  int not_a_class = 0;
  vorn_object stranger{reinterpret_cast<vorn_class *>(&not_a_class)};
  EXPECT_EQ(capture_stderr([&] { freeobject(&stranger); }),
            "vorn: freeobject of something that is no host object\n");

  // A size below the header's still gives room for the header.
  vorn_class *tiny = nullptr;
  setup(&tiny, nullptr, nullptr, 0, nullptr, VORN_A_NOTHING);
  auto *obj = static_cast<vorn_object *>(newobject(tiny));
  EXPECT_EQ(obj->o_class, tiny);
  freeobject(obj);
}

// Where the host cannot go on it says so in a fixed line and ends by
// SIGABRT (the C library's abort; the engine exports an `abort` of its own
// that ends in SIGSEGV).
struct stop_case {
  const char *name;
  void (*run)();
  const char *line;
};

class host_stops : public testing::TestWithParam<stop_case> {};

TEST_P(host_stops, with_a_fixed_line_by_sigabrt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(GetParam().run(), testing::KilledBySignal(SIGABRT), GetParam().line);
}

// Address space for what is there now and 64 MB more: a larger allocation
// fails.
void limit_memory() {
  unsigned long pages = 0;
  FILE *statm = std::fopen("/proc/self/statm", "r");
  ASSERT_TRUE(statm && std::fscanf(statm, "%lu", &pages) == 1);
  std::fclose(statm);
  rlimit lim{};
  lim.rlim_cur = lim.rlim_max = pages * sysconf(_SC_PAGESIZE) + (rlim_t{64} << 20);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &lim), 0);
}

INSTANTIATE_TEST_SUITE_P(
    cases, host_stops,
    testing::Values(stop_case{"new_object_of_an_unknown_class",
                              [] {
                                int not_a_class = 0;
                                newobject(reinterpret_cast<vorn_class *>(&not_a_class));
                              },
                              "^vorn: newobject of an unknown class\n$"},
                    stop_case{"new_object_out_of_memory",
                              [] {
                                vorn_class *huge = nullptr;
                                setup(&huge, nullptr, nullptr, INT32_MAX, nullptr,
                                      VORN_A_NOTHING);
                                limit_memory();
                                newobject(huge);
                              },
                              "^vorn: out of memory\n$"},
                    stop_case{"gensym_out_of_memory",
                              [] {
                                std::string text(size_t{128} << 20, 'g');
                                limit_memory();
                                gensym(text.c_str());
                              },
                              "^vorn: out of memory\n$"}),
    vorn_test::case_name());

std::vector<std::string> calls;
void *first_ping(void *receiver, void *w1, void *w2) {
  calls.push_back(std::string("first ") + (receiver ? "obj " : "null ") +
                  static_cast<const char *>(w1) + " " + static_cast<const char *>(w2));
  return nullptr;
}
void *second_ping(void *, void *w1, void *) {
  calls.push_back(std::string("second ") + static_cast<const char *>(w1));
  return nullptr;
}
void *replaced_ping(void *, void *, void *) {
  calls.push_back("replaced");
  return nullptr;
}

TEST(classes, send_reaches_every_class_with_the_message_in_order) {
  vorn_class *a = nullptr, *b = nullptr, *c = nullptr;
  setup(&a, nullptr, nullptr, sizeof(vorn_object), nullptr, VORN_A_NOTHING);
  addmess(VORN_METHOD(first_ping), "classes-ping", VORN_A_RAW, VORN_A_NOTHING);
  setup(&b, nullptr, nullptr, sizeof(vorn_object), nullptr, VORN_A_NOTHING);
  addmess(VORN_METHOD(replaced_ping), "classes-other", VORN_A_RAW, VORN_A_NOTHING);
  setup(&c, nullptr, nullptr, sizeof(vorn_object), nullptr, VORN_A_NOTHING);
  addmess(VORN_METHOD(replaced_ping), "classes-ping", VORN_A_RAW, VORN_A_NOTHING);
  addmess(VORN_METHOD(second_ping), "classes-ping", VORN_A_RAW, VORN_A_NOTHING);

  calls.clear();
  char w1[] = "cx", w2[] = "global";
  EXPECT_EQ(vornhost_send("classes-ping", w1, w2), 2);
  EXPECT_EQ(calls, (std::vector<std::string>{"first null cx global", "second cx"}));
  calls.clear();
  EXPECT_EQ(vornhost_send("classes-nobody", w1, w2), 0);
  EXPECT_EQ(vornhost_send(nullptr, w1, w2), 0);
  EXPECT_TRUE(calls.empty());
}

// Objects outside any module post under the host's name, each message on
// one whole line (written at once: error_lines.written_with_one_write).
TEST(error_lines, one_whole_line_named_vorn_outside_modules) {
  EXPECT_EQ(
      capture_stderr([] { object_error(nullptr, "error opening %s (%d)", "/x y", 3); }),
      "vorn: error opening /x y (3)\n");

  // An object of a class described outside any module, and an object whose
  // header names no class the host knows, are the host's own.
  vorn_class *cls = nullptr;
  setup(&cls, nullptr, nullptr, sizeof(vorn_object), nullptr, VORN_A_NOTHING);
  void *obj = newobject(cls);
  EXPECT_EQ(capture_stderr([&] { object_error(obj, "plain"); }), "vorn: plain\n");
  freeobject(obj);
  int not_a_class = 0;
  vorn_object stranger{reinterpret_cast<vorn_class *>(&not_a_class)};
  EXPECT_EQ(capture_stderr([&] { object_error(&stranger, "x"); }), "vorn: x\n");

  std::string long_text(100000, 'q');
  std::string line =
      capture_stderr([&] { object_error(nullptr, "%s|%s", long_text.c_str(), "end"); });
  EXPECT_EQ(line, "vorn: " + long_text + "|end\n");
}

// Control characters of a message (a name from the file system, mostly)
// would reach the terminal: they show as \xHH, the rest as it is.
struct escape_case {
  const char *name;
  std::string message;
  std::string shown;  // the line after "vorn: ", without its newline
};

class error_line_escapes : public testing::TestWithParam<escape_case> {};

TEST_P(error_line_escapes, control_bytes_show_as_hex) {
  const escape_case &c = GetParam();
  EXPECT_EQ(capture_stderr([&] { object_error(nullptr, "%s", c.message.c_str()); }),
            "vorn: " + c.shown + "\n");
}

// Every control byte but tab (and the NUL that ends the text), then the
// C1 controls U+0080 to U+009F as UTF-8.
std::string every_control() {
  std::string text;
  for (int c = 1; c < 0x20; ++c)
    if (c != '\t') text += static_cast<char>(c);
  text += '\x7f';
  for (int c = 0x80; c < 0xa0; ++c) text += std::string("\xc2") + static_cast<char>(c);
  return text;
}

std::string every_control_shown() {
  std::string text;
  char hex[5];
  for (int c = 1; c < 0xa0; ++c) {
    if (c == '\t' || (c >= 0x20 && c < 0x7f)) continue;
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    text += hex;
  }
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    cases, error_line_escapes,
    testing::Values(escape_case{"carriage_return_and_escape_sequence",
                                "error opening /t/a\r\x1b[2Jb",
                                "error opening /t/a\\x0d\\x1b[2Jb"},
                    escape_case{"newlines_instead_of_blanks", "a\nb\n", "a\\x0ab\\x0a"},
                    escape_case{"every_control", every_control(), every_control_shown()},
                    // A tab moves nothing but the cursor along the line.
                    escape_case{"tab_as_it_is", "a\tb", "a\tb"},
                    // Bytes that are not UTF-8 are a name's own: never
                    // controls, and written back as they came.
                    escape_case{"printable_utf8_bytes_and_backslash_as_they_are",
                                "x\\y \xc3\xa9 \xc2\xa0~\x80\x9b\xc2\xff",
                                "x\\y \xc3\xa9 \xc2\xa0~\x80\x9b\xc2\xff"},
                    escape_case{"longer_than_the_stack_buffers",
                                std::string(3000, '\x1b') + "|end",
                                [] {
                                  std::string s;
                                  for (int i = 0; i < 3000; ++i) s += "\\x1b";
                                  return s + "|end";
                                }()}),
    vorn_test::case_name());

// What a folder's name holds cannot rewrite its own "error opening" line.
TEST(error_lines, a_folder_name_cannot_rewrite_its_line) {
  vorn_test::temp_dir dir;
  std::string file = dir.write("a\r\x1b[2J\x1b[1;1Hb");  // a file: no folder opens
  vorn_test::run_result r =
      vorn_test::run_script(dir, "new Folder(scriptArgs[0]);", {file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "folder: error opening " + dir.path() +
                       "/a\\x0d\\x1b[2J\\x1b[1;1Hb: Not a directory\n");
}

TEST(error_lines, written_with_one_write) {
  // Lines from two writers must not interleave: the whole line goes to the
  // pipe in one write(). A pipe in packet mode gives a read() one write's
  // bytes only, so a line written in pieces shows as a short read.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_DIRECT), 0);
  int saved = dup(2);
  dup2(fds[1], 2);
  // Plain, and long enough when escaped to need a line from the heap.
  object_error(nullptr, "%s", std::string(1000, 'w').c_str());
  object_error(nullptr, "%s", std::string(1000, '\r').c_str());
  dup2(saved, 2);
  close(saved);
  close(fds[1]);
  char buf[4096];
  EXPECT_EQ(read(fds[0], buf, sizeof buf),
            static_cast<ssize_t>(std::strlen("vorn: \n") + 1000));
  EXPECT_EQ(read(fds[0], buf, sizeof buf),
            static_cast<ssize_t>(std::strlen("vorn: \n") + 4000));
  close(fds[0]);
}

// Names that are no built-in class of the host's give no object.
struct unknown_case {
  const char *name;
  const char *name_space;  // nullptr for none
  const char *class_name;  // nullptr for none
};

class unknown_names : public testing::TestWithParam<unknown_case> {};

TEST_P(unknown_names, give_no_object) {
  const unknown_case &c = GetParam();
  vorn_symbol *ns = c.name_space ? gensym(c.name_space) : nullptr;
  vorn_symbol *cls = c.class_name ? gensym(c.class_name) : nullptr;
  EXPECT_EQ(object_new_imp(ns, cls, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr),
            nullptr);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(name_spaces, unknown_names, testing::Values(
    unknown_case{"another_name_space", "box", "jsprophelper"},
    unknown_case{"another_class", "nobox", "jsprophelpers"},
    unknown_case{"empty_class", "nobox", ""},
    unknown_case{"the_two_swapped", "jsprophelper", "nobox"},
    unknown_case{"no_name_space", nullptr, "jsprophelper"},
    unknown_case{"no_class", "nobox", nullptr},
    unknown_case{"neither", nullptr, nullptr},
    // The helper is known, but needs a context and a table.
    unknown_case{"the_helper_without_context_or_table", "nobox", "jsprophelper"}),
    vorn_test::case_name());
// clang-format on

// Methods of things that are no built-in host object are refused unread.
struct receiver_case {
  const char *name;
  enum { none, module_object, garbage } kind;
};

class refused_methods : public testing::TestWithParam<receiver_case> {};

TEST_P(refused_methods, leave_the_result_alone) {
  vorn_class *cls = nullptr;
  setup(&cls, nullptr, nullptr, sizeof(vorn_object), nullptr, VORN_A_NOTHING);
  void *module_obj = newobject(cls);
  char garbage[64];
  std::memset(garbage, 0xff, sizeof garbage);
  void *const receivers[] = {nullptr, module_obj, garbage};
  int32_t out = -7;
  EXPECT_NE(object_method_imp(receivers[GetParam().kind], gensym("jsidtoint"), nullptr,
                              nullptr, &out, nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(out, -7);
  freeobject(module_obj);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(name_spaces, refused_methods, testing::Values(
    receiver_case{"null", receiver_case::none},
    receiver_case{"object_of_a_module_class", receiver_case::module_object},
    receiver_case{"garbage", receiver_case::garbage}),
    vorn_test::case_name());
// clang-format on

// ---- modules ------------------------------------------------------------

const std::string good_modules = std::string(HOST_TEST_MODULES) + "/good";

TEST(modules, loaded_in_name_order_and_named_after_their_files) {
  char err[256] = "";
  ASSERT_EQ(vornhost_load_extensions(good_modules.c_str(), err, sizeof err), 0) << err;
  // Loading the same files again changes nothing.
  ASSERT_EQ(vornhost_load_extensions(good_modules.c_str(), err, sizeof err), 0) << err;
  ASSERT_EQ(vornhost_load_module((good_modules + "/beta.so").c_str(), err, sizeof err), 0)
      << err;

  char tags[64] = "";
  int count = 0;
  EXPECT_EQ(vornhost_send("modtest-tag", tags, &count), 2);
  EXPECT_STREQ(tags, "alpha beta ");
  EXPECT_EQ(count, 2);

  char text[] = "error opening /nowhere";
  EXPECT_EQ(capture_stderr([&] { vornhost_send("modtest-complain", text, nullptr); }),
            "alpha: error opening /nowhere\nbeta: error opening /nowhere\n");
}

TEST(modules, failures_are_reported_with_the_reason) {
  vorn_test::temp_dir dir;
  dir.write("a_broken.so", "not a library\n");
  dir.write("notes.txt", "");
  char err[512] = "";
  EXPECT_NE(vornhost_load_extensions(dir.path().c_str(), err, sizeof err), 0);
  EXPECT_NE(std::string(err).find("a_broken.so"), std::string::npos) << err;

  err[0] = '\0';
  EXPECT_NE(vornhost_load_module(NOENTRY_MODULE, err, sizeof err), 0);
  EXPECT_NE(std::string(err).find("ext_main"), std::string::npos) << err;

  // The reason fits the buffer it is given, cut short if need be.
  char small[8];
  std::memset(small, 'x', sizeof small);
  EXPECT_NE(vornhost_load_module(dir.at("missing.so").c_str(), small, sizeof small), 0);
  EXPECT_EQ(std::strlen(small), sizeof small - 1);
  EXPECT_NE(vornhost_load_module(dir.at("missing.so").c_str(), nullptr, 0), 0);
  EXPECT_NE(vornhost_load_module("", err, sizeof err), 0);

  // What is no regular file is refused before dlopen, which would wait for
  // a writer of a FIFO for ever.
  ASSERT_EQ(mkfifo(dir.at("fifo.so").c_str(), 0644), 0);
  EXPECT_NE(vornhost_load_module(dir.at("fifo.so").c_str(), err, sizeof err), 0);
  EXPECT_EQ(std::string(err), dir.at("fifo.so") + ": refused: " + dir.at("fifo.so") +
                                  " is not a regular file");

  // A bare name is a file of the working folder, as checked, never a
  // library the loader would find in its own folders.
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_NE(vornhost_load_module("libc.so.6", err, sizeof err), 0);
  ASSERT_EQ(chdir(here), 0);
  EXPECT_NE(std::string(err).find("No such file"), std::string::npos) << err;

  // A folder that is not there holds no modules.
  EXPECT_EQ(vornhost_load_extensions(dir.at("no-such-folder").c_str(), err, sizeof err),
            0);
}

}  // namespace
