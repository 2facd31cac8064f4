// SPDX-License-Identifier: MIT
#include "repl.h"

#include <dlfcn.h>
#include <histedit.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include <js/CompilationAndEvaluation.h>

#include "entry_scan.h"
#include "history.h"
#include "vorn_boundary.h"
#include "vornembed.h"

namespace vorn {

namespace {

// ---- the line editor ---------------------------------------------------------

// libedit, loaded when a REPL starts on a terminal: a script run needs none
// of it (nor the terminal and BSD libraries it brings), and loading them
// costs every start.
struct editline_api {
  decltype(&::el_init) init;
  decltype(&::el_end) end;
  decltype(&::el_set) set;
  decltype(&::el_wset) wset;
  decltype(&::el_gets) gets;
  decltype(&::el_line) line;
  decltype(&::el_insertstr) insert;
  decltype(&::el_source) source;
  decltype(&::history_init) history_init;
  decltype(&::history_end) history_end;
  decltype(&::history) history;
};

editline_api edit;

// False, with the reason said, when the editor cannot be loaded (the REPL
// cannot start on a terminal without it).
bool load_line_editor() {
  void *lib = dlopen(VORN_LINE_EDITOR, RTLD_NOW | RTLD_LOCAL);
  bool all = lib != nullptr;
  auto take = [&](auto &fn, const char *name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(lib ? dlsym(lib, name)
                                                                     : nullptr);
    all = all && fn;
  };
  take(edit.init, "el_init");
  take(edit.end, "el_end");
  take(edit.set, "el_set");
  take(edit.wset, "el_wset");
  take(edit.gets, "el_gets");
  take(edit.line, "el_line");
  take(edit.insert, "el_insertstr");
  take(edit.source, "el_source");
  take(edit.history_init, "history_init");
  take(edit.history_end, "history_end");
  take(edit.history, "history");
  if (all) return true;
  const char *why = dlerror();
  diag("cannot start the REPL: %s",
       why ? why : VORN_LINE_EDITOR " lacks the editline calls");
  return false;
}

// ---- the session ---------------------------------------------------------------

struct session {
  JSContext *cx = nullptr;
  JSObject *global = nullptr;  // rooted by the caller
  EditLine *el = nullptr;      // null when standard input is no terminal
  History *hist = nullptr;
  const char *prompt = "js> ";
  bool interrupted = false;  // Ctrl-C ended the last line read
  bool line_was_empty = false;
  mbstate_t decoding{};
  history_file file;
  bool keep_file = false;
};

session *current = nullptr;

enum class got { line, end, interrupt, failure };

char *prompt_of(EditLine *) { return const_cast<char *>(current->prompt); }

// The editor's keys, read here: a Ctrl-C that comes as a signal (sent by
// another process) stands for the key, which the terminal gives as a byte
// while the editor has it. UTF-8 by the locale set in run_repl.
int get_key(EditLine *, wchar_t *key) {
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {interrupt_fd(), POLLIN, 0}};
    int n = poll(fds, interrupt_fd() >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (fds[1].revents && take_interrupt()) {
      *key = 3;  // Ctrl-C
      return 1;
    }
    if (!fds[0].revents) continue;
    char byte;
    ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return static_cast<int>(got);
    wchar_t c;
    size_t used = mbrtowc(&c, &byte, 1, &current->decoding);
    if (used == static_cast<size_t>(-2)) continue;  // more bytes to come
    if (used == static_cast<size_t>(-1)) {
      current->decoding = mbstate_t{};
      c = L'\uFFFD';
    }
    *key = c;
    return 1;
  }
}

unsigned char on_ctrl_c(EditLine *el, int) {
  const LineInfo *line = edit.line(el);
  current->line_was_empty = line->lastchar == line->buffer;
  current->interrupted = true;
  return CC_EOF;
}

// Ctrl-Z, a byte while the editor reads: the job stops as the terminal
// would have stopped it (the editor's own handler puts the terminal back
// and takes it again on return).
unsigned char on_ctrl_z(EditLine *, int) {
  kill(0, SIGTSTP);
  return CC_REDISPLAY;
}

unsigned char on_tab(EditLine *el, int);

// Keys as the terminal gives them: Ctrl-C and Ctrl-Z as bytes (the editor
// turns the terminal's signals off while it reads), so that Ctrl-C clears
// the line rather than ending the process.
bool start_editor(session &s) {
  s.el = edit.init("vorn", stdin, stdout, stderr);
  s.hist = edit.history_init();
  if (!s.el || !s.hist) return false;
  HistEvent event;
  edit.history(s.hist, &event, H_SETSIZE, static_cast<int>(history_file::max_entries));
  edit.history(s.hist, &event, H_SETUNIQUE, 1);
  edit.set(s.el, EL_HIST, edit.history, s.hist);
  edit.set(s.el, EL_PROMPT, prompt_of);
  edit.set(s.el, EL_EDITOR, "emacs");
  edit.set(s.el, EL_SIGNAL, 1);
  edit.source(s.el, nullptr);  // the user's ~/.editrc
  edit.set(s.el, EL_GETCFN, get_key);
  // Named in wide text, which the editor keeps as it is given (narrow
  // names it copies, and never frees).
  edit.wset(s.el, EL_ADDFN, L"vorn-interrupt", L"clear the line", on_ctrl_c);
  edit.wset(s.el, EL_ADDFN, L"vorn-complete", L"complete the name", on_tab);
  edit.wset(s.el, EL_ADDFN, L"vorn-suspend", L"stop the job", on_ctrl_z);
  edit.set(s.el, EL_BIND, "^C", "vorn-interrupt", nullptr);
  edit.set(s.el, EL_BIND, "^I", "vorn-complete", nullptr);
  edit.set(s.el, EL_BIND, "^Z", "vorn-suspend", nullptr);
  edit.set(s.el, EL_SETTY, "-d", "-isig", nullptr);
  return true;
}

// One line without its newline. The end of input is told from a failure
// (a read error, or memory the editor or the C library could not get) by
// the editor's count and the stream's end flag, not by the missing line.
got read_line(session &s, const char *prompt, std::string &line) {
  s.prompt = prompt;
  s.interrupted = false;
  errno = 0;
  if (s.el) {
    int count = 0;
    const char *text = edit.gets(s.el, &count);
    if (s.interrupted) return got::interrupt;
    // A line read but not turned into the locale's bytes has a count.
    if (!text) return count == 0 ? got::end : got::failure;
    line = text;
  } else {
    // Not a terminal: lines as they come, no prompt.
    char *text = nullptr;
    size_t size = 0;
    ssize_t n = getline(&text, &size, stdin);
    int err = errno;
    if (n >= 0) line.assign(text, static_cast<size_t>(n));
    std::free(text);
    if (n < 0) {
      if (std::feof(stdin)) return got::end;
      std::clearerr(stdin);
      if (err != EINTR) {
        errno = err;
        return got::failure;
      }
      if (!take_interrupt()) return read_line(s, prompt, line);
      s.line_was_empty = true;
      return got::interrupt;
    }
  }
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return got::line;
}

// ---- completion ------------------------------------------------------------------

const char *const keywords[] = {
    "async",    "await",      "break",   "case",   "catch",    "class",  "const",
    "continue", "debugger",   "default", "delete", "do",       "else",   "export",
    "extends",  "false",      "finally", "for",    "function", "if",     "import",
    "in",       "instanceof", "let",     "new",    "null",     "return", "super",
    "switch",   "this",       "throw",   "true",   "try",      "typeof", "undefined",
    "var",      "void",       "while",   "with",   "yield"};

bool identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// The names that could complete the words before the cursor (`a.b.pre`,
// or `pre` for a global), in `names`; `typed` gets what is typed of the
// last word. Only names and dots are taken.
void candidates(const std::string &before, std::string &typed,
                std::vector<std::string> &names) {
  size_t start = before.size();
  while (start > 0 && (identifier_char(before[start - 1]) || before[start - 1] == '.'))
    --start;
  std::string expression = before.substr(start);
  size_t dot = expression.rfind('.');
  typed = dot == std::string::npos ? expression : expression.substr(dot + 1);
  std::string base = dot == std::string::npos ? "" : expression.substr(0, dot);
  if (dot == 0) return;  // after what is not a name: (x).a, [1].a
  if (!base.empty() &&
      (base.front() == '.' || (base.front() >= '0' && base.front() <= '9') ||
       base.find("..") != std::string::npos || base.back() == '.'))
    return;
  JSContext *cx = current->cx;
  JS::RootedObject global(cx, current->global);
  if (!completion_names(cx, global, base, names)) JS_ClearPendingException(cx);
  if (base.empty()) names.insert(names.end(), std::begin(keywords), std::end(keywords));
  names.erase(std::remove_if(names.begin(), names.end(),
                             [&](const std::string &n) {
                               return n.compare(0, typed.size(), typed) != 0;
                             }),
              names.end());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

// Tab: the rest of the one name that fits, or of what all that fit share;
// when nothing more can be added, the names that fit are listed. A Tab
// with no word before it is a Tab.
unsigned char complete(EditLine *el) {
  const LineInfo *line = edit.line(el);
  std::string before(line->buffer, line->cursor);
  char last = before.empty() ? ' ' : before.back();
  if (!identifier_char(last) && last != '.') {
    edit.insert(el, "\t");
    return CC_REFRESH;
  }
  std::string typed;
  std::vector<std::string> names;
  candidates(before, typed, names);
  if (names.empty()) return CC_REFRESH_BEEP;
  std::string shared = names.front();
  for (const std::string &n : names) {
    size_t k = 0;
    while (k < shared.size() && k < n.size() && shared[k] == n[k]) ++k;
    shared.resize(k);
  }
  if (shared.size() > typed.size()) {
    edit.insert(el, shared.c_str() + typed.size());
    return CC_REFRESH;
  }
  if (names.size() == 1) return CC_REFRESH;
  winsize ws{};
  size_t columns =
      ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col ? ws.ws_col : 80;
  size_t width = 0;
  for (const std::string &n : names) width = std::max(width, n.size() + 2);
  size_t per_line = std::max<size_t>(1, columns / width), at = 0;
  std::string list = "\n";
  for (const std::string &n : names) {
    list += n;
    list += ++at % per_line == 0 ? std::string("\n") : std::string(width - n.size(), ' ');
  }
  if (at % per_line) list += '\n';
  std::fputs(list.c_str(), stdout);
  std::fflush(stdout);
  return CC_REDISPLAY;
}

// Called by the editor, whose frames take no exception: without the memory
// to complete, a beep.
unsigned char on_tab(EditLine *el, int) {
  return vorn_boundary([&] { return complete(el); },
                       [] { return static_cast<unsigned char>(CC_REFRESH_BEEP); });
}

// ---- entries ------------------------------------------------------------------------

const char help_text[] =
    "Commands, typed alone on a line:\n"
    "  .help   this text\n"
    "  .exit   leave (so do Ctrl-D on an empty line and Ctrl-C twice)\n"
    "Keys: Tab completes a global or, after a dot, a property name;\n"
    "  Ctrl-C clears the line, or stops the entry that runs; Up and Down\n"
    "  recall earlier entries, also of earlier sessions.\n"
    "Globals: print(...), printErr(...), console.log(...) (also .info,\n"
    "  .debug, and .error, .warn to stderr), load(file...),\n"
    "  readFile(path[, \"binary\"[, offset[, length]]]), getenv(name),\n"
    "  scriptArgs, quit([status]), isatty(fd), escapeControls(text),\n"
    "  newGlobal(), evalInContext(code), gc(), and the modules' classes,\n"
    "  such as new Folder(path) (\"./name\" for a folder of the working\n"
    "  folder, a bare name is searched for).\n";

// The line without blanks at either end.
std::string trimmed(const std::string &line) {
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  return line.substr(start, line.find_last_not_of(" \t") + 1 - start);
}

enum class entry { run, end, failure };

// Reads one entry: lines until they may make a unit the engine can
// compile (or a syntax error it will report); `first` gets the number of
// its first line, `next` counts every line read. A Ctrl-C drops what was
// typed of the entry; a second one on an empty line, right after the
// first, ends the REPL.
entry read_entry(session &s, std::string &text, unsigned &first, unsigned &next) {
  JSContext *cx = s.cx;
  JS::RootedObject global(cx, s.global);
  text.clear();
  entry_scan scan;
  bool asked_to_leave = false;
  std::string line;
  for (;;) {
    got g = read_line(s, text.empty() ? "js> " : "... ", line);
    if (g == got::failure) {
      int err = errno;
      diag("cannot read the entry: %s", std::strerror(err ? err : EIO));
      return entry::failure;
    }
    if (g == got::end) return entry::end;
    if (g == got::interrupt) {
      bool empty = text.empty() && s.line_was_empty;
      text.clear();
      scan.reset();
      if (s.el) std::putchar('\n');
      if (empty && asked_to_leave) return entry::end;
      asked_to_leave = empty;
      if (empty)
        std::fputs("(To leave, press Ctrl-C again, or Ctrl-D, or type .exit)\n", stdout);
      std::fflush(stdout);
      continue;
    }
    asked_to_leave = false;
    ++next;
    if (text.empty()) {
      std::string command = trimmed(line);
      if (command.empty()) continue;  // an empty line asks for nothing
      if (command == ".exit") return entry::end;
      if (command == ".help") {
        std::fputs(help_text, stdout);
        std::fflush(stdout);
        continue;
      }
      first = next - 1;
    }
    text += line;
    text += '\n';
    // An entry recalled from the history comes as one line of many.
    for (size_t at = 0, end; at <= line.size(); at = end + 1) {
      end = std::min(line.find('\n', at), line.size());
      scan.add(line.substr(at, end - at));
    }
    if (scan.may_be_whole() &&
        JS_Utf8BufferIsCompilableUnit(cx, global, text.data(), text.size()))
      break;
  }
  std::string remembered = text.substr(0, text.size() - 1);
  if (s.hist) {
    HistEvent event;
    edit.history(s.hist, &event, H_ENTER, remembered.c_str());
  }
  std::string why;
  if (s.keep_file && !s.file.add(remembered, why)) {
    diag("history no longer kept: %s", why.c_str());
    s.keep_file = false;
  }
  return entry::run;
}

// The history file, when one is to be kept; a file that cannot be used
// is said once and the session goes on without it.
void open_history(session &s) {
  const char *named = std::getenv("VORN_HISTORY"), *state = std::getenv("XDG_STATE_HOME"),
             *home = std::getenv("HOME");
  std::string path = history_path(named, state, home);
  if (path.empty()) return;
  std::string why;
  s.keep_file = s.file.open(path, history_base(named, state, home), why);
  if (!s.keep_file) {
    diag("no history kept: %s", why.c_str());
    return;
  }
  HistEvent event;
  for (const std::string &e : s.file.entries())
    edit.history(s.hist, &event, H_ENTER, e.c_str());
}

void stop_editor(session &s) {
  if (s.el) edit.end(s.el);
  if (s.hist) edit.history_end(s.hist);
}

}  // namespace

int run_repl(JSContext *cx, JS::HandleObject global) {
  session s;
  s.cx = cx;
  s.global = global;
  current = &s;
  bool terminal = isatty(STDIN_FILENO);
  if (terminal) {
    if (!load_line_editor()) return 1;
    // The editor takes the bytes typed as characters of the locale's
    // character set. The runner reads and writes UTF-8 throughout, so the
    // editor does too.
    if (!setlocale(LC_CTYPE, "") || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
      setlocale(LC_CTYPE, "C.UTF-8");
    if (!start_editor(s)) {
      int err = errno;
      stop_editor(s);
      diag("cannot start the REPL: %s", std::strerror(err ? err : ENOMEM));
      return 1;
    }
    open_history(s);
  }
  JSAutoRealm realm(cx, global);
  warn_in_global(cx, global);
  std::string text;
  unsigned first = 1, next = 1;
  JS::RootedValue result(cx);
  int status = 0;
  for (;;) {
    std::fflush(stdout);
    entry e = read_entry(s, text, first, next);
    if (e != entry::run) {
      status = e == entry::failure ? 1 : 0;
      if (e == entry::end && s.el) std::putchar('\n');
      break;
    }
    result.setUndefined();
    int run = run_in_global(cx, global, "typein", text, &result, first);
    settle_interrupted_entry(cx);
    if (run == 0 && !result.isUndefined() &&
        !(show_value(cx, result) && write_output(cx, stdout, "", true)))
      report_pending(cx);
    if (std::optional<int> end = exit_requested(cx)) {
      status = *end;
      break;
    }
  }
  stop_editor(s);
  current = nullptr;
  return status;
}

}  // namespace vorn
