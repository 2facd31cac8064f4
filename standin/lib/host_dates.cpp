// SPDX-License-Identifier: MIT
// File dates and sizes, date conversion and memory copies.
#include "host_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

// Callers set info_size before the call: it is the number of bytes the host may write. A record
// too small for that field itself is refused, as host_give_fileinfo writes it back.
bool host_fileinfo_room(const vorn_fileinfo *info) {
  if (info && info->info_size >= sizeof info->info_size) return true;
  errno = EINVAL;
  return false;
}

// A null `made` zeroes the record but for its size and gives 1; errno stays as the caller left it.
short host_give_fileinfo(vorn_fileinfo *info, const vorn_fileinfo *made) {
  vorn_fileinfo full{};
  if (made) full = *made;
  full.info_size = info->info_size;
  // A shorter record gets only the leading fields; in a longer one the bytes past `full` stay
  // untouched.
  std::memcpy(info, &full, std::min<size_t>(info->info_size, sizeof full));
  return made ? 0 : 1;
}

short path_getfileinfo(const char *name, short id, vorn_fileinfo *info) noexcept {
  host_count_call();
  if (!host_fileinfo_room(info)) return 1;
  const path_entry *e = host_entry_of(id);
  if (!name || !e) {
    errno = name ? ENOENT : EINVAL;
    return host_give_fileinfo(info, nullptr);
  }
  prefetch_stat made{};
  if (!host_walks_stat(*e, name, made)) {
    // No walk is open over it: in the folder the id was made for.
    int dir = host_reopen(*e, O_PATH | O_DIRECTORY);
    if (dir < 0) return host_give_fileinfo(info, nullptr);
    // An empty name means the folder itself.
    made = prefetch_stat_entry(dir, *name ? name : ".");
    // close may overwrite the errno that tells why the stat failed.
    int why = errno;
    close(dir);
    errno = why;
  }
  return host_give_fileinfo(info, made.ok ? &made.info : nullptr);
}

short path_getfilemoddate(const char *name, short id, int64_t *date) noexcept {
  host_count_call();
  if (!date) return 1;
  *date = 0;
  // Unlike path_getfileinfo, an empty name fails here, with the date already zeroed.
  if (!name || !*name) return 1;
  vorn_fileinfo info{};
  info.info_size = sizeof info;
  if (path_getfileinfo(name, id, &info) != 0) return 1;
  *date = info.moddate;
  return 0;
}

// A time that cannot be converted leaves the date all zero. Months and year days count from 1,
// weekdays from 0 (Sunday): 0 seconds in UTC gives 1970, 1, 1, 0, 0, 0, 4, 1.
void systime_secondstodate(int64_t seconds, vorn_date *date) noexcept {
  if (!date) return;
  // localtime_r need not read the time zone itself, so the first call does it once.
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

void sysmem_copyptr(const void *src, void *dst, int32_t bytes) noexcept {
  if (bytes <= 0 || !src || !dst) return;
  // The two ranges may overlap, which memcpy would not allow.
  std::memmove(dst, src, static_cast<size_t>(bytes));
}
