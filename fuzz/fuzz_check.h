// SPDX-License-Identifier: MIT
// What the fuzz targets share: stopping on a broken invariant, and the
// folder their fixture lives in.
#pragma once

#include <string>

// Where a broken invariant is told; stderr unless a target that hides its
// library's messages keeps the real one elsewhere.
extern int fuzz_report_fd;

// Tells `file:line: what (detail)` and aborts, so libFuzzer reports the input.
[[noreturn]] void fuzz_fail(const char *file, int line, const char *what,
                            const char *format, ...)
    __attribute__((format(printf, 4, 5)));

#define FUZZ_CHECK(cond, ...) \
  ((cond) ? (void)0 : fuzz_fail(__FILE__, __LINE__, #cond, __VA_ARGS__))

// A fresh folder for the fixture named `name`, below $TMPDIR or /tmp, by its
// canonical path; removed with all it holds when the process exits.
std::string fuzz_fixture_root(const char *name);
