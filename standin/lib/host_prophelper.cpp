// The built-in "jsprophelper" of the name space "nobox": maps the engine's
// property keys of a property table to the table's small ids.
//
// Each row name is atomized and pinned when the helper is made, so its key
// stays the same for the life of the runtime; a lookup then compares raw
// key bits only (atoms are unique within a runtime). The keys are kept in
// a small open-addressed table: every property read of a script asks.
#include "host_internal.h"

#include <js/Id.h>
#include <js/String.h>
#include <jsapi.h>

#include <cstdlib>

namespace {

struct prop_key {
  uintptr_t bits; // 0 marks a free slot: no key has those bits
  int32_t tinyid;
};

struct prophelper {
  vorn_object header;
  JSContext *cx; // keys are valid in this context's runtime only
  int shift;     // 64 less the log2 of the slot count
  size_t mask;   // slot count less one
  prop_key *slots;
};

// Multiplicative hashing: the top bits of the product mix all of the key's.
size_t slot_of(uintptr_t bits, int shift) {
  return static_cast<size_t>((uint64_t{bits} * 0x9e3779b97f4a7c15u) >> shift);
}

void *prophelper_create(vorn_class *cls, void *const words[8]) {
  auto *cx = static_cast<JSContext *>(words[0]);
  auto *table = static_cast<const vorn_proprow *>(words[1]);
  if (!cx || !table) return nullptr;
  size_t rows = 0;
  while (table[rows].name) ++rows;
  // At most half full, so a search always meets a free slot.
  int log2 = 1;
  while ((size_t{1} << log2) < 2 * rows) ++log2;
  size_t mask = (size_t{1} << log2) - 1;
  auto *slots = static_cast<prop_key *>(std::calloc(mask + 1, sizeof(prop_key)));
  if (!slots) return nullptr;
  int shift = 64 - log2;
  for (size_t row = 0; row < rows; ++row) {
    JSString *atom = JS_AtomizeAndPinString(cx, table[row].name);
    if (!atom) {
      JS_ClearPendingException(cx);
      std::free(slots);
      return nullptr;
    }
    uintptr_t bits = JS::PropertyKey::fromPinnedString(atom).asRawBits();
    size_t i = slot_of(bits, shift);
    while (slots[i].bits && slots[i].bits != bits) i = (i + 1) & mask;
    if (!slots[i].bits) slots[i] = {bits, table[row].tinyid}; // the first row of a name wins
  }
  auto *h = static_cast<prophelper *>(newobject(cls));
  h->cx = cx;
  h->shift = shift;
  h->mask = mask;
  h->slots = slots;
  return h;
}

void prophelper_free(void *obj) { std::free(static_cast<prophelper *>(obj)->slots); }

// (context, raw key bits, int32_t *tinyid): 0 and the small id when the
// table names the key; nonzero and nothing stored otherwise.
void *prophelper_jsidtoint(void *obj, void *const words[8]) {
  auto *h = static_cast<prophelper *>(obj);
  auto bits = reinterpret_cast<uintptr_t>(words[1]);
  auto *out = static_cast<int32_t *>(words[2]);
  if (static_cast<JSContext *>(words[0]) != h->cx || !out || !bits) return host_refused();
  for (size_t i = slot_of(bits, h->shift);; i = (i + 1) & h->mask) {
    const prop_key &slot = h->slots[i];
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

} // namespace

const host_builtin host_prophelper = {
    "nobox",
    "jsprophelper",
    sizeof(prophelper),
    prophelper_create,
    VORN_METHOD(prophelper_free),
    prophelper_methods,
};
