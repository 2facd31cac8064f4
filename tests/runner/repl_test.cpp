// SPDX-License-Identifier: MIT
// The REPL through a pseudo-terminal, as a person at a terminal uses it:
// values as people read them, errors that do not end it, one global,
// entries over several lines, line editing, Ctrl-C that clears the line or
// stops what runs, completion, the history kept between sessions, and how
// it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runner_test.h"
#include "vorn_run.h"

namespace {

using vorn_test::temp_dir;
using strings = std::vector<std::string>;

bool ends_with(const std::string &text, const std::string &end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// `vorn ARGS` on a new pseudo-terminal, with `env` added to the test's
// environment (VORN_HISTORY= unless `env` names it: a test keeps no
// history of the user's).
class pty_session {
 public:
  // With `errors` stderr goes to that file; with `ignore_hangup` the
  // process outlives its terminal.
  pty_session(const strings &args, strings env, const std::string &errors = "",
              bool ignore_hangup = false) {
    env.insert(env.begin(), "VORN_HISTORY=");
    std::vector<char *> argv;
    std::string vorn = vorn_test::vorn_binary();
    argv.push_back(vorn.data());
    strings copy = args;
    for (std::string &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = forkpty(&fd_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      for (const std::string &e : env) {
        if (e.find('=') == std::string::npos)
          unsetenv(e.c_str());
        else
          putenv(const_cast<char *>(e.c_str()));
      }
      if (ignore_hangup) signal(SIGHUP, SIG_IGN);
      int err =
          errors.empty() ? -1 : open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) dup2(err, STDERR_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (pid_ < 0) ADD_FAILURE() << "forkpty failed";
  }
  ~pty_session() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  pty_session(const pty_session &) = delete;
  pty_session &operator=(const pty_session &) = delete;

  // Waits until, past what showed when it was last asked, the REPL asks
  // for more: a prompt shows last (not one inside a line redrawn while it
  // is edited) and the terminal has left line mode. Typed before that, a
  // line would be echoed twice and Ctrl-D lost.
  bool prompt() {
    return wait(false, [&] {
      termios mode;
      return out_.size() > from_ &&
             (ends_with(out_, "js> ") || ends_with(out_, "... ")) &&
             tcgetattr(fd_, &mode) == 0 && !(mode.c_lflag & ICANON);
    });
  }
  // Waits until `text` shows past what showed when it was last asked and
  // the terminal is in line mode: an entry (or a script) runs.
  bool shows(const std::string &text) {
    return wait(false, [&] {
      termios mode;
      return out_.find(text, from_) != std::string::npos && tcgetattr(fd_, &mode) == 0 &&
             (mode.c_lflag & ICANON);
    });
  }
  void type(const std::string &keys) {
    from_ = out_.size();
    if (write(fd_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
      ADD_FAILURE() << "cannot type " << keys;
  }
  void send_signal(int sig) { kill(pid_, sig); }
  // The terminal goes away, as when its window is closed.
  void hang_up() {
    close(fd_);
    fd_ = -1;
  }
  // Reads all there is to the end and waits for the process: its exit
  // status, or 128 + the signal that ended it.
  int finish() {
    if (fd_ >= 0 && !wait(true, [] { return false; })) {
      stalled = true;
      kill(pid_, SIGKILL);
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }
  const std::string &out() const { return out_; }
  bool stalled = false;

 private:
  // Reads until `done()`, or with `to_end` until the other side closes.
  // Many seconds without a change mean the REPL stalled: false, and the
  // test fails rather than hangs.
  template <typename test> bool wait(bool to_end, test done) {
    for (int idle = 0; !done();) {
      pollfd p{fd_, POLLIN, 0};
      int n = poll(&p, 1, 10);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (n == 0 && ++idle > 3000)) return false;
      if (n == 0) continue;
      idle = 0;
      char buf[4096];
      ssize_t got = read(fd_, buf, sizeof buf);
      if (got <= 0) return to_end || done();  // EIO once the other side has gone
      out_.append(buf, static_cast<size_t>(got));
    }
    return true;
  }

  int fd_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  std::string out_;
  size_t from_ = 0;
};

// An input that is typed, not at a prompt, but once TEXT has shown and the
// terminal is in line mode: while an entry or a script runs.
const char once_mark = '\x1d';
std::string once_shown(const std::string &text, const std::string &keys) {
  return once_mark + text + once_mark + keys;
}

struct pty_result {
  int status = -1;
  std::string out;  // everything the terminal showed, echo included
  bool stalled = false;
};

// Types each of `input` once the REPL asks for more (or as once_shown
// says), then reads to the end.
pty_result run_on_pty(const strings &args, const strings &input,
                      const strings &env = {}) {
  pty_session s(args, env);
  pty_result r;
  for (const std::string &keys : input) {
    bool ready;
    std::string typed = keys;
    if (!keys.empty() && keys[0] == once_mark) {
      size_t end = keys.find(once_mark, 1);
      ready = s.shows(keys.substr(1, end - 1));
      typed = keys.substr(end + 1);
    } else {
      ready = s.prompt();
    }
    if (!ready) {
      r.stalled = true;
      break;
    }
    s.type(typed);
  }
  r.status = s.finish();
  r.stalled = r.stalled || s.stalled;
  r.out = s.out();
  return r;
}

// Each of `lines` shows, in this order, on lines of its own.
void expect_lines(const std::string &out, const strings &lines) {
  std::string shown = "\r\n" + out;
  size_t at = 0;
  for (const std::string &line : lines) {
    size_t found = shown.find("\r\n" + line + "\r\n", at);
    ASSERT_NE(found, std::string::npos)
        << "no line " << line << " after " << at << " in\n"
        << shown;
    at = found + line.size() + 2;
  }
}

struct repl_case {
  const char *name;
  strings args;        // before the script, if any
  std::string script;  // a script file given after args; "" for none
  strings input;       // typed at the prompts
  int status;
  strings shown;  // each must show, in this order, on lines of their own
};

class repl_test : public testing::TestWithParam<repl_case> {};

TEST_P(repl_test, shows_each_value_and_ends_as_asked) {
  const repl_case &c = GetParam();
  temp_dir dir;
  strings args = c.args;
  if (!c.script.empty()) args.push_back(dir.write("s.js", c.script));
  pty_result r = run_on_pty(args, c.input);
  EXPECT_FALSE(r.stalled) << r.out;
  EXPECT_EQ(r.status, c.status) << r.out;
  expect_lines(r.out, c.shown);
}

const std::string up = "\x1b[A", left = "\x1b[D", ctrl_c = "\x03", ctrl_d = "\x04";
const std::string leave_hint = "(To leave, press Ctrl-C again, or Ctrl-D, or type .exit)";

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, repl_test, testing::Values(
    repl_case{"values_as_people_read_them", {}, "",
              {"1 + 1\r", "'a' + \"b\"\r", "[1, {a: 2}, 'x']\r", "({b: 'q'})\r",
               "undefined\r", "null\r", "new Map([[1, 'one']])\r", ".exit\r"},
              0, {"2", "\"ab\"", "[ 1, { a: 2 }, \"x\" ]", "{ b: \"q\" }", "null",
                  "Map(1) { 1 => \"one\" }"}},
    repl_case{"an_error_does_not_end_it", {}, "",
              {"null.y\r", "var a = {}; a.b.c\r", "'still here'\r", ctrl_d},
              0, {"vorn: typein:1:1: TypeError: can't access property \"y\" of null",
                  "vorn: typein:2:13: TypeError: can't access property \"c\", a.b is undefined",
                  "\"still here\""}},
    repl_case{"one_global_for_all_entries", {}, "",
              {"var k = 7\r", "let m = 2\r", "k * m\r", ctrl_d}, 0, {"14"}},
    repl_case{"an_entry_over_lines", {}, "",
              {"function f(n) {\r", "return n * 3\r", "}\r", "f(5)\r", ".exit\r"},
              0, {"15"}},
    repl_case{"an_entry_whose_strings_and_comments_hold_brackets", {}, "",
              {"var s = ['{', \"(\", `[${'}'}`, /[(]/.source, // )\r", "/* { */ 'end'].join('')\r",
               "s\r", ctrl_d},
              0, {"\"{([}[(]end\""}},
    repl_case{"an_operator_at_the_end_asks_for_more", {}, "",
              {"var t = 1 +\r", "2\r", "t\r", ctrl_d}, 0, {"3"}},
    repl_case{"line_editing", {}, "", {"12" + left + "3\r", ctrl_d}, 0, {"132"}},
    repl_case{"history", {}, "", {"40 + 2\r", up + "\r", ctrl_d}, 0, {"42", "42"}},
    repl_case{"letters_beyond_ascii", {}, "", {"'é😀'.length\r", ctrl_d}, 0, {"3"}},
    repl_case{"quit_ends_it_with_its_status", {}, "", {"quit(3)\r"}, 3, {}},
    repl_case{"after_a_script", {"-i"}, "var z = 9;\nprint('script ran');",
              {"z + 1\r", ctrl_d}, 0, {"script ran", "10"}},
    repl_case{"after_code", {"-i", "-e", "var w = 'from code'"}, "",
              {"w\r", ctrl_d}, 0, {"\"from code\""}},
    repl_case{"after_a_failing_script", {"-i"}, "var y = 1;\nthrow new Error('boom');",
              {"y\r", ctrl_d}, 0, {"1"}},
    repl_case{"quit_in_the_script_skips_it", {"-i"}, "quit(4)", {}, 4, {}},
    repl_case{"help_lists_commands_and_globals", {}, "", {".help\r", ctrl_d}, 0,
              {"  .exit   leave (so do Ctrl-D on an empty line and Ctrl-C twice)"}}),
    vorn_test::case_name());

// Ctrl-C: at the prompt it drops what was typed, and twice on an empty
// line it leaves; while an entry runs it stops that entry, and what the
// session holds stays.
INSTANTIATE_TEST_SUITE_P(ctrl_c, repl_test, testing::Values(
    repl_case{"clears_the_line", {}, "",
              {"undefinedName" + ctrl_c, "1 + 1\r", ctrl_d}, 0, {"2"}},
    repl_case{"drops_an_entry_over_lines", {}, "",
              {"function g() {\r", "return 1" + ctrl_c, "typeof g\r", ctrl_d},
              0, {"\"undefined\""}},
    repl_case{"twice_on_an_empty_line_leaves", {}, "", {ctrl_c, ctrl_c}, 0, {leave_hint}},
    repl_case{"twice_with_an_entry_between_does_not_leave", {}, "",
              {ctrl_c, "7\r", ctrl_c, "8\r", ctrl_d}, 0, {leave_hint, "7", leave_hint, "8"}},
    repl_case{"stops_an_endless_loop_and_keeps_the_session", {}, "",
              {"var kept = 7\r", "while (true) {}\r", once_shown("{}\r\n", ctrl_c),
               "kept\r", ctrl_d},
              0, {"^Cvorn: interrupted", "7"}},
    repl_case{"is_not_caught_by_the_script", {}, "",
              {"for (;;) { try { while (true) {} } catch (e) {} }\r",
               once_shown("}\r\n", ctrl_c), "'after'\r", ctrl_d},
              0, {"^Cvorn: interrupted", "\"after\""}},
    repl_case{"stops_code_in_the_other_context", {}, "",
              {"evalInContext('while (true) {}')\r", once_shown("')\r\n", ctrl_c),
               "'after'\r", ctrl_d},
              0, {"^Cvorn: interrupted", "\"after\""}},
    repl_case{"stops_a_promise_job", {}, "",
              {"Promise.resolve().then(() => { for (;;) {} })\r",
               once_shown("})\r\n", ctrl_c), "'after'\r", ctrl_d},
              0, {"^Cvorn: interrupted", "\"after\""}},
    repl_case{"stops_the_script_before_it", {"-i"}, "var before = 1;\nprint('ready');\nfor (;;) {}",
              {once_shown("ready\r\n", ctrl_c), "before\r", ctrl_d},
              0, {"ready", "^Cvorn: interrupted", "1"}}),
    vorn_test::case_name());
// clang-format on

// A script (no REPL) still ends at Ctrl-C, but only once its objects are
// finalized and its output is out; it ends by SIGINT, as a shell loop that
// runs it must see to stop too.
TEST(repl, ctrl_c_ends_a_script_after_its_finalizers) {
  temp_dir dir;
  std::string probe = std::string(PROBE_MODULE);
  std::string script =
      dir.write("s.js", "var p = makeProbe();\nprint('ready');\nfor (;;) {}\n");
  pty_result r = run_on_pty({"--extensions", probe.substr(0, probe.rfind('/')), script},
                            {once_shown("ready\r\n", ctrl_c)});
  EXPECT_FALSE(r.stalled) << r.out;
  EXPECT_EQ(r.status, 128 + SIGINT) << r.out;
  expect_lines(r.out, {"ready", "^Cvorn: interrupted", "probe: finalized"});
}

// Ctrl-C stops a script that waits in a read of a pipe as it stops a
// loop: before anything opens the pipe to write (readFile waits for a
// writer) and while a writer sends nothing (each read waits). The REPL
// keeps its session; a script ends as by SIGINT.
TEST(repl, ctrl_c_stops_a_read_that_waits) {
  temp_dir dir;
  std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  pty_result r = run_on_pty({}, {"var kept = 7\r", "readFile('" + fifo + "')\r",
                                 once_shown("')\r\n", ctrl_c), "kept\r", ctrl_d});
  EXPECT_FALSE(r.stalled) << r.out;
  EXPECT_EQ(r.status, 0) << r.out;
  expect_lines(r.out, {"^Cvorn: interrupted", "7"});

  std::string script = dir.write("s.js", "print('ready');\nreadFile('" + fifo + "');\n");
  r = run_on_pty({script}, {once_shown("ready\r\n", ctrl_c)});
  EXPECT_FALSE(r.stalled) << r.out;
  EXPECT_EQ(r.status, 128 + SIGINT) << r.out;
  expect_lines(r.out, {"ready", "^Cvorn: interrupted"});

  int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0) << std::strerror(errno);
  r = run_on_pty(
      {}, {"readFile('" + fifo + "', 'binary')\r", once_shown("')\r\n", ctrl_c),
           "load('" + fifo + "')\r", once_shown("')\r\n", ctrl_c), "'after'\r", ctrl_d});
  close(writer);
  EXPECT_FALSE(r.stalled) << r.out;
  EXPECT_EQ(r.status, 0) << r.out;
  expect_lines(r.out, {"^Cvorn: interrupted", "^Cvorn: interrupted", "\"after\""});
}

// Tab completes globals (of var and of let alike) and, after a dot, the
// properties of what the words before it name, a Folder's among them;
// where several fit it adds what they share, then lists them.
TEST(repl, tab_completes_names) {
  temp_dir dir;
  dir.write("a.txt", "");
  pty_result r = run_on_pty(
      {},
      {"var folderOne = 1; let lexical = 2; var f = new Folder('" + dir.path() + "')\r",
       "folderO\t\r", "lexi\t\r", "Math.SQRT\t1\t\r", "f.files\t\r",
       "f.file\t\t" + ctrl_c, "\tf.count\r", ctrl_d});
  EXPECT_FALSE(r.stalled) << r.out;
  EXPECT_EQ(r.status, 0) << r.out;
  expect_lines(r.out, {"1", "2", "0.7071067811865476", "0"});
  EXPECT_TRUE(runner_test::matches(r.out, "filename +filesize +filetype")) << r.out;
  expect_lines(r.out, {"1"});
}

// Completing runs no script code: a getter or a proxy's trap that never
// ends would hold the REPL at the Tab, out of reach of Ctrl-C. What data
// properties hold is still completed, also from a declared name.
TEST(repl, tab_runs_no_getter_or_trap) {
  pty_result r = run_on_pty(
      {},
      {"var h = {get g() { for (;;); }, d: {inner: 1}}; const c = {deep: h}\r",
       "var p = new Proxy({}, {ownKeys() { for (;;); }, getPrototypeOf() { for (;;); },"
       " getOwnPropertyDescriptor() { for (;;); }})\r",
       "h.g.x\t" + ctrl_c, "p.x\t" + ctrl_c, "p.a.x\t" + ctrl_c, "c.deep.d.inn\t\r",
       ctrl_d});
  EXPECT_FALSE(r.stalled) << r.out;
  EXPECT_EQ(r.status, 0) << r.out;
  expect_lines(r.out, {"1"});
}

// .help names every global, as --help does.
TEST(repl, help_names_every_global) {
  pty_result r = run_on_pty({}, {".help\r", ctrl_d});
  EXPECT_FALSE(r.stalled) << r.out;
  for (const char *global : runner_test::runner_globals)
    EXPECT_NE(r.out.find(global), std::string::npos) << global << " is not in\n" << r.out;
}

// A value the REPL shows of a Folder: where the walk stands, the walk
// untouched.
TEST(repl, shows_a_folder_without_stepping_it) {
  temp_dir dir;
  for (const char *name : {"a", "b", "c"}) dir.write(name, "");
  pty_result r =
      run_on_pty({}, {"var f = new Folder('" + dir.path() + "'); f.next(); f\r", "f\r",
                      "f.index\r", ctrl_d});
  EXPECT_FALSE(r.stalled) << r.out;
  std::string shown =
      "Folder { pathname: \"" + dir.path() + "\", count: 3, index: 1, end: false }";
  expect_lines(r.out, {shown, shown, "1"});
}

// The REPL warns of a property a Folder does not have, once per name; the
// same script run without --warnings says nothing (the runner's tests of
// scripts cover that).
TEST(repl, warns_of_a_property_a_folder_lacks) {
  temp_dir dir;
  pty_result r = run_on_pty({}, {"var f = new Folder('" + dir.path() + "')\r",
                                 "f.fileSize + f.fileSize\r", "f.filesize\r", ctrl_d});
  EXPECT_FALSE(r.stalled) << r.out;
  expect_lines(r.out,
               {"folder: a Folder has no property \"fileSize\" (did you mean filesize?)",
                "NaN", "0"});
  EXPECT_EQ(r.out.find("fileSize\" (did"), r.out.rfind("fileSize\" (did")) << r.out;
}

// The history goes to $XDG_STATE_HOME/vorn/history, made for the user
// alone, and comes back in the next session; VORN_HISTORY= keeps none.
TEST(repl, keeps_its_history_between_sessions) {
  temp_dir dir;
  std::string state = dir.at("state");
  strings env{"XDG_STATE_HOME=" + state, "HOME=" + dir.at("nohome")};
  env.insert(env.begin(), "VORN_HISTORY");  // unset: the default file
  pty_result first = run_on_pty(
      {}, {"40 + 2\r", "function twice(n) {\r", "return 2 * n\r", "}\r", ctrl_d}, env);
  EXPECT_FALSE(first.stalled) << first.out;
  std::string file = state + "/vorn/history";
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0) << first.out;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((state + "/vorn").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(vorn_test::file_bytes(file),
            "40 + 2\nfunction twice(n) {\\nreturn 2 * n\\n}\n");

  // The newest first: up once recalls the function, twice the sum.
  pty_result second =
      run_on_pty({}, {up + "\r", "twice(4)\r", up + up + up + "\r", ctrl_d}, env);
  EXPECT_FALSE(second.stalled) << second.out;
  expect_lines(second.out, {"8", "42"});

  temp_dir other;
  pty_result off = run_on_pty({}, {"1\r", ctrl_d},
                              {"VORN_HISTORY=", "XDG_STATE_HOME=" + other.path()});
  EXPECT_FALSE(off.stalled) << off.out;
  EXPECT_NE(stat(other.at("vorn").c_str(), &st), 0) << "a history was made";
}

// A history file grown past its bound is cut back to its newest entries
// when a session opens it.
TEST(repl, keeps_its_history_bounded) {
  temp_dir dir;
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "entry" + std::to_string(i) + "\n";
  std::string file = dir.write("history", text);
  pty_result r = run_on_pty({}, {up + "\r", ctrl_d}, {"VORN_HISTORY=" + file});
  EXPECT_FALSE(r.stalled) << r.out;
  std::string kept = vorn_test::file_bytes(file);
  EXPECT_EQ(kept.find("entry1999\n"), std::string::npos);
  EXPECT_EQ(kept.rfind("entry2000\n", 0), 0u) << kept.substr(0, 40);
  // Recalled and run again, the newest is kept once.
  EXPECT_TRUE(ends_with(kept, "entry2998\nentry2999\n")) << kept.substr(kept.size() - 40);
}

// A line that cannot be read is no end of input: the reason is said and
// the run fails. The terminal going away (its window closed while the
// hang-up is ignored) fails the read; memory the line editor cannot get
// while it reads fails it too.
TEST(repl, a_read_that_fails_is_no_end_of_input) {
  temp_dir dir;
  std::string errors = dir.at("err");
  {
    pty_session s({}, {}, errors, true);
    ASSERT_TRUE(s.prompt()) << s.out();
    s.hang_up();
    EXPECT_EQ(s.finish(), 1);
  }
  EXPECT_EQ(vorn_test::file_bytes(errors),
            "vorn: cannot read the entry: Input/output error\n");
  if (vorn_test::sanitized)
    GTEST_SKIP() << "a preloaded allocator beside the sanitizer's";
  pty_session s({}, {std::string("LD_PRELOAD=") + EDITOR_FAIL}, errors);
  ASSERT_TRUE(s.prompt()) << s.out();
  s.send_signal(SIGUSR1);  // the editor's allocations fail from now on
  s.type("1\r");
  EXPECT_EQ(s.finish(), 1) << s.out();
  EXPECT_EQ(vorn_test::file_bytes(errors),
            "vorn: cannot read the entry: Cannot allocate memory\n");
}

}  // namespace
