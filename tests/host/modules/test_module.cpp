// SPDX-License-Identifier: MIT
// A module for the loading tests; built once per MODULE_TAG.
#include <cstring>

#include "vornapi.h"

namespace {

vorn_class *module_class;

void *module_new() { return newobject(module_class); }

void module_free(void *) {}

// "modtest-tag": appends the tag to the text in `word1` when the receiver is
// null, as the host promises, and counts the calls in `*word2`.
void *module_tag(void *receiver, void *word1, void *word2) {
  if (!receiver) std::strcat(static_cast<char *>(word1), MODULE_TAG " ");
  ++*static_cast<int *>(word2);
  return nullptr;
}

// "modtest-complain": posts the text in `word1` for an object of the class.
void *module_complain(void *, void *word1, void *) {
  void *obj = newobject(module_class);
  object_error(obj, "%s", static_cast<const char *>(word1));
  freeobject(obj);
  return nullptr;
}

}  // namespace

extern "C" VORN_EXPORT void ext_main(void) noexcept {
  setup(&module_class, VORN_METHOD(module_new), VORN_METHOD(module_free),
        sizeof(vorn_object) + 16, nullptr, VORN_A_NOTHING);
  addmess(VORN_METHOD(module_tag), "modtest-tag", VORN_A_RAW, VORN_A_NOTHING);
  addmess(VORN_METHOD(module_complain), "modtest-complain", VORN_A_RAW, VORN_A_NOTHING);
}
