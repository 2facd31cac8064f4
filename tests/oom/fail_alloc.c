// SPDX-License-Identifier: MIT
/* Preloaded into a program to make one of its allocations fail.
 *
 * Every call of malloc, calloc, realloc and strdup, from any library and
 * any thread, is numbered from 1. With VORN_OOM_FAIL_AT=N the Nth call
 * fails (returns null, errno ENOMEM); with VORN_OOM_MODE=from every call
 * from the Nth on fails. N unset or 0 fails nothing.
 *
 * VORN_OOM_AFTER=NAME: the calls are numbered from the first getenv(NAME)
 * on (the call after it is number 1) and none before it fails, so a test
 * can make an allocation fail just after a point of its script
 * (`getenv("NAME")` in vorn).
 *
 * VORN_OOM_COUNT=FILE: the number of calls made is written to FILE when the
 * process ends (exit, _exit or _Exit).
 * VORN_OOM_TRACE=FILE: a fatal signal (SIGSEGV, SIGBUS, SIGABRT, SIGFPE,
 * SIGILL) writes "signal S" and then the stack, one frame a line
 * ("OBJECT<TAB>OFFSET<TAB>SYMBOL"; OFFSET from the object's load address),
 * to FILE, before the signal's default action ends the process.
 * VORN_OOM_WHERE=FILE: the first failed call writes "failed N" and its
 * stack there, in the same form.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);

static atomic_ulong calls;
static const char *after_name; /* VORN_OOM_AFTER; null: numbered from the start */
static atomic_ulong mark;      /* 1 + the calls made before getenv(after_name) */
static unsigned long fail_at;  /* 0: none */
static int fail_from;
static const char *count_file;
static const char *trace_file;
static const char *where_file;
static void write_stack(const char *file, const char *what, unsigned long n);

static int should_fail(void) {
  unsigned long n = atomic_fetch_add_explicit(&calls, 1, memory_order_relaxed) + 1;
  if (after_name) {
    unsigned long at = atomic_load_explicit(&mark, memory_order_relaxed);
    if (!at) return 0;
    n -= at - 1;
  }
  if (!fail_at || (fail_from ? n < fail_at : n != fail_at)) return 0;
  if (where_file && n == fail_at) write_stack(where_file, "failed ", n);
  errno = ENOMEM;
  return 1;
}

void *malloc(size_t size) { return should_fail() ? NULL : __libc_malloc(size); }

void *calloc(size_t n, size_t size) {
  return should_fail() ? NULL : __libc_calloc(n, size);
}

void *realloc(void *p, size_t size) {
  return should_fail() ? NULL : __libc_realloc(p, size);
}

char *strdup(const char *s) {
  if (should_fail()) return NULL;
  size_t n = strlen(s) + 1;
  char *copy = __libc_malloc(n);
  return copy ? memcpy(copy, s, n) : NULL;
}

/* Read from the environment directly: the C library's getenv cannot be
 * called from here without asking the loader for it, which may allocate. */
extern char **environ;

char *getenv(const char *name) {
  size_t length = strlen(name);
  char *found = NULL;
  for (char **at = environ; at && *at && !found; ++at)
    if (strncmp(*at, name, length) == 0 && (*at)[length] == '=') found = *at + length + 1;
  if (after_name && strcmp(name, after_name) == 0) {
    unsigned long none = 0;
    atomic_compare_exchange_strong(&mark, &none, atomic_load(&calls) + 1);
  }
  return found;
}

/* ---- what happened, for the driver ---------------------------------- */

static void put(int fd, const char *s) {
  size_t n = strlen(s);
  while (n > 0) {
    ssize_t w = write(fd, s, n);
    if (w <= 0) return;
    s += w;
    n -= (size_t)w;
  }
}

static void put_number(int fd, unsigned long v, int base) {
  char buf[32];
  char *p = buf + sizeof buf;
  *--p = '\0';
  do {
    *--p = "0123456789abcdef"[v % (unsigned long)base];
    v /= (unsigned long)base;
  } while (v);
  if (base == 16) {
    *--p = 'x';
    *--p = '0';
  }
  put(fd, p);
}

static void write_count(void) {
  if (!count_file) return;
  int fd = open(count_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  put_number(fd, atomic_load(&calls), 10);
  put(fd, "\n");
  close(fd);
}

__attribute__((destructor)) static void at_exit(void) { write_count(); }

/* Programs that leave by _exit skip the destructors. */
void _exit(int status) {
  write_count();
  syscall(SYS_exit_group, status);
  __builtin_unreachable();
}

void _Exit(int status) { _exit(status); }

/* "WHAT N" and the calling thread's stack, appended to `file`; allocates
 * nothing (backtrace was made ready at start). */
static void write_stack(const char *file, const char *what, unsigned long n) {
  int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  void *frames[64];
  int count = backtrace(frames, 64);
  put(fd, what);
  put_number(fd, n, 10);
  put(fd, "\n");
  for (int i = 0; i < count; ++i) {
    Dl_info info;
    memset(&info, 0, sizeof info);
    /* The return address lies after the call: look up the call itself. */
    uintptr_t pc = (uintptr_t)frames[i] - (i > 0);
    if (dladdr((void *)pc, &info) && info.dli_fname) {
      put(fd, info.dli_fname);
      put(fd, "\t");
      put_number(fd, pc - (uintptr_t)info.dli_fbase, 16);
      put(fd, "\t");
      put(fd, info.dli_sname ? info.dli_sname : "?");
    } else {
      put(fd, "?\t");
      put_number(fd, pc, 16);
      put(fd, "\t?");
    }
    put(fd, "\n");
  }
  close(fd);
}

static void on_fatal(int sig) {
  /* The stack is read with the loader's help, which may wait on a lock
   * that the crash left taken: then SIGALRM ends the process, and the
   * driver runs it again. */
  signal(SIGALRM, SIG_DFL);
  alarm(10);
  if (trace_file) write_stack(trace_file, "signal ", (unsigned long)sig);
  /* SA_RESETHAND gave the default action back: the process ends by `sig`. */
  raise(sig);
}

__attribute__((constructor)) static void start(void) {
  const char *at = getenv("VORN_OOM_FAIL_AT");
  const char *mode = getenv("VORN_OOM_MODE");
  count_file = getenv("VORN_OOM_COUNT");
  trace_file = getenv("VORN_OOM_TRACE");
  where_file = getenv("VORN_OOM_WHERE");
  fail_from = mode && strcmp(mode, "from") == 0;
  after_name = getenv("VORN_OOM_AFTER");
  if (trace_file || where_file) {
    /* backtrace loads the unwinder on its first call: not in a handler. */
    void *warm[4];
    backtrace(warm, 4);
  }
  if (trace_file) {
    static char alt[1 << 16];
    stack_t ss = {.ss_sp = alt, .ss_size = sizeof alt, .ss_flags = 0};
    sigaltstack(&ss, NULL);
    const int sigs[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};
    for (size_t i = 0; i < sizeof sigs / sizeof sigs[0]; ++i) {
      struct sigaction sa;
      memset(&sa, 0, sizeof sa);
      sa.sa_handler = on_fatal;
      sa.sa_flags = SA_RESETHAND | SA_ONSTACK | SA_NODEFER;
      sigemptyset(&sa.sa_mask);
      sigaction(sigs[i], &sa, NULL);
    }
  }
  /* Last: getenv and the set-up above must not fail. */
  fail_at = at ? strtoul(at, NULL, 10) : 0;
}
