// File dates, date conversion and memory copies.
#include "host_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <ctime>

short path_getfilemoddate(const char *name, short id, int64_t *date) {
  if (!date) return 1;
  *date = 0;
  const path_entry *e = host_entry_of(id);
  if (!name || !*name || !e) return 1;
  // Dates are asked for the entries a walk delivers: the walk that
  // delivered it may have its stat made ahead already.
  for (vorn_folder *w = e->walks; w; w = w->older) {
    const char *last = host_walk_last_name(w);
    if (!last || std::strcmp(last, name) != 0) continue;
    if (const prefetch_stat *made = host_walk_stat(w)) {
      if (!made->ok) return 1;
      *date = made->info.moddate;
      return 0;
    }
    break;
  }
  // Else an open walk's folder saves opening the path again. Every walk over an id is
  // over the folder the id was made for (its identity is checked when it opens).
  int dir = e->walks ? e->walks->dir.fd() : host_reopen(*e, O_PATH | O_DIRECTORY);
  if (dir < 0) return 1;
  // A dangling link still has a date of its own.
  prefetch_stat made = prefetch_stat_entry(dir, name);
  if (!e->walks) close(dir);
  if (!made.ok) return 1;
  *date = made.info.moddate;
  return 0;
}

void systime_secondstodate(int64_t seconds, vorn_date *date) {
  if (!date) return;
  static const bool zone_read = (tzset(), true);
  (void)zone_read;
  *date = vorn_date{};
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  // The year must fit its field too: the calendar runs past INT32_MAX.
  if (!localtime_r(&t, &tm) || tm.tm_year > INT32_MAX - 1900) return;
  *date = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
           tm.tm_min,         tm.tm_sec,     tm.tm_wday, tm.tm_yday + 1};
}

void sysmem_copyptr(const void *src, void *dst, int32_t bytes) {
  if (bytes <= 0 || !src || !dst) return;
  std::memmove(dst, src, static_cast<size_t>(bytes));
}
