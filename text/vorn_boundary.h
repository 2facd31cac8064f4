// SPDX-License-Identifier: MIT
// Where the standard library's exceptions stop. Our code is called from
// frames that cannot take an exception: a C caller of the host library, the
// engine calling a native or a callback (its frames have no handlers), the
// start of a thread, the C runtime calling main. Each such entry runs its
// body through vorn_boundary, which holds the one rule: memory the standard
// library cannot get is the entry's documented out-of-memory failure, and
// nothing else is expected.
#ifndef VORN_BOUNDARY_H
#define VORN_BOUNDARY_H

#include <new>
#include <stdexcept>

// Gives what `body()` gives; when the standard library runs out of memory
// on the way (std::bad_alloc, or std::length_error: a text or a table grown
// past what can be had) what `out_of_memory()` gives instead. Any other
// exception is a fault of ours: being noexcept, the boundary ends the
// process there (std::terminate) rather than unwind through frames that
// cannot take it, or pass it off as a shortage of memory.
template <typename Body, typename Failure>
auto vorn_boundary(Body &&body, Failure &&out_of_memory) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc &) {
  } catch (const std::length_error &) {
  }
  return out_of_memory();
}

#endif  // VORN_BOUNDARY_H
