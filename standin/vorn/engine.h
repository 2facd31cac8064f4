// The engine's lifetime and running a script in it.
#pragma once

#include <string>

#include <jsapi.h>

namespace vorn {

// Starts the engine: JS_Init, the one context with its stack limit, promise
// jobs and self-hosted code. Null (with a message on stderr) on failure.
JSContext *start_engine();

// Destroys the context, which finalizes every object still alive, then
// shuts the engine down.
void stop_engine(JSContext *cx);

// Runs `source` (UTF-8) as a script named `filename` in a fresh global, then
// the promise jobs it queued. The exit status: 0 on success; 1 after an
// uncaught exception, an unhandled promise rejection or an uncatchable
// termination, reported on stderr.
int run_script(JSContext *cx, const std::string &filename, const std::string &source);

}  // namespace vorn
