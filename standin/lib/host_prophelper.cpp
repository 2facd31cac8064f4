// SPDX-License-Identifier: MIT
// The built-in "jsprophelper" of the name space "nobox": maps the engine's
// property keys of a property table to the table's small ids.
//
// Every context has its own runtime, and a key means something only in the
// runtime that made it. So the helper keeps one table of keys per context,
// made on that context's first call: each row name is atomized and pinned
// there, so its key stays the same for the life of that runtime, and a
// lookup compares raw key bits only (atoms are unique within a runtime).
// The tables are small and open-addressed, and the context asked last is
// kept first: every property read of a script asks.
#include "host_internal.h"

#include <js/Id.h>
#include <js/String.h>
#include <jsapi.h>

#include <cstdlib>

namespace {

struct prop_key {
  uintptr_t bits;  // 0 marks a free slot: no key has those bits
  int32_t tinyid;
};

// The keys of the table's rows in one context; the slots follow the record.
struct context_keys {
  JSContext *cx;
  context_keys *next;
  prop_key *slots() { return reinterpret_cast<prop_key *>(this + 1); }
};
static_assert(alignof(context_keys) >= alignof(prop_key), "slots follow the record");

struct prophelper {
  vorn_object header;
  const vorn_proprow *table;
  size_t rows;
  int shift;                  // 64 less the log2 of the slot count
  size_t mask;                // slot count less one
  context_keys *keys;         // the context asked last first
  prophelper *newer, *older;  // every live helper, for vornhost_context_destroyed
};

// The live helpers, newest first. The host is called by one thread at a time
// (its stat workers never come here): a context on another thread calls in
// only while the others wait.
prophelper *live_helpers;

// Multiplicative hashing: the top bits of the product mix all of the key's.
size_t slot_of(uintptr_t bits, int shift) {
  return static_cast<size_t>((uint64_t{bits} * 0x9e3779b97f4a7c15u) >> shift);
}

// The row keys pinned in `cx`'s runtime; null (no exception left pending)
// when they cannot be made.
context_keys *make_keys(const prophelper &h, JSContext *cx) {
  auto *k = static_cast<context_keys *>(
      std::calloc(1, sizeof(context_keys) + (h.mask + 1) * sizeof(prop_key)));
  if (!k) return nullptr;
  k->cx = cx;
  prop_key *slots = k->slots();
  for (size_t row = 0; row < h.rows; ++row) {
    JSString *atom = JS_AtomizeAndPinString(cx, h.table[row].name);
    if (!atom) {
      JS_ClearPendingException(cx);
      std::free(k);
      return nullptr;
    }
    uintptr_t bits = JS::PropertyKey::fromPinnedString(atom).asRawBits();
    size_t i = slot_of(bits, h.shift);
    while (slots[i].bits && slots[i].bits != bits) i = (i + 1) & h.mask;
    if (!slots[i].bits)
      slots[i] = {bits, h.table[row].tinyid};  // the first row of a name wins
  }
  return k;
}

// The keys of a context other than the one asked last: found or made, and
// moved first.
__attribute__((noinline)) context_keys *keys_for(prophelper &h, JSContext *cx) {
  context_keys **at = &h.keys;
  while (*at && (*at)->cx != cx) at = &(*at)->next;
  context_keys *k = *at;
  if (k) {
    *at = k->next;
  } else if (!(k = make_keys(h, cx))) {
    return nullptr;
  }
  k->next = h.keys;
  h.keys = k;
  return k;
}

void *prophelper_create(vorn_class *cls, void *const words[8]) {
  auto *cx = static_cast<JSContext *>(words[0]);
  auto *table = static_cast<const vorn_proprow *>(words[1]);
  if (!cx || !table) return nullptr;
  prophelper h{};
  h.table = table;
  while (table[h.rows].name) ++h.rows;
  // At most half full, so a search always meets a free slot.
  int log2 = 1;
  while ((size_t{1} << log2) < 2 * h.rows) ++log2;
  h.mask = (size_t{1} << log2) - 1;
  h.shift = 64 - log2;
  // The context it is made with first: a helper whose names cannot be
  // pinned there is not made at all.
  h.keys = make_keys(h, cx);
  if (!h.keys) return nullptr;
  auto *made = static_cast<prophelper *>(host_alloc_object(cls));
  if (!made) {
    std::free(h.keys);
    return nullptr;
  }
  h.header = made->header;
  *made = h;
  made->older = live_helpers;
  if (live_helpers) live_helpers->newer = made;
  live_helpers = made;
  return made;
}

void free_keys(context_keys *k) {
  while (k) {
    context_keys *next = k->next;
    std::free(k);
    k = next;
  }
}

void prophelper_free(void *obj) {
  auto *h = static_cast<prophelper *>(obj);
  free_keys(h->keys);
  (h->newer ? h->newer->older : live_helpers) = h->older;
  if (h->older) h->older->newer = h->newer;
}

// (context, raw key bits, int32_t *tinyid): 0 and the small id when the
// table names the key in that context; nonzero and nothing stored otherwise.
void *prophelper_jsidtoint(void *obj, void *const words[8]) {
  auto *h = static_cast<prophelper *>(obj);
  auto *cx = static_cast<JSContext *>(words[0]);
  auto bits = reinterpret_cast<uintptr_t>(words[1]);
  auto *out = static_cast<int32_t *>(words[2]);
  if (!cx || !out || !bits) return host_refused();
  context_keys *k = h->keys;
  if ((!k || k->cx != cx) && !(k = keys_for(*h, cx))) return host_refused();
  const prop_key *slots = k->slots();
  for (size_t i = slot_of(bits, h->shift);; i = (i + 1) & h->mask) {
    const prop_key &slot = slots[i];
    if (slot.bits == bits) {
      *out = slot.tinyid;
      return nullptr;
    }
    if (!slot.bits) return host_refused();
  }
}

const host_method_row prophelper_methods[] = {
    {"jsidtoint", prophelper_jsidtoint},
    {nullptr, nullptr},
};

}  // namespace

const host_builtin host_prophelper = {
    "nobox",
    "jsprophelper",
    sizeof(prophelper),
    prophelper_create,
    VORN_METHOD(prophelper_free),
    prophelper_methods,
};

void vornhost_context_destroyed(JSContext *cx) noexcept {
  for (prophelper *h = live_helpers; h; h = h->older) {
    context_keys **at = &h->keys;
    while (*at && (*at)->cx != cx) at = &(*at)->next;
    if (!*at) continue;
    context_keys *gone = *at;
    *at = gone->next;
    std::free(gone);
  }
}
