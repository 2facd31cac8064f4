// Path ids, the search path, folder walks, type codes, dates and copying,
// over real folders made by the tests.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host_test_util.h"
#include "vorn_run.h"
#include "vornhost.h"

namespace fs = std::filesystem;
using vorn_test::temp_dir;

namespace {

std::string canonical(const std::string &path) { return fs::canonical(path).string(); }

short id_of(const std::string &path) {
  short id = 0;
  char buf[VORN_PATH_MAX];
  EXPECT_EQ(path_frompathname(path.c_str(), &id, buf), 0) << path;
  return id;
}

std::string path_of(short id, const char *filename = "") {
  char buf[VORN_PATH_MAX];
  EXPECT_EQ(path_topathname(id, filename, buf), 0) << id;
  return buf;
}

// Every entry a walk of `id` delivers, by name, with its type code. The end
// writes neither.
std::map<std::string, uint32_t> walk(short id) {
  std::map<std::string, uint32_t> seen;
  vorn_folder *f = path_openfolder(id);
  EXPECT_NE(f, nullptr);
  if (!f) return seen;
  std::vector<char> name(VORN_NAME_MAX); // on the heap, so overruns show
  uint32_t type = 0;
  auto next = [&] {
    type = 0xdeadbeef;
    std::strcpy(name.data(), "kept");
    return path_foldernextfile(f, &type, name.data(), 0);
  };
  while (next()) {
    EXPECT_TRUE(seen.emplace(name.data(), type).second) << "twice: " << name.data();
  }
  for (int again = 0; again < 2; ++again) { // and again at the end
    EXPECT_EQ(type, 0xdeadbeef);
    EXPECT_STREQ(name.data(), "kept");
    EXPECT_EQ(next(), 0);
  }
  path_closefolder(f);
  return seen;
}

// A folder at `base` whose full canonical path is exactly `length` bytes.
std::string folder_of_length(const std::string &base, size_t length) {
  std::string path = canonical(base);
  while (path.size() < length) {
    size_t step = std::min<size_t>(length - path.size(), 201); // "/" and a name
    if (length - path.size() - step == 1) --step; // leave no bare "/" for last
    path += "/" + std::string(step - 1, 'd');
  }
  fs::create_directories(path);
  return path;
}

struct working_folder {
  explicit working_folder(const std::string &dir) : old(fs::current_path()) {
    fs::current_path(dir);
  }
  ~working_folder() { fs::current_path(old); }
  fs::path old;
};

TEST(TypeCodes, ByKindAndCaseInsensitiveExtension) {
  EXPECT_EQ(fourcc("TEXT"), 0x54455854u);
  temp_dir dir;
  // clang-format off
  const std::map<std::string, uint32_t> files = {
    {"a.txt", fourcc("TEXT")},   {"B.TXT", fourcc("TEXT")},  {"c.text", fourcc("TEXT")},
    {"d.Md", fourcc("TEXT")},    {"e.js", fourcc("TEXT")},   {"f.json", fourcc("JSON")},
    {"g.aif", fourcc("AIFF")},   {"h.AIFF", fourcc("AIFF")}, {"i.wav", fourcc("WAVE")},
    {"j.mp3", fourcc("Mp3 ")},   {"k.mid", fourcc("Midi")},  {"l.MIDI", fourcc("Midi")},
    {"m.png", fourcc("PNG ")},   {"n.jpg", fourcc("JPEG")},  {"o.jpeg", fourcc("JPEG")},
    {"p.gif", fourcc("GIFf")},   {"q.pdf", fourcc("PDF ")},  {"r.html", fourcc("HTML")},
    {"s.htm", fourcc("HTML")},   {"t.zip", fourcc("ZIP ")},  {"u.tar.ZIP", fourcc("ZIP ")},
    {".txt", fourcc("TEXT")},    {"noext", 0},               {"txt", 0},
    {"v.txt.bak", 0},            {"w.", 0},                  {"x.jpeg2", 0},
    {"y.tx", 0},                 {"z.mp4", 0},               {"sp ace.wav", fourcc("WAVE")},
  };
  // clang-format on
  for (auto &f : files) dir.write(f.first);
  std::map<std::string, uint32_t> expected = files;
  // Folders whatever their names; links by what they point to.
  dir.mkdir("folder.txt");
  dir.mkdir("plain");
  fs::create_directory_symlink(dir.at("plain"), dir.at("link-to-folder.wav"));
  fs::create_symlink("a.txt", dir.at("link.wav"));
  fs::create_symlink("missing.txt", dir.at("dangling.txt"));
  fs::create_symlink("loop2.txt", dir.at("loop1.txt"));
  fs::create_symlink("loop1.txt", dir.at("loop2.txt"));
  mkfifo(dir.at("pipe.md").c_str(), 0600);
  expected.insert({{"folder.txt", fourcc("fold")}, {"plain", fourcc("fold")},
                   {"link-to-folder.wav", fourcc("fold")}, {"link.wav", fourcc("WAVE")},
                   {"dangling.txt", 0}, {"loop1.txt", 0}, {"loop2.txt", 0},
                   {"pipe.md", fourcc("TEXT")}});

  auto seen = walk(id_of(dir.path()));
  for (auto &e : expected) {
    auto it = seen.find(e.first);
    ASSERT_NE(it, seen.end()) << e.first;
    EXPECT_EQ(it->second, e.second) << e.first;
  }
  EXPECT_EQ(seen.size(), expected.size()); // nothing else, "." and ".." neither
}

TEST(PathIds, ResolveExistingEntriesAndRefuseOthers) {
  temp_dir dir;
  dir.write("sub/file.txt", "x");
  fs::create_directory_symlink(dir.at("sub"), dir.at("via-link"));
  fs::create_symlink(dir.at("loop-b"), dir.at("loop-a"));
  fs::create_symlink(dir.at("loop-a"), dir.at("loop-b"));
  const std::string sub = canonical(dir.at("sub"));
  const std::string d2047 = folder_of_length(dir.path(), 2047);
  const std::string d2048 = folder_of_length(dir.path(), 2048);
  ASSERT_EQ(d2047.size(), 2047u);
  ASSERT_EQ(d2048.size(), 2048u);
  const std::string text_2048 = sub + std::string(2048 - sub.size(), '/'); // exists, too long
  working_folder cwd(dir.path());

  // clang-format off
  struct { std::string text; std::string canonical; } cases[] = {
    {sub,                       sub},
    {sub + "/",                 sub},
    {"sub",                     sub},                 // working-folder relative
    {"./sub/../sub//",          sub},
    {"via-link",                sub},                 // links resolve to their target
    {"sub/file.txt",            sub + "/file.txt"},   // a file has an id too
    {d2047,                     d2047},
    {"/",                       "/"},
    {"",                        ""},                  // the rest are refused
    {"missing",                 ""},
    {"sub/file.txt/x",          ""},
    {"loop-a",                  ""},
    {text_2048,                 ""},
    {d2048,                     ""},
    {std::string(5000, 'a'),    ""},
  };
  // clang-format on
  std::map<std::string, short> ids;
  for (auto &c : cases) {
    std::vector<char> buf(VORN_PATH_MAX, '#');
    short id = 99;
    short rc = path_frompathname(c.text.c_str(), &id, buf.data());
    if (c.canonical.empty()) {
      EXPECT_NE(rc, 0) << c.text.size() << " " << c.text.substr(0, 80);
      EXPECT_EQ(id, 99);
      EXPECT_EQ(buf[0], '#');
      continue;
    }
    ASSERT_EQ(rc, 0) << c.text.substr(0, 80);
    EXPECT_EQ(buf.data(), c.canonical);
    EXPECT_GE(id, 1);
    EXPECT_LE(id, 0x7ffe);
    // One id per canonical path, whatever text reached it.
    auto known = ids.emplace(c.canonical, id);
    EXPECT_EQ(known.first->second, id) << c.text;
    EXPECT_EQ(path_of(id), c.canonical);
  }
  EXPECT_NE(path_frompathname(nullptr, nullptr, nullptr), 0);
  std::set<short> distinct;
  for (auto &i : ids) distinct.insert(i.second);
  EXPECT_EQ(distinct.size(), ids.size());

  // A short relative text whose full path is too long for the buffer.
  {
    working_folder deep(d2047);
    fs::create_directory("x");
    std::vector<char> buf(VORN_PATH_MAX, '#');
    short id = 99;
    EXPECT_NE(path_frompathname("x", &id, buf.data()), 0);
    EXPECT_EQ(id, 99);
    EXPECT_EQ(buf[0], '#');
  }
}

TEST(PathIds, FullPathsJoinedAndBoundedByTheBuffer) {
  temp_dir dir;
  short id = id_of(dir.path());
  EXPECT_EQ(path_of(id, "name.txt"), canonical(dir.path()) + "/name.txt");
  EXPECT_EQ(path_of(id_of("/"), "etc"), "/etc");

  short deep = id_of(folder_of_length(dir.path(), 2045));
  EXPECT_EQ(path_of(deep, "a").size(), 2047u);
  // clang-format off
  struct { short id; const char *filename; } refused[] = {
    {deep, "ab"}, {deep, "abcdefgh"}, {0, ""}, {-1, ""}, {PATH_NONE, ""}, {0x7ffe, ""},
    {SHRT_MIN, "x"},
  };
  // clang-format on
  for (auto &r : refused) {
    std::vector<char> buf(VORN_PATH_MAX, '#');
    EXPECT_NE(path_topathname(r.id, r.filename, buf.data()), 0) << r.id << " " << r.filename;
    EXPECT_EQ(buf[0], '\0');
  }
  EXPECT_NE(path_topathname(id, "", nullptr), 0);
}

TEST(SearchPath, BareNamesBreadthFirstByRootWithoutLinks) {
  temp_dir first, second, outside;
  // Deep candidates in many branches, one shallow: the shallow one wins
  // whatever order the folders come in.
  for (int i = 0; i < 6; ++i) first.mkdir("branch" + std::to_string(i) + "/mid/target");
  first.mkdir("zz/target");
  first.mkdir("zz/target/target");
  // In both roots: the first root wins although it is deeper there.
  first.mkdir("a/b/c/d/both");
  second.mkdir("both");
  second.mkdir("only-second");
  // Depth: eight levels below the root are searched, the ninth is not.
  first.mkdir("1/2/3/4/5/6/7/eighth/ninth");
  // Files do not count, links are not followed, nor taken as the folder.
  first.write("a/a-file");
  outside.mkdir("behind-link");
  outside.mkdir("linked");
  fs::create_directory_symlink(outside.path(), first.at("a/jump"));
  fs::create_directory_symlink(outside.at("linked"), first.at("linked"));

  vornhost_add_searchroot("/no/such/root/at/all");
  vornhost_add_searchroot(first.path().c_str());
  vornhost_add_searchroot(second.path().c_str());

  // clang-format off
  struct { const char *name; std::string found; } cases[] = {
    {"target",      canonical(first.at("zz/target"))},
    {"both",        canonical(first.at("a/b/c/d/both"))},
    {"only-second", canonical(second.at("only-second"))},
    {"eighth",      canonical(first.at("1/2/3/4/5/6/7/eighth"))},
    {"mid",         canonical(first.at("branch0/mid"))},
    {"ninth",       ""},
    {"a-file",      ""},
    {"behind-link", ""},
    {"linked",      ""},
    {"not-there",   ""},
    {"",            ""},
    {".",           ""},
    {"..",          ""},
    {"a/b",         ""},
  };
  // clang-format on
  for (auto &c : cases) {
    short id = 99;
    short rc = nameinpath(c.name, &id);
    if (c.found.empty()) {
      EXPECT_NE(rc, 0) << c.name;
      EXPECT_EQ(id, 99) << c.name;
      continue;
    }
    ASSERT_EQ(rc, 0) << c.name;
    if (std::strcmp(c.name, "mid") == 0) {
      // Six at the same depth: any of them, but the same each time.
      EXPECT_EQ(path_of(id).substr(path_of(id).size() - 4), "/mid");
      short again = 0;
      EXPECT_EQ(nameinpath("mid", &again), 0);
      EXPECT_EQ(again, id);
      continue;
    }
    EXPECT_EQ(path_of(id), c.found) << c.name;
    EXPECT_EQ(id, id_of(c.found));
  }
  EXPECT_NE(nameinpath(nullptr, nullptr), 0);
}

TEST(Walks, DeliverEveryEntryOnceThenEndForGood) {
  temp_dir dir;
  std::set<std::string> names;
  for (int i = 0; i < 300; ++i) names.insert("entry-" + std::to_string(i) + ".txt");
  names.insert(std::string(255, 'n')); // the longest name Linux allows
  names.insert("with space");
  names.insert("\xff\xfe bytes");
  for (auto &n : names) dir.write("full/" + n);
  dir.mkdir("full/sub");
  names.insert("sub");
  dir.mkdir("empty");

  std::set<std::string> seen;
  for (auto &e : walk(id_of(dir.at("full")))) seen.insert(e.first);
  EXPECT_EQ(seen, names);
  EXPECT_TRUE(walk(id_of(dir.at("empty"))).empty());

  // Two walks over one folder go their own ways.
  short id = id_of(dir.at("full"));
  vorn_folder *a = path_openfolder(id), *b = path_openfolder(id);
  uint32_t type;
  char name_a[VORN_NAME_MAX], name_b[VORN_NAME_MAX];
  ASSERT_EQ(path_foldernextfile(a, &type, name_a, 0), 1);
  ASSERT_EQ(path_foldernextfile(a, &type, name_a, 0), 1);
  ASSERT_EQ(path_foldernextfile(b, &type, name_b, 0), 1);
  EXPECT_NE(std::string(name_a), name_b);
  path_closefolder(a);
  path_closefolder(b);

  path_closefolder(nullptr);
  EXPECT_EQ(path_foldernextfile(nullptr, &type, name_a, 0), 0);
}

// A walk may leave out the code, the name or both (a count needs neither)
// and still delivers the same entries, each part as a full walk gives it.
TEST(Walks, CodeOrNameMayBeLeftOut) {
  temp_dir dir;
  for (const char *f : {"a.txt", "b.WAV", "c", "d.tar.gz"}) dir.write("w/" + std::string(f));
  dir.mkdir("w/sub");
  fs::create_directory_symlink(dir.at("w/sub"), dir.at("w/to-sub.txt"));
  fs::create_symlink("missing.txt", dir.at("w/dangling.txt"));
  short id = id_of(dir.at("w"));
  const auto full = walk(id);
  ASSERT_EQ(full.size(), 7u);

  vorn_folder *f = path_openfolder(id);
  ASSERT_NE(f, nullptr);
  size_t counted = 0;
  while (path_foldernextfile(f, nullptr, nullptr, 0)) ++counted;
  EXPECT_EQ(counted, full.size());
  path_closefolder(f);

  // With one part left out, the other is as the full walk gives it.
  std::set<std::string> names;
  f = path_openfolder(id);
  char name[VORN_NAME_MAX];
  while (path_foldernextfile(f, nullptr, name, 0)) names.insert(name);
  path_closefolder(f);
  std::multiset<uint32_t> codes, full_codes;
  f = path_openfolder(id);
  uint32_t type = 0;
  while (path_foldernextfile(f, &type, nullptr, 0)) codes.insert(type);
  path_closefolder(f);
  for (auto &e : full) {
    EXPECT_TRUE(names.count(e.first)) << e.first;
    full_codes.insert(e.second);
  }
  EXPECT_EQ(names.size(), full.size());
  EXPECT_EQ(codes, full_codes);
}

TEST(Walks, EntriesDeletedMidWalk) {
  temp_dir dir;
  std::set<std::string> names;
  for (int i = 0; i < 500; ++i) names.insert(dir.write("w/f" + std::to_string(i) + ".txt"));
  vorn_folder *f = path_openfolder(id_of(dir.at("w")));
  ASSERT_NE(f, nullptr);
  uint32_t type;
  char name[VORN_NAME_MAX];
  ASSERT_EQ(path_foldernextfile(f, &type, name, 0), 1);
  fs::remove_all(dir.at("w"));
  int delivered = 1;
  while (path_foldernextfile(f, &type, name, 0)) {
    EXPECT_TRUE(names.count(dir.at("w/") + name)) << name;
    ASSERT_LT(++delivered, 500 + 1);
  }
  EXPECT_EQ(path_foldernextfile(f, &type, name, 0), 0);
  path_closefolder(f);
}

TEST(Walks, OpenRefusesWhatIsNoReadableFolder) {
  temp_dir dir;
  dir.write("file.txt");
  dir.mkdir("gone");
  dir.mkdir("locked");
  short file = id_of(dir.at("file.txt")), gone = id_of(dir.at("gone"));
  fs::remove(dir.at("gone"));
  for (short id : {file, gone, short{0}, short{-5}, short{PATH_NONE}, short{0x7ffe}})
    EXPECT_EQ(path_openfolder(id), nullptr) << id;
}

TEST(Walks, OpenRefusesAFolderWithoutPermission) {
  temp_dir dir;
  chmod(dir.path().c_str(), 0755);
  std::string readable = dir.mkdir("readable"), locked = dir.mkdir("locked");
  chmod(readable.c_str(), 0755);
  chmod(locked.c_str(), 0);
  // As nobody when run by root, whom permissions do not bind.
  bool as_nobody = geteuid() == 0;
  EXPECT_EQ(in_child([&] {
              if (as_nobody && (setgid(65534) != 0 || setuid(65534) != 0)) return 3;
              vorn_folder *f = path_openfolder(id_of(readable));
              vorn_folder *refused = path_openfolder(id_of(locked));
              std::fprintf(stderr, "readable opened %d, locked opened %d\n", f != nullptr,
                           refused != nullptr);
              return f && !refused ? 0 : 1;
            }),
            0);
}

TEST(Walks, OutOfFileHandlesSaysSoAndClosingGivesThemBack) {
  temp_dir dir;
  EXPECT_EQ(in_child([&] {
              rlimit limit{32, 32};
              if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
              short id = id_of(dir.path());
              std::vector<vorn_folder *> walks;
              vorn_folder *f;
              while ((f = path_openfolder(id)) && walks.size() < 100) walks.push_back(f);
              int why = errno;
              for (vorn_folder *w : walks) path_closefolder(w);
              vorn_folder *again = path_openfolder(id);
              std::fprintf(stderr, "%zu walks, then errno %d, reopened %d\n", walks.size(),
                           why, again != nullptr);
              path_closefolder(again);
              return !f && why == EMFILE && again ? 0 : 1;
            }),
            0);
}

TEST(ModDates, OfEntriesLinksAndDanglingLinks) {
  temp_dir dir;
  auto set_time = [&](const std::string &rel, time_t secs, int flags = 0) {
    timespec times[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.at(rel).c_str(), times, flags), 0) << rel;
  };
  dir.write("d/old.txt");
  dir.mkdir("d/sub");
  fs::create_symlink("old.txt", dir.at("d/link"));
  fs::create_symlink("missing", dir.at("d/dangling"));
  set_time("d/old.txt", 1000000000);
  set_time("d/sub", 1234567890);
  set_time("d/link", 5, AT_SYMLINK_NOFOLLOW);
  set_time("d/dangling", 1600000000, AT_SYMLINK_NOFOLLOW);
  short id = id_of(dir.at("d"));

