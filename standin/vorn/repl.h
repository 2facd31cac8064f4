// SPDX-License-Identifier: MIT
// The read-eval-print loop.
#pragma once

#include <jsapi.h>

namespace vorn {

// Reads entries from standard input, with line editing and history on a
// terminal, and runs each in `global`, printing its value in the engine's
// source form (nothing for undefined). An entry that is not yet a whole
// statement goes on over more lines. An error is reported and the loop
// goes on. Ends at ".exit" or the end of input with status 0, or with the
// status the scripts asked for (quit(), a lost write).
int run_repl(JSContext *cx, JS::HandleObject global);

}  // namespace vorn
