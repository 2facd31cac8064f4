// SPDX-License-Identifier: MIT
// What the REPL needs to know of an entry typed line by line: whether it
// may already be whole, told from the lines alone, one line at a time. The
// engine is asked only then (asking it parses the whole entry, so asking
// at every line of a long entry took time that grew with the square of
// its lines).
#pragma once

#include <string>
#include <vector>

namespace vorn {

class entry_scan {
 public:
  // Scans one more line of the entry (without its newline).
  void add(const std::string &line);

  // False while something is left open (a bracket, a string carried on by
  // a backslash, a template, a comment) or the last token asks for more
  // (an operator, a comma, a dot); true otherwise, also where the lines
  // cannot be whole (a bracket closed that was not open, a string or a
  // regular expression not ended on its line), for the engine to report.
  bool may_be_whole() const;

  void reset();

 private:
  enum class mode { code, single_quoted, double_quoted, templ, block_comment };
  mode mode_ = mode::code;
  std::vector<char> open_;        // '(', '[', '{', and '$' for a template's ${
  bool unbalanced_ = false;       // closed what was not open
  bool wants_more_ = false;       // the last token asks for an operand
  bool regex_may_follow_ = true;  // a '/' now begins a regular expression
};

}  // namespace vorn
