// SPDX-License-Identifier: MIT
// What the module interface's routines (host_objects.cpp) and the
// embedder's (host_modules.cpp) share: the classes and the host's tables.
//
// Every table here is touched only by the thread that calls the host (one
// at a time: modules call it from the thread of their engine context); the
// host's own threads, a walk's stat workers (host_prefetch.h), never touch
// them, so nothing here is locked.
#pragma once

#include "host_internal.h"

#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// Objects are made only through newobject, so the host keeps no creation or
// menu routine.
struct vorn_class {
  vorn_method freefn;
  int32_t size;
  std::string module;  // "" for classes the host describes itself
  struct message {
    vorn_symbol *name;
    vorn_method fn;
  };
  std::vector<message> messages;
  const host_builtin *builtin;  // null for the classes of modules
  // A built-in class's methods, by symbol: a call compares pointers only.
  std::vector<std::pair<vorn_symbol *, host_method_fn>> methods;
};

// The tables live until the process ends; they are never destroyed so that
// modules may still call in while the process shuts down. No exception
// leaves the library: where a table cannot grow, the routine gives its
// documented failure.
struct host_state {
  std::unordered_map<std::string_view, vorn_symbol *> symbols;
  std::vector<std::unique_ptr<vorn_class>> classes;  // in description order
  std::unordered_set<const vorn_class *> known_classes;
  std::unordered_set<const void *> builtin_objects;  // live, with methods
  std::vector<void *> modules;                       // dlopen handles, in load order
  std::unordered_set<std::string> folder_modules;    // file names loaded from folders
  std::string loading;                               // module in ext_main
  vorn_class *describing =
      nullptr;                  // the class addmess adds to; null after a failed setup
  char load_failure[160] = "";  // why the module in ext_main fails to load
  host_state() {
    vorn_boundary([&] { symbols.reserve(1024); }, [] {});  // else grows as it can
  }
};

inline host_state &host_tables() {
  static host_state *s = new (std::nothrow) host_state;
  if (!s) host_stop(host_out_of_memory);
  return *s;
}

// A routine given as vorn_method, as the type it is called with.
template <typename F> F host_cast(vorn_method fn) {
  // Through the generic function type, which may be cast to any other.
  return reinterpret_cast<F>(reinterpret_cast<void (*)(void)>(fn));
}