  // clang-format off
  struct { const char *name; short rc; int64_t date; } cases[] = {
    {"old.txt",  0, 1000000000}, {"sub",  0, 1234567890},
    {"link",     0, 1000000000}, {"dangling", 0, 1600000000},
    {"missing",  1, 0},          {"",     1, 0},
  };
  // clang-format on
  // Asked with no walk open, and in a walk (as a script asks).
  vorn_folder *open_walk = nullptr;
  for (int round = 0; round < 2; ++round) {
    for (auto &c : cases) {
      int64_t date = -1;
      EXPECT_EQ(path_getfilemoddate(c.name, id, &date) != 0, c.rc != 0) << c.name;
      EXPECT_EQ(date, c.date) << c.name;
    }
    open_walk = path_openfolder(id);
  }
  path_closefolder(open_walk);

  int64_t date = -1;
  EXPECT_NE(path_getfilemoddate(nullptr, id, &date), 0);
  EXPECT_EQ(date, 0);
  EXPECT_NE(path_getfilemoddate("old.txt", PATH_NONE, &date), 0);
  EXPECT_NE(path_getfilemoddate("old.txt", id, nullptr), 0);
  fs::remove_all(dir.at("d"));
  date = -1;
  EXPECT_NE(path_getfilemoddate("old.txt", id, &date), 0);
  EXPECT_EQ(date, 0);
}

