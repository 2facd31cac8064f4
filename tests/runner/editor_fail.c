// SPDX-License-Identifier: MIT
/* Preloaded into vorn by the REPL's tests: once the process gets SIGUSR1,
 * every allocation that the line editor (libedit) makes fails, as when
 * memory runs out while it reads a line. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);

static volatile sig_atomic_t failing;

static void start_failing(int sig) {
  (void)sig;
  failing = 1;
}

__attribute__((constructor)) static void set_up(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = start_failing;
  action.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &action, NULL);
}

/* Whether the call comes from the line editor, once failing. */
static int refused(void *caller) {
  Dl_info info;
  if (!failing || !dladdr(caller, &info) || !info.dli_fname ||
      !strstr(info.dli_fname, "libedit"))
    return 0;
  errno = ENOMEM;
  return 1;
}

void *malloc(size_t n) {
  return refused(__builtin_return_address(0)) ? NULL : __libc_malloc(n);
}

void *calloc(size_t n, size_t size) {
  return refused(__builtin_return_address(0)) ? NULL : __libc_calloc(n, size);
}

void *realloc(void *p, size_t n) {
  return refused(__builtin_return_address(0)) ? NULL : __libc_realloc(p, n);
}
