#include "repl.h"

#include <dlfcn.h>
#include <editline/readline.h>
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <js/CompilationAndEvaluation.h>

#include "vornembed.h"

namespace vorn {

namespace {

// The line editor, loaded when a REPL starts: a script run needs none of it
// (nor the terminal and BSD libraries it brings), and loading them costs
// every start.
struct line_editor {
  decltype(&::readline) read = nullptr;
  decltype(&::add_history) remember = nullptr;
  decltype(&::using_history) start_history = nullptr;
};

line_editor editor;

// False, with the reason said, when the editor cannot be loaded (the REPL
// cannot start without it, as vorn could not when it was linked with it).
bool load_line_editor() {
  void *lib = dlopen(VORN_LINE_EDITOR, RTLD_NOW | RTLD_LOCAL);
  if (lib) {
    editor.read = reinterpret_cast<decltype(&::readline)>(dlsym(lib, "readline"));
    editor.remember =
        reinterpret_cast<decltype(&::add_history)>(dlsym(lib, "add_history"));
    editor.start_history =
        reinterpret_cast<decltype(&::using_history)>(dlsym(lib, "using_history"));
    if (editor.read && editor.remember && editor.start_history) return true;
  }
  const char *why = dlerror();
  diag("cannot start the REPL: %s", why ? why : VORN_LINE_EDITOR " lacks readline");
  return false;
}

// One line without its newline; false at the end of input.
bool read_line(const char *prompt, std::string &line) {
  std::unique_ptr<char, decltype(&std::free)> text(editor.read(prompt), &std::free);
  if (!text) return false;
  line = text.get();
  return true;
}

// Reads one entry: lines until they make a unit the engine can compile
// (or a syntax error it will report); `first` gets the number of its first
// line, `next` counts every line read. False at the end of input or .exit.
bool read_entry(JSContext *cx, JS::HandleObject global, std::string &entry,
                unsigned &first, unsigned &next) {
  entry.clear();
  std::string line;
  do {
    if (!read_line(entry.empty() ? "js> " : "... ", line)) return false;
    ++next;
    if (entry.empty()) {
      size_t start = line.find_first_not_of(" \t");
      if (start == std::string::npos) continue;  // an empty line asks for nothing
      if (line.compare(start, line.find_last_not_of(" \t") + 1 - start, ".exit") == 0)
        return false;
      first = next - 1;
    }
    entry += line;
    entry += '\n';
  } while (entry.empty() ||
           !JS_Utf8BufferIsCompilableUnit(cx, global, entry.data(), entry.size()));
  editor.remember(entry.substr(0, entry.size() - 1).c_str());
  return true;
}

// Prints `value` as the engine's source form: strings quoted, objects and
// arrays as literals. False with an exception pending when that throws, or
// with the scripts ended when the value could not be written.
bool print_value(JSContext *cx, JS::HandleValue value) {
  if (value.isUndefined()) return true;
  JS::RootedString text(cx, JS_ValueToSource(cx, value));
  std::string line;
  if (!text || !append_bytes(cx, text, line)) return false;
  return write_output(cx, stdout, line + '\n', true);
}

}  // namespace

int run_repl(JSContext *cx, JS::HandleObject global) {
  if (!load_line_editor()) return 1;
  // The line editor takes the bytes typed as characters of the locale's
  // character set, and drops what does not fit the C locale's ASCII. The
  // runner reads and writes UTF-8 throughout, so the editor does too.
  if (!setlocale(LC_CTYPE, "") || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
    setlocale(LC_CTYPE, "C.UTF-8");
  // Interactive use keeps no history file; editing and recall work within
  // the session.
  editor.start_history();
  JSAutoRealm realm(cx, global);
  std::string entry;
  unsigned first = 1, next = 1;
  JS::RootedValue result(cx);
  while (read_entry(cx, global, entry, first, next)) {
    result.setUndefined();
    int status = run_in_global(cx, global, "typein", entry, &result, first);
    if (status == 0 && !print_value(cx, result)) report_pending(cx);
    if (std::optional<int> end = exit_requested(cx)) return *end;
  }
  if (isatty(STDIN_FILENO)) std::putchar('\n');
  return 0;
}

}  // namespace vorn
