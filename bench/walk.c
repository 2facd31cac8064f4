// SPDX-License-Identifier: MIT
/*
 * The floor for the folder walk: the work a Folder script does, written
 * directly against the C library.
 *
 *   walk [--names] DIR                prints "COUNT WALKED"
 *   walk --one-pass [--names] DIR     prints "COUNT WALKED"
 *   walk --tree [--sizes] DIR         prints "ENTRIES FOLDERS"
 *
 * A counting pass reads every entry and its type code, as opening a Folder
 * does; a walking pass then reads each entry's name, type code, extension
 * and modification date as local-time fields. With --names the counting
 * pass only counts and the walking pass only reads names: no stat at all.
 * --one-pass leaves out the counting pass (COUNT is then the entries
 * walked): the least a program can do for the same answers. With --tree it
 * walks the whole tree below DIR once, reading each entry's name and type
 * code and going into folders but not into links to them (a folder that
 * does not open is counted and left, as the scripts leave it); --sizes also
 * reads the size of every entry it does not go into, following links. The
 * type table is the host's: folders are "fold", other entries go by
 * extension, symbolic links by what they point to.
 */
#define _DEFAULT_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>

#define CODE(a, b, c, d) \
  ((uint32_t)(a) << 24 | (uint32_t)(b) << 16 | (uint32_t)(c) << 8 | (uint32_t)(d))

static const struct {
  const char *ext;
  uint32_t code;
} type_table[] = {
    {"txt", CODE('T', 'E', 'X', 'T')},  {"text", CODE('T', 'E', 'X', 'T')},
    {"md", CODE('T', 'E', 'X', 'T')},   {"js", CODE('T', 'E', 'X', 'T')},
    {"json", CODE('J', 'S', 'O', 'N')}, {"aif", CODE('A', 'I', 'F', 'F')},
    {"aiff", CODE('A', 'I', 'F', 'F')}, {"wav", CODE('W', 'A', 'V', 'E')},
    {"mp3", CODE('M', 'p', '3', ' ')},  {"mid", CODE('M', 'i', 'd', 'i')},
    {"midi", CODE('M', 'i', 'd', 'i')}, {"png", CODE('P', 'N', 'G', ' ')},
    {"jpg", CODE('J', 'P', 'E', 'G')},  {"jpeg", CODE('J', 'P', 'E', 'G')},
    {"gif", CODE('G', 'I', 'F', 'f')},  {"pdf", CODE('P', 'D', 'F', ' ')},
    {"html", CODE('H', 'T', 'M', 'L')}, {"htm", CODE('H', 'T', 'M', 'L')},
    {"zip", CODE('Z', 'I', 'P', ' ')},
};

static uint32_t code_of_extension(const char *name) {
  const char *dot = strrchr(name, '.');
  if (!dot) return 0;
  for (size_t i = 0; i < sizeof type_table / sizeof type_table[0]; i++)
    if (strcasecmp(dot + 1, type_table[i].ext) == 0) return type_table[i].code;
  return 0;
}

/* The entry's type code; stats only when the folder read cannot tell. */
static uint32_t type_code(int dfd, const struct dirent *e) {
  int is_dir;
  if (e->d_type == DT_DIR) {
    is_dir = 1;
  } else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
    struct stat st;
    if (fstatat(dfd, e->d_name, &st, 0) != 0) return 0;
    is_dir = S_ISDIR(st.st_mode);
  } else {
    is_dir = 0;
  }
  return is_dir ? CODE('f', 'o', 'l', 'd') : code_of_extension(e->d_name);
}

/* Takes every result, so the compiler cannot drop the work. */
static volatile uint32_t sink;

/* The next entry other than "." and "..", or null at the end; a failed
 * read ends the program rather than passing for the end. */
