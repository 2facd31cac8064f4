// The script globals: print, scriptArgs, newGlobal and gc.
#pragma once

#include <string>
#include <vector>

#include <jsapi.h>

namespace vorn {

// What the globals need to know about the run; the context's private data.
struct runner_state {
  std::vector<std::string> script_args;
};

// Makes a fresh global in its own compartment, defines the runner's globals
// in it and sends "jsextension" (context, global) to the modules inside its
// realm. False with an exception pending (or an uncatchable failure).
bool make_global(JSContext *cx, JS::MutableHandleObject global);

}  // namespace vorn
