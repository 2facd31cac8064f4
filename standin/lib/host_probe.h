// SPDX-License-Identifier: MIT
// Tables of open addressing: a power of two of slots, each entry at the
// first free slot from its hash on (linear probing), which the host keeps
// where a lookup runs for every folder a walk opens.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

// The least power of two no less than `n`.
inline size_t power_of_two_from(size_t n) {
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

// The slot of `table` where a search from the home slot of `hash` ends:
// the first that is `empty` or holds an entry `found` takes.
template <class Slot, class Found>
size_t probe_slot(const std::vector<Slot> &table, size_t hash, Slot empty, Found found) {
  const size_t mask = table.size() - 1;
  size_t i = hash & mask;
  while (table[i] != empty && !found(table[i])) i = (i + 1) & mask;
  return i;
}

// The free slot where an entry of `hash` goes.
template <class Slot>
size_t probe_free(const std::vector<Slot> &table, size_t hash, Slot empty) {
  return probe_slot(table, hash, empty, [](const Slot &) { return false; });
}

// Frees the slot `hole` of `table`, moving up the entries after it that a
// lookup would otherwise no longer reach from their home slot (`home` gives
// an entry's hash).
template <class Slot, class Home>
void probe_remove(std::vector<Slot> &table, size_t hole, Slot empty, Home home) {
  const size_t mask = table.size() - 1;
  table[hole] = empty;
  for (size_t j = (hole + 1) & mask; table[j] != empty; j = (j + 1) & mask) {
    const size_t at = home(table[j]) & mask;
    // Stays when its home lies cyclically after the hole, up to j.
    if (hole <= j ? (at > hole && at <= j) : (at > hole || at <= j)) continue;
    table[hole] = std::exchange(table[j], empty);
    hole = j;
  }
}
