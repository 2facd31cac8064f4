// What the embedding keeps for each context, as the context's private data.
#pragma once

#include <string>
#include <vector>

#include <jsapi.h>

namespace vorn {

struct context_state {
  std::vector<std::string> script_args;
};

inline context_state &state_of(JSContext *cx) {
  return *static_cast<context_state *>(JS_GetContextPrivate(cx));
}

}  // namespace vorn