static struct dirent *next_entry(DIR *d, const char *dir) {
  for (;;) {
    errno = 0;
    struct dirent *e = readdir(d);
    if (!e) {
      if (errno != 0) {
        perror(dir);
        exit(1);
      }
      return NULL;
    }
    const char *n = e->d_name;
    if (!(n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))) return e;
  }
}

/* Entries and folders below the folder `fd` (closed here), recursively;
 * with `sizes`, the bytes of what it does not go into added to `bytes`. */
static void tree(int fd, const char *path, int sizes, long *entries, long *folders,
                 long long *bytes) {
  DIR *d = fdopendir(fd);
  if (!d) {
    perror(path);
    exit(1);
  }
  struct dirent *e;
  while ((e = next_entry(d, path)) != NULL) {
    char filename[512];
    snprintf(filename, sizeof filename, "%s", e->d_name);
    sink ^= type_code(dirfd(d), e);
    ++*entries;
    int folder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      folder = fstatat(dirfd(d), filename, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(st.st_mode);
    }
    if (!folder) {
      struct stat st;
      if (sizes && fstatat(dirfd(d), filename, &st, 0) == 0) *bytes += st.st_size;
      continue;
    }
    ++*folders;
    int sub = openat(dirfd(d), filename, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      perror(filename);
      continue;
    }
    tree(sub, filename, sizes, entries, folders, bytes);
  }
  closedir(d);
}

static int flag(int *argc, char ***argv, const char *name) {
  if (*argc < 2 || strcmp((*argv)[1], name) != 0) return 0;
  ++*argv;
  --*argc;
  return 1;
}

int main(int argc, char **argv) {
  int one_pass = flag(&argc, &argv, "--one-pass");
  int in_tree = !one_pass && flag(&argc, &argv, "--tree");
  int sizes = in_tree && flag(&argc, &argv, "--sizes");
  int names = !in_tree && flag(&argc, &argv, "--names");
  if (argc != 2) {
    fprintf(stderr,
            "usage: walk [--one-pass] [--names] DIR | walk --tree [--sizes] DIR\n");
    return 2;
  }
  const char *dir = argv[1];
  if (in_tree) {
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      perror(dir);
      return 1;
    }
    long entries = 0, folders = 0;
    long long bytes = 0;
    tree(fd, dir, sizes, &entries, &folders, &bytes);
    sink = (uint32_t)bytes;
    printf("%ld %ld\n", entries, folders);
    return 0;
  }
  struct dirent *e;
  uint32_t mix = 0;
  long count = 0;
  DIR *d;
  if (!one_pass) {
    d = opendir(dir);
    if (!d) {
      perror(dir);
      return 1;
    }
    while ((e = next_entry(d, dir)) != NULL) {
      if (!names) mix ^= type_code(dirfd(d), e);
      count++;
    }
    closedir(d);
  }

  d = opendir(dir);
  if (!d) {
    perror(dir);
    return 1;
  }
  long walked = 0;
  char filename[512];
  while ((e = next_entry(d, dir)) != NULL) {
    size_t len = strlen(e->d_name);
    if (len >= sizeof filename) len = sizeof filename - 1;
    memcpy(filename, e->d_name, len);
    filename[len] = 0;
    if (names) {
      mix ^= (uint32_t)filename[0] ^ (uint32_t)len;
      walked++;
      continue;
    }
    uint32_t code = type_code(dirfd(d), e);
    const char *dot = strrchr(filename, '.');
    const char *extension = dot ? dot : "";
    struct stat st;
    time_t mtime = fstatat(dirfd(d), filename, &st, 0) == 0 ? st.st_mtime : 0;
    struct tm tm;
    localtime_r(&mtime, &tm);
    mix ^= code ^ (uint32_t)strlen(extension) ^
           (uint32_t)(tm.tm_year + tm.tm_mon + tm.tm_mday + tm.tm_hour + tm.tm_min +
                      tm.tm_sec);
    walked++;
  }
  closedir(d);
  sink = mix;
  printf("%ld %ld\n", one_pass ? walked : count, walked);
  return 0;
}
