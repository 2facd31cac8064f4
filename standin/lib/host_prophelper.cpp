// The built-in "jsprophelper" of the name space "nobox": maps the engine's
// property keys of a property table to the table's small ids.
//
// Each row name is atomized and pinned when the helper is made, so its key
// stays the same for the life of the runtime; a lookup then compares raw
// key bits only (atoms are unique within a runtime).
#include "host_internal.h"

#include <js/Id.h>
#include <js/String.h>
#include <jsapi.h>

#include <cstdlib>

namespace {

struct prop_key {
  uintptr_t bits;
  int32_t tinyid;
};

struct prophelper {
  vorn_object header;
  JSContext *cx; // keys are valid in this context's runtime only
  int32_t count;
  prop_key *keys;
};

void *prophelper_create(vorn_class *cls, void *const words[8]) {
  auto *cx = static_cast<JSContext *>(words[0]);
  auto *table = static_cast<const vorn_proprow *>(words[1]);
  if (!cx || !table) return nullptr;
  int32_t rows = 0;
  while (table[rows].name) ++rows;
  auto *keys = static_cast<prop_key *>(std::calloc(rows ? rows : 1, sizeof(prop_key)));
  if (!keys) return nullptr;
  for (int32_t i = 0; i < rows; ++i) {
    JSString *atom = JS_AtomizeAndPinString(cx, table[i].name);
    if (!atom) {
      JS_ClearPendingException(cx);
      std::free(keys);
      return nullptr;
    }
    keys[i] = {JS::PropertyKey::fromPinnedString(atom).asRawBits(), table[i].tinyid};
  }
  auto *h = static_cast<prophelper *>(newobject(cls));
  h->cx = cx;
  h->count = rows;
  h->keys = keys;
  return h;
}

void prophelper_free(void *obj) { std::free(static_cast<prophelper *>(obj)->keys); }

// (context, raw key bits, int32_t *tinyid): 0 and the small id when the
// table names the key; nonzero and nothing stored otherwise.
void *prophelper_jsidtoint(void *obj, void *const words[8]) {
  auto *h = static_cast<prophelper *>(obj);
  auto bits = reinterpret_cast<uintptr_t>(words[1]);
  auto *out = static_cast<int32_t *>(words[2]);
  if (static_cast<JSContext *>(words[0]) != h->cx || !out) return host_refused();
  for (int32_t i = 0; i < h->count; ++i) {
    if (h->keys[i].bits == bits) {
      *out = h->keys[i].tinyid;
      return nullptr;
    }
  }
  return host_refused();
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
    reinterpret_cast<vorn_method>(reinterpret_cast<void (*)(void)>(prophelper_free)),
    prophelper_methods,
};