TEST(Dates, KnownSecondsInUtc) {
  // clang-format off
  struct { int64_t secs; vorn_date d; } cases[] = {
    {0,           {1970,  1,  1,  0,  0,  0, 4,   1}},
    {951782400,   {2000,  2, 29,  0,  0,  0, 2,  60}},
    {1700000000,  {2023, 11, 14, 22, 13, 20, 2, 318}},
    {-1,          {1969, 12, 31, 23, 59, 59, 3, 365}},
    {1735689599,  {2024, 12, 31, 23, 59, 59, 2, 366}},
    {4102444799,  {2099, 12, 31, 23, 59, 59, 4, 365}},
    {-2208988800, {1900,  1,  1,  0,  0,  0, 1,   1}},
    {67767976233532799, {2147483647, 12, 31, 23, 59, 59, 2, 365}}, // the last year a field holds
  };
  // clang-format on
  for (auto &c : cases) {
    vorn_date d;
    std::memset(&d, 0x7f, sizeof d);
    systime_secondstodate(c.secs, &d);
    EXPECT_EQ(std::memcmp(&d, &c.d, sizeof d), 0)
        << c.secs << ": " << d.year << "-" << d.month << "-" << d.day << " " << d.hour << ":"
        << d.minute << ":" << d.second << " wd " << d.weekday << " yd " << d.dayofyear;
  }
  static_assert(sizeof(vorn_date) == 32);
  // A date whose year no field holds, or beyond what the calendar holds,
  // is zeros, not garbage.
  for (int64_t secs : {int64_t{67767976233532800}, int64_t{67768036191676799}, INT64_MAX}) {
    vorn_date far;
    std::memset(&far, 0x7f, sizeof far);
    systime_secondstodate(secs, &far);
    EXPECT_EQ(far.year, 0) << secs;
    EXPECT_EQ(far.dayofyear, 0) << secs;
  }
  systime_secondstodate(0, nullptr);
}

