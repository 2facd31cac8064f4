// The REPL through a pseudo-terminal, as a person at a terminal uses it:
// values in the engine's source form, errors that do not end it, one
// global, entries over several lines, line editing and history, and how it
// ends.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "runner_test.h"
#include "vorn_run.h"

namespace {

using vorn_test::temp_dir;
using strings = std::vector<std::string>;

struct pty_result {
  int status = -1;  // exit code, or 128 + signal number
  std::string out;  // everything the terminal showed, echo included
  bool stalled = false;
};

bool ends_with(const std::string &text, const std::string &end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether the REPL waits for a key: a prompt shows last (not one inside a
// line redrawn while it is edited) and the terminal has left line mode.
// Typed before that, a line would be echoed twice and Ctrl-D lost.
bool asks(int fd, const std::string &out) {
  termios mode;
  return (ends_with(out, "js> ") || ends_with(out, "... ")) &&
         tcgetattr(fd, &mode) == 0 && !(mode.c_lflag & ICANON);
}

// Reads what `fd` gives until, past `from`, the REPL asks for more, or with
// `to_end` until the other side closes. Many seconds without a change mean
// the REPL stalled: the test fails rather than hangs.
bool read_until(int fd, std::string &out, size_t from, bool to_end) {
  for (int idle = 0; to_end || out.size() <= from || !asks(fd, out);) {
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, 10);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n == 0 && ++idle > 3000)) return false;
    if (n == 0) continue;
    idle = 0;
    char buf[4096];
    ssize_t got = read(fd, buf, sizeof buf);
    if (got <= 0) return to_end;  // EIO once the other side has gone
    out.append(buf, static_cast<size_t>(got));
  }
  return true;
}

// `vorn ARGS` on a new pseudo-terminal. Each entry of `input` is typed
// once the REPL asks for more; "\x04" is Ctrl-D.
pty_result run_on_pty(const strings &args, const strings &input) {
  pty_result r;
  std::vector<char *> argv;
  std::string vorn = vorn_test::vorn_binary();
  argv.push_back(vorn.data());
  strings copy = args;
  for (std::string &a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fd = -1;
  pid_t pid = forkpty(&fd, nullptr, nullptr, nullptr);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return r;
  }
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  for (const std::string &text : input) {
    size_t from = r.out.size();
    if (!read_until(fd, r.out, from, false)) {
      r.stalled = r.out.size() == from;
      break;
    }
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) break;
  }
  if (!read_until(fd, r.out, r.out.size(), true)) {
    r.stalled = true;
    kill(pid, SIGKILL);
  }
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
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
  std::string shown = "\r\n" + r.out;
  size_t at = 0;
  for (const std::string &line : c.shown) {
    size_t found = shown.find("\r\n" + line + "\r\n", at);
    ASSERT_NE(found, std::string::npos)
        << "no line " << line << " after " << at << " in\n"
        << shown;
    at = found + line.size() + 2;
  }
}

const std::string up = "\x1b[A", left = "\x1b[D";

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, repl_test, testing::Values(
    repl_case{"values_in_source_form", {}, "",
              {"1 + 1\r", "'a' + \"b\"\r", "[1, {a: 2}, 'x']\r", "({b: 'q'})\r",
               "undefined\r", "null\r", ".exit\r"},
              0, {"2", "\"ab\"", "[1, {a:2}, \"x\"]", "({b:\"q\"})", "null"}},
    repl_case{"an_error_does_not_end_it", {}, "",
              {"null.y\r", "var a = {}; a.b.c\r", "'still here'\r", "\x04"},
              0, {"vorn: typein:1:1: TypeError: can't access property \"y\" of null",
                  "vorn: typein:2:13: TypeError: can't access property \"c\", a.b is undefined",
                  "\"still here\""}},
    repl_case{"one_global_for_all_entries", {}, "",
              {"var k = 7\r", "let m = 2\r", "k * m\r", "\x04"}, 0, {"14"}},
    repl_case{"an_entry_over_lines", {}, "",
              {"function f(n) {\r", "return n * 3\r", "}\r", "f(5)\r", ".exit\r"},
              0, {"15"}},
    repl_case{"line_editing", {}, "", {"12" + left + "3\r", "\x04"}, 0, {"132"}},
    repl_case{"history", {}, "", {"40 + 2\r", up + "\r", "\x04"}, 0, {"42", "42"}},
    repl_case{"letters_beyond_ascii", {}, "", {"'é😀'.length\r", "\x04"}, 0, {"3"}},
    repl_case{"quit_ends_it_with_its_status", {}, "", {"quit(3)\r"}, 3, {}},
    repl_case{"after_a_script", {"-i"}, "var z = 9;\nprint('script ran');",
              {"z + 1\r", "\x04"}, 0, {"script ran", "10"}},
    repl_case{"after_code", {"-i", "-e", "var w = 'from code'"}, "",
              {"w\r", "\x04"}, 0, {"\"from code\""}},
    repl_case{"after_a_failing_script", {"-i"}, "var y = 1;\nthrow new Error('boom');",
              {"y\r", "\x04"}, 0, {"1"}},
    repl_case{"quit_in_the_script_skips_it", {"-i"}, "quit(4)", {}, 4, {}}),
    vorn_test::case_name());
// clang-format on

TEST(repl, reads_standard_input_with_i_when_it_is_no_terminal) {
  temp_dir dir;
  vorn_test::run_result r = vorn_test::run(
      "/bin/sh",
      {"-c", "printf '6 * 7\\nnull.x\\n\"s\"\\n' | \"$0\" -i", vorn_test::vorn_binary()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "42\n\"s\"\n");
  EXPECT_TRUE(runner_test::matches(r.err, "^vorn: typein:2:1: TypeError: ")) << r.err;
}

}  // namespace
