// What the embedding keeps for each context, as the context's private data.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <jsapi.h>

namespace vorn {

struct context_state {
  std::vector<std::string> script_args;
  // Set when the scripts must end with this status, with nothing more to
  // report: quit() was called, or output could not be written (said when it
  // happened).
  std::optional<int> exit_status;
};

inline context_state &state_of(JSContext *cx) {
  return *static_cast<context_state *>(JS_GetContextPrivate(cx));
}

}  // namespace vorn