TEST(CopyPtr, OverlappingAndEmptyCopies) {
  char buf[] = "abcdefghij";
  sysmem_copyptr(buf, buf + 2, 5);
  EXPECT_STREQ(buf, "ababcdehij");
  sysmem_copyptr(buf + 2, buf, 5);
  EXPECT_STREQ(buf, "abcdedehij");
  sysmem_copyptr(buf, buf + 5, 0);
  sysmem_copyptr(buf, buf + 5, -3);
  EXPECT_STREQ(buf, "abcdedehij");
}

TEST(PathIds, TableRunsFullSaysSoOnce) {
  temp_dir dir;
  // Real entries enough for every id, and a few more.
  std::vector<std::string> paths;
  for (int i = 0; i < 0x7ffe + 3; ++i) {
    paths.push_back(dir.at("e" + std::to_string(i)));
    close(creat(paths.back().c_str(), 0600));
  }
  // The table stays full, so it fills in a process of its own.
  EXPECT_EQ(in_child([&] {
              short first = id_of(dir.path()), id = 0, last = 0;
              size_t made = 0;
              char buf[VORN_PATH_MAX] = "untouched";
              bool later_fail = true, known_ok = false;
              std::string said = capture_stderr([&] {
                for (; made < paths.size(); ++made) {
                  if (path_frompathname(paths[made].c_str(), &id, nullptr) != 0) break;
                  last = id;
                }
                for (size_t i = made; i < paths.size(); ++i)
                  later_fail &= path_frompathname(paths[i].c_str(), &id, buf) != 0;
                // Paths that have their ids keep them.
                short again = 0;
                known_ok = path_frompathname(dir.path().c_str(), &again, nullptr) == 0 &&
                           again == first &&
                           path_frompathname(paths[0].c_str(), &again, nullptr) == 0;
              });
              size_t lines = std::count(said.begin(), said.end(), '\n');
              std::fprintf(stderr, "last id %d, made %zu, later fail %d, known ok %d: %s\n",
                           last, made, later_fail, known_ok, said.c_str());
              return last == 0x7ffe && made < paths.size() && later_fail && known_ok &&
                             lines == 1 && said.rfind("vorn: too many paths", 0) == 0 &&
                             std::strcmp(buf, "untouched") == 0
                         ? 0
                         : 1;
            }),
            0);
}

} // namespace
