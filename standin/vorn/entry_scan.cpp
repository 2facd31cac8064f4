// SPDX-License-Identifier: MIT
#include "entry_scan.h"

#include <cstring>

namespace vorn {

namespace {

// Bytes from 0x80 up count as word characters, so a name with UTF-8 letters stays one word.
bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '$' || c == '#' || c == '@' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The test of `c` comes first because strchr also finds the terminating zero: without it the '\0'
// that `at` gives past the line's end would pass, and the operator loop in add() would not stop.
bool operator_char(char c) { return c && std::strchr("+-*/%=&|^!<>?:~,", c); }

// After these words a '/' begins a regular expression, not a division.
bool regex_after(const std::string &word) {
  // A '/' after another word divides: "return /a/" holds an expression, "total / a" a division.
  static const char *const words[] = {"return", "typeof", "instanceof", "in",    "of",
                                      "new",    "delete", "void",       "throw", "case",
                                      "do",     "else",   "yield",      "await"};
  for (const char *w : words)
    if (word == w) return true;
  return false;
}

}  // namespace

void entry_scan::reset() { *this = entry_scan(); }

// A closer too many makes the text whole whatever else is open, since no later line can balance
// it.
bool entry_scan::may_be_whole() const {
  return unbalanced_ || (mode_ == mode::code && open_.empty() && !wants_more_);
}

// Takes the lines in order, each without its line end; the mode, the open brackets and both flags
// carry over from one call to the next.
void entry_scan::add(const std::string &line) {
  const size_t n = line.size();
  size_t i = 0;
  auto at = [&](size_t k) { return k < n ? line[k] : '\0'; };
  while (i < n) {
    char c = line[i];
    if (mode_ == mode::single_quoted || mode_ == mode::double_quoted) {
      if (c == '\\') {
        i += 2;
      } else {
        if (c == (mode_ == mode::single_quoted ? '\'' : '"')) mode_ = mode::code;
        ++i;
      }
      continue;
    }
    if (mode_ == mode::templ) {
      if (c == '\\') {
        i += 2;
      } else if (c == '`') {
        mode_ = mode::code;
        ++i;
      } else if (c == '$' && at(i + 1) == '{') {
        // The '$' marks a substitution, so its '}' leads back to the template's text. In `${ {a:
        // 1}.a }` the first '}' takes off the '{', the second finds the '$'.
        open_.push_back('$');
        mode_ = mode::code;
        regex_may_follow_ = true;
        i += 2;
      } else {
        ++i;
      }
      continue;
    }
    if (mode_ == mode::block_comment) {
      if (c == '*' && at(i + 1) == '/') {
        mode_ = mode::code;
        i += 2;
      } else {
        ++i;
      }
      continue;
    }
    // Code.
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (c == '/' && at(i + 1) == '/') {
      // `wants_more_` stays as it was, so "a + // note" still waits for its operand.
      break;
    } else if (c == '/' && at(i + 1) == '*') {
      mode_ = mode::block_comment;
      i += 2;
    } else if (c == '/' && regex_may_follow_) {
      // A regular expression ends on its line; one that does not is the
      // engine's to report.
      bool in_class = false;
      // A '/' within brackets does not end the expression: /[/]/ ends at its third slash.
      for (++i; i < n && (line[i] != '/' || in_class); ++i) {
        if (line[i] == '\\')
          ++i;
        else if (line[i] == '[')
          in_class = true;
        else if (line[i] == ']')
          in_class = false;
      }
      for (++i; i < n && word_char(line[i]); ++i) {
      }
      wants_more_ = regex_may_follow_ = false;
    } else if (c == '\'' || c == '"') {
      mode_ = c == '\'' ? mode::single_quoted : mode::double_quoted;
      wants_more_ = regex_may_follow_ = false;
      ++i;
    } else if (c == '`') {
      mode_ = mode::templ;
      wants_more_ = regex_may_follow_ = false;
      ++i;
    } else if (c == '(' || c == '[' || c == '{') {
      open_.push_back(c);
      wants_more_ = false;
      regex_may_follow_ = true;
      ++i;
    } else if (c == ')' || c == ']' || c == '}') {
      if (open_.empty()) {
        unbalanced_ = true;
      } else {
        if (c == '}' && open_.back() == '$') mode_ = mode::templ;
        open_.pop_back();
      }
      wants_more_ = regex_may_follow_ = false;
      ++i;
    } else if (c == ';') {
      wants_more_ = false;
      regex_may_follow_ = true;
      ++i;
    } else if (c == '.' && !(at(i + 1) >= '0' && at(i + 1) <= '9')) {
      // a member's dot, "?." or a spread: an operand must follow
      while (at(i) == '.') ++i;
      wants_more_ = regex_may_follow_ = true;
    } else if (operator_char(c)) {
      size_t start = i;
      while (operator_char(at(i))) ++i;
      std::string op = line.substr(start, i - start);
      bool postfix = op.size() >= 2 && (op.compare(op.size() - 2, 2, "++") == 0 ||
                                        op.compare(op.size() - 2, 2, "--") == 0);
      // "a +" leaves an operand to come; "a++" does not, and a '/' after it divides.
      wants_more_ = regex_may_follow_ = !postfix;
    } else if (word_char(c) || c == '.' || c == '\\') {
      size_t start = i;
      // A number keeps its dots, so "1." is complete, while "a." waits for a member's name.
      bool number = (c >= '0' && c <= '9') || c == '.';
      while (i < n &&
             (word_char(line[i]) || line[i] == '\\' || (number && line[i] == '.')))
        i += line[i] == '\\' ? 2 : 1;
      regex_may_follow_ = regex_after(line.substr(start, i - start));
      wants_more_ = false;
    } else {
      ++i;
    }
  }
  // A quoted string goes on past its line only after a backslash.
  bool carried = i > n;
  // A backslash as the last byte moves `i` to n + 1, which keeps the string open for the next
  // line. Any other unclosed quote falls back to code, so the scan does not wait for more lines on
  // its account.
  if ((mode_ == mode::single_quoted || mode_ == mode::double_quoted) && !carried)
    mode_ = mode::code;
}

}  // namespace vorn
