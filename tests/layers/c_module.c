// SPDX-License-Identifier: MIT
/* The module interface from C: the header, VORN_EXPORT and VORN_METHOD. */
#include "vornapi.h"

static vorn_class *c_class;

static void *c_new(void) { return newobject(c_class); }

static void c_free(void *obj) { (void)obj; }

static void *c_jsextension(void *receiver, void *cx, void *global) {
  (void)receiver;
  (void)cx;
  (void)global;
  return 0;
}

VORN_EXPORT void ext_main(void) {
  setup(&c_class, VORN_METHOD(c_new), VORN_METHOD(c_free), sizeof(vorn_object), 0,
        VORN_A_NOTHING);
  addmess(VORN_METHOD(c_jsextension), "jsextension", VORN_A_RAW, VORN_A_NOTHING);
}
