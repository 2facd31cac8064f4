#include "repl.h"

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

// One line without its newline; false at the end of input.
bool read_line(const char *prompt, std::string &line) {
  std::unique_ptr<char, decltype(&std::free)> text(readline(prompt), &std::free);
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
  add_history(entry.substr(0, entry.size() - 1).c_str());
  return true;
}

// Prints `value` as the engine's source form: strings quoted, objects and
// arrays as literals. False with an exception pending when that throws, or
// with the scripts ended when the value could not be written.
bool print_value(JSContext *cx, JS::HandleValue value) {
  if (value.isUndefined()) return true;
  JS::RootedString text(cx, JS_ValueToSource(cx, value));
  if (!text) return false;
  JS::UniqueChars bytes = JS_EncodeStringToUTF8(cx, text);
  if (!bytes) return false;
  return write_output(cx, stdout, std::string(bytes.get()) + '\n', true);
}

}  // namespace

int run_repl(JSContext *cx, JS::HandleObject global) {
  // The line editor takes the bytes typed as characters of the locale's
  // character set, and drops what does not fit the C locale's ASCII. The
  // runner reads and writes UTF-8 throughout, so the editor does too.
  if (!setlocale(LC_CTYPE, "") || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
    setlocale(LC_CTYPE, "C.UTF-8");
  // Interactive use keeps no history file; editing and recall work within
  // the session.
  using_history();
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
