// What the embedding keeps for each context, as the context's private data.
#pragma once

#include <optional>
#include <string>

#include <jsapi.h>

#include "vornembed.h"

namespace vorn {

struct context_state {
  context_settings settings;
  // Where the scripts last ran out of memory ("FILE:LINE:COLUMN"; empty when
  // they have not), told by the engine's out-of-memory callback while the
  // frame that failed is still there.
  std::string out_of_memory_at;
  // Set when the scripts must end with this status, with nothing more to
  // report: quit() was called, or output could not be written (said when it
  // happened).
  std::optional<int> exit_status;
};

inline context_state &state_of(JSContext *cx) {
  return *static_cast<context_state *>(JS_GetContextPrivate(cx));
}

}  // namespace vorn
