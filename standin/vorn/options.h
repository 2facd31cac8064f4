// SPDX-License-Identifier: MIT
// The runner's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorn {

struct options {
  std::vector<std::string> paths;       // --path DIR, in order
  std::vector<std::string> extensions;  // --extensions DIR, in order
  size_t max_heap_mb = 0;               // --max-heap MB; 0 when not given
  std::optional<std::string> code;      // -e CODE
  std::string script;                   // the script file unless -e; "-" is stdin,
                                        // "" when neither was given
  bool interactive = false;             // -i: the REPL after the script
  bool warnings = false;                // --warnings: the modules warn of likely mistakes
  std::vector<std::string> args;        // everything after the script or CODE
};

enum class command { run, help, version, usage_error };

struct parsed_options {
  command what = command::usage_error;
  options opts;
  std::string error;  // for usage_error: what was wrong
};

// Parses the arguments that follow the program name. Options end at the
// script name, after -e CODE, or at "--"; what follows is the script's.
// Neither a script nor CODE is a run too: the caller decides between the
// REPL and a script on standard input.
parsed_options parse_options(const std::vector<std::string> &argv);

// The one-line synopsis, and the full text for --help; both end with a
// newline.
std::string usage_line();
std::string help_text();

}  // namespace vorn
