// SPDX-License-Identifier: MIT
// Folder walks: what they deliver and the type codes of their entries, and
// the stat of the entry delivered last.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_util.h"
#include "paths_test.h"
#include "vorn_run.h"
#include "vorn_test.h"
#include "vornhost.h"

namespace fs = std::filesystem;
using vorn_test::temp_dir;

namespace {

// Every entry a walk of `id` delivers, by name, with its type code. The end
// writes neither.
std::map<std::string, uint32_t> walk(short id) {
  std::map<std::string, uint32_t> seen;
  vorn_folder *f = path_openfolder(id);
  // A function that returns a value cannot use ASSERT_NE, which returns without one, so the check
  // is EXPECT_NE and the next line leaves by hand with an empty map.
  EXPECT_NE(f, nullptr);
  if (!f) return seen;
  std::vector<char> name(VORN_NAME_MAX);  // on the heap, so overruns show
  uint32_t type = 0;
  // Both outputs are marked before each call. The call that returns 0 therefore leaves the marks
  // standing, and the checks after the loop can tell whether the end wrote to either of them.
  auto next = [&] {
    type = 0xdeadbeef;
    std::strcpy(name.data(), "kept");
    return path_foldernextfile(f, &type, name.data(), 0);
  };
  while (next()) {
    // emplace reports false for a name already in the map. Without this check a repeated entry
    // would vanish silently, as the map holds a name once.
    EXPECT_TRUE(seen.emplace(name.data(), type).second) << "twice: " << name.data();
  }
  // The first round looks at the marks left by the call that ended the loop above, the second at
  // those left by the extra call of the first round. Both extra calls must return 0 again.
  for (int again = 0; again < 2; ++again) {  // and again at the end
    EXPECT_EQ(type, 0xdeadbeef);
    EXPECT_STREQ(name.data(), "kept");
    EXPECT_EQ(next(), 0);
  }
  path_closefolder(f);
  return seen;
}

// The first character lands in the highest byte: T is 0x54, E is 0x45, X is 0x58. The codes
// expected in the table below are all built with fourcc, so its byte order is pinned here at
// compile time.
static_assert(fourcc("TEXT") == 0x54455854u);

// What an entry of the type-code folder is.
enum class made {
  file,
  folder,
  // Leads to the entry "plain", so the table must keep a folder of that name.
  link_to_plain,
  link_to_a_txt,
  dangling_link,
  // Two entries that point at each other, so following either one never arrives anywhere.
  loop_link,
  // Opening a fifo to read normally waits for a writer, so a walk that opened its entries to learn
  // their kind could hang on this one.
  fifo
};

// One row both creates an entry and says what the walk must report for it. Entry names have to
// differ from one another: the results are kept by name, and their number is compared with the
// number of rows.
struct type_case {
  const char *name;
  const char *entry;
  made kind;
  // 0 stands for no code: an extension that is not known or not there, or a link that leads
  // nowhere.
  uint32_t code;
};

// clang-format off
const type_case type_cases[] = {
    type_case{"txt", "a.txt", made::file, fourcc("TEXT")},
    type_case{"txt_in_capitals", "B.TXT", made::file, fourcc("TEXT")},
    type_case{"text", "c.text", made::file, fourcc("TEXT")},
    type_case{"md_mixed_case", "d.Md", made::file, fourcc("TEXT")},
    type_case{"js", "e.js", made::file, fourcc("TEXT")},
    type_case{"json", "f.json", made::file, fourcc("JSON")},
    type_case{"aif", "g.aif", made::file, fourcc("AIFF")},
    type_case{"aiff_in_capitals", "h.AIFF", made::file, fourcc("AIFF")},
    type_case{"wav", "i.wav", made::file, fourcc("WAVE")},
    type_case{"mp3", "j.mp3", made::file, fourcc("Mp3 ")},
    type_case{"mid", "k.mid", made::file, fourcc("Midi")},
    type_case{"midi_in_capitals", "l.MIDI", made::file, fourcc("Midi")},
    type_case{"png", "m.png", made::file, fourcc("PNG ")},
    type_case{"jpg", "n.jpg", made::file, fourcc("JPEG")},
    type_case{"jpeg", "o.jpeg", made::file, fourcc("JPEG")},
    type_case{"gif", "p.gif", made::file, fourcc("GIFf")},
    type_case{"pdf", "q.pdf", made::file, fourcc("PDF ")},
    type_case{"html", "r.html", made::file, fourcc("HTML")},
    type_case{"htm", "s.htm", made::file, fourcc("HTML")},
    type_case{"zip", "t.zip", made::file, fourcc("ZIP ")},
    type_case{"last_extension_counts", "u.tar.ZIP", made::file, fourcc("ZIP ")},
    type_case{"only_an_extension", ".txt", made::file, fourcc("TEXT")},
    type_case{"no_extension", "noext", made::file, 0},
    type_case{"extension_text_without_dot", "txt", made::file, 0},
    type_case{"known_extension_not_last", "v.txt.bak", made::file, 0},
    type_case{"trailing_dot", "w.", made::file, 0},
    type_case{"longer_extension", "x.jpeg2", made::file, 0},
    type_case{"shorter_extension", "y.tx", made::file, 0},
    type_case{"unknown_extension", "z.mp4", made::file, 0},
    type_case{"blank_in_name", "sp ace.wav", made::file, fourcc("WAVE")},
    type_case{"flac", "n1.flac", made::file, fourcc("FLAC")},
    type_case{"ogg", "n2.ogg", made::file, fourcc("OggS")},
    type_case{"oga_in_capitals", "n3.OGA", made::file, fourcc("OggS")},
    type_case{"opus", "n4.opus", made::file, fourcc("OggS")},
    type_case{"m4a", "n5.m4a", made::file, fourcc("M4A ")},
    type_case{"webp", "n6.webp", made::file, fourcc("WEBP")},
    type_case{"svg", "n7.svg", made::file, fourcc("SVG ")},
    type_case{"tif", "n8.tif", made::file, fourcc("TIFF")},
    type_case{"tiff_in_capitals", "n9.TIFF", made::file, fourcc("TIFF")},
    type_case{"bmp", "na.bmp", made::file, fourcc("BMPf")},
    type_case{"heic", "nb.heic", made::file, fourcc("HEIC")},
    type_case{"heif_mixed_case", "nc.HeIf", made::file, fourcc("HEIC")},
    type_case{"longer_than_flac", "nd.flacc", made::file, 0},
    type_case{"longer_than_svg", "ne.svgz", made::file, 0},
    type_case{"webp_after_another_dot", "nf.x.webp", made::file, fourcc("WEBP")},
    type_case{"folder_named_like_a_text", "folder.txt", made::folder, fourcc("fold")},
    type_case{"folder", "plain", made::folder, fourcc("fold")},
    type_case{"link_to_a_folder", "link-to-folder.wav", made::link_to_plain, fourcc("fold")},
    type_case{"link_to_a_file_by_its_own_name", "link.wav", made::link_to_a_txt, fourcc("WAVE")},
    type_case{"dangling_link", "dangling.txt", made::dangling_link, 0},
    type_case{"link_loop", "loop1.txt", made::loop_link, 0},
    type_case{"other_end_of_the_loop", "loop2.txt", made::loop_link, 0},
    type_case{"fifo", "pipe.md", made::fifo, fourcc("TEXT")}
};
// clang-format on

// One folder holds every entry of the table (a link's target is an entry
// too), walked once for the suite.
class type_codes : public testing::TestWithParam<type_case> {
 protected:
  // googletest counts the TEST_P cases and the TEST_F on this fixture as two suites, so set-up and
  // tear-down run for each of them. That works because both pointers are assigned afresh here.
  static void SetUpTestSuite() {
    dir = new temp_dir;
    for (const type_case &c : type_cases) {
      std::string at = dir->at(c.entry);
      switch (c.kind) {
        case made::file:
          dir->write(c.entry);
          break;
        case made::folder:
          dir->mkdir(c.entry);
          break;
        case made::link_to_plain:
          fs::create_directory_symlink(dir->at("plain"), at);
          break;
        case made::link_to_a_txt:
          // A relative target is resolved from the folder that holds the link, so this reaches the
          // a.txt beside it.
          fs::create_symlink("a.txt", at);
          break;
        case made::dangling_link:
          // No row may be called missing.txt, or this link would stop dangling.
          fs::create_symlink("missing.txt", at);
          break;
        case made::loop_link:
          // The entry is a plain char pointer; the std::string makes this a comparison of text and
          // not of addresses. loop1.txt gets loop2.txt as its target and the other way round. A
          // link can be made before its target exists, so the order of the rows does not matter.
          fs::create_symlink(
              c.entry == std::string("loop1.txt") ? "loop2.txt" : "loop1.txt", at);
          break;
        case made::fifo:
          mkfifo(at.c_str(), 0600);
          break;
      }
    }
    // Walked only after the loop, when every row has its entry; the cases then just look up the
    // result.
    seen = new std::map<std::string, uint32_t>(walk(id_of(dir->path())));
  }
  static void TearDownTestSuite() {
    delete seen;
    delete dir;
  }
  // googletest makes a new fixture object for each test, so what the tests share has to be static.
  static temp_dir *dir;
  static std::map<std::string, uint32_t> *seen;
};

temp_dir *type_codes::dir;
std::map<std::string, uint32_t> *type_codes::seen;

// By kind and by the extension, whatever its case: folders whatever their
// names, links by what they point to.
TEST_P(type_codes, by_kind_and_case_insensitive_extension) {
  // find, not operator[]: that would add a missing entry with code 0, and the rows that expect 0
  // would pass without the walk having delivered them.
  auto it = seen->find(GetParam().entry);
  ASSERT_NE(it, seen->end()) << GetParam().entry;
  EXPECT_EQ(it->second, GetParam().code) << GetParam().entry;
}

INSTANTIATE_TEST_SUITE_P(walks, type_codes, testing::ValuesIn(type_cases),
                         vorn_test::case_name());

// The lookups above show that each row was delivered; the equal count here rules out anything
// more. A TEST_F has no parameter, so GetParam must not be called in it.
TEST_F(type_codes, the_walk_delivers_nothing_else) {
  EXPECT_EQ(seen->size(), std::size(type_cases));  // "." and ".." neither
}

TEST(walks, deliver_every_entry_once_then_end_for_good) {
  temp_dir dir;
  std::set<std::string> names;
  for (int i = 0; i < 300; ++i) names.insert("entry-" + std::to_string(i) + ".txt");
  // With its closing zero this name takes 256 bytes, which the buffer of VORN_NAME_MAX in walk()
  // has to hold.
  names.insert(std::string(255, 'n'));  // the longest name Linux allows
  names.insert("with space");
  // Neither byte can occur in UTF-8, yet Linux accepts both in a name, and they must come back
  // unchanged. The blank also ends the escape: without it the b of "bytes" would be read as one
  // more hex digit.
  names.insert("\xff\xfe bytes");
  for (auto &n : names) dir.write("full/" + n);
  // Added to the names only after the loop that writes files, or "sub" would have been made as a
  // file.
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
  // name_a holds the second entry of its walk by now, as the second call wrote over the first. The
  // std::string makes this compare text and not two array addresses.
  EXPECT_NE(std::string(name_a), name_b);
  path_closefolder(a);
  path_closefolder(b);

  // path_openfolder gives null when it fails, so a null walk may be closed, and asked for an entry
  // it answers like one that has ended.
  path_closefolder(nullptr);
  EXPECT_EQ(path_foldernextfile(nullptr, &type, name_a, 0), 0);
}

// A walk may leave out the code, the name or both (a count needs neither)
// and still delivers the same entries, each part as a full walk gives it.
TEST(walks, code_or_name_may_be_left_out) {
  temp_dir dir;
  for (const char *f : {"a.txt", "b.WAV", "c", "d.tar.gz"})
    dir.write("w/" + std::string(f));
  dir.mkdir("w/sub");
  // These two names mislead about the code: to-sub.txt is a folder by its target, and dangling.txt
  // has no code for all its extension. A walk asked for the code alone must still get both right.
  fs::create_directory_symlink(dir.at("w/sub"), dir.at("w/to-sub.txt"));
  fs::create_symlink("missing.txt", dir.at("w/dangling.txt"));
  short id = id_of(dir.at("w"));
  const auto full = walk(id);
  // Four files, one folder and two links. The fixed number keeps the comparisons below from
  // passing on walks that deliver nothing.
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
  // Without names the codes cannot be matched to entries, so they are compared as a whole. It
  // takes a multiset because codes repeat: sub and to-sub.txt both give "fold", and a plain set
  // would hide the loss of one.
  std::multiset<uint32_t> codes, full_codes;
  f = path_openfolder(id);
  uint32_t type = 0;
  while (path_foldernextfile(f, &type, nullptr, 0)) codes.insert(type);
  path_closefolder(f);
  for (auto &e : full) {
    // Every name of the full walk is found here, and the sizes are equal below, so neither walk
    // has a name the other lacks.
    EXPECT_TRUE(names.count(e.first)) << e.first;
    full_codes.insert(e.second);
  }
  EXPECT_EQ(names.size(), full.size());
  EXPECT_EQ(codes, full_codes);
}

TEST(walks, entries_deleted_mid_walk) {
  temp_dir dir;
  std::set<std::string> names;
  for (int i = 0; i < 500; ++i)
    names.insert(dir.write("w/f" + std::to_string(i) + ".txt"));
  // What a walk still delivers once its folder is emptied is left open, since entries may have
  // been read ahead. The test holds it only to names that once existed, to no more than 500 of
  // them, and to an end that stays the end.
  vorn_folder *f = path_openfolder(id_of(dir.at("w")));
  ASSERT_NE(f, nullptr);
  uint32_t type;
  char name[VORN_NAME_MAX];
  // The first entry is taken before the removal, so that the walk is under way when its folder
  // goes.
  ASSERT_EQ(path_foldernextfile(f, &type, name, 0), 1);
  fs::remove_all(dir.at("w"));
  int delivered = 1;
  while (path_foldernextfile(f, &type, name, 0)) {
    EXPECT_TRUE(names.count(dir.at("w/") + name)) << name;
    // The count starts at 1 for the entry taken before the removal, so 500 is the most that
    // passes. ASSERT also gets out of a walk that would never end.
    ASSERT_LT(++delivered, 500 + 1);
  }
  EXPECT_EQ(path_foldernextfile(f, &type, name, 0), 0);
  path_closefolder(f);
}

// Ids that name no readable folder open no walk.
struct no_folder_case {
  const char *name;
  // The values 0, 1 and 2 serve as indexes into the ids array of the test, so the order here and
  // there must stay the same.
  enum { file, gone, plain } kind;
  short id;  // for plain
};

class no_walk : public testing::TestWithParam<no_folder_case> {};

TEST_P(no_walk, opens_for_an_id_of_no_readable_folder) {
  temp_dir dir;
  dir.write("file.txt");
  dir.mkdir("gone");
  // The id of "gone" is taken while the folder is still there, and the folder is removed after
  // that. Every case builds all three ids and uses one.
  short ids[] = {id_of(dir.at("file.txt")), id_of(dir.at("gone")), GetParam().id};
  fs::remove(dir.at("gone"));
  next_module_call();
  EXPECT_EQ(path_openfolder(ids[GetParam().kind]), nullptr);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(walks, no_walk, testing::Values(
    no_folder_case{"a_file", no_folder_case::file, 0},
    no_folder_case{"a_folder_gone", no_folder_case::gone, 0},
    no_folder_case{"id_zero", no_folder_case::plain, 0},
    no_folder_case{"negative_id", no_folder_case::plain, -5},
    no_folder_case{"no_path", no_folder_case::plain, PATH_NONE},
    no_folder_case{"id_not_given_yet", no_folder_case::plain, 0x7ffe}),
    vorn_test::case_name());
// clang-format on

TEST(walks, open_refuses_a_folder_without_permission) {
  temp_dir dir;
  // The child may run as nobody and has to pass through this folder to reach the two below. If it
  // could not, both opens would fail and the refusal would prove nothing.
  chmod(dir.path().c_str(), 0755);
  std::string readable = dir.mkdir("readable"), locked = dir.mkdir("locked");
  chmod(readable.c_str(), 0755);
  chmod(locked.c_str(), 0);
  // As nobody when run by root, whom permissions do not bind.
  bool as_nobody = geteuid() == 0;
  EXPECT_EQ(in_child([&] {
              // The group goes first: once setuid has given up root, the process may no longer
              // change its group. This happens in a child because there is no way back. 3 tells a
              // failed switch from the 1 of a wrong result.
              if (as_nobody && (setgid(65534) != 0 || setuid(65534) != 0)) return 3;
              vorn_folder *f = path_openfolder(id_of(readable));
              vorn_folder *refused = path_openfolder(id_of(locked));
              std::fprintf(stderr, "readable opened %d, locked opened %d\n", f != nullptr,
                           refused != nullptr);
              return f && !refused ? 0 : 1;
            }),
            0);
}

TEST(walks, out_of_file_handles_says_so_and_closing_gives_them_back) {
  temp_dir dir;
  EXPECT_EQ(in_child([&] {
              // Set in a child, so the low limit does not reach the other tests.
              rlimit limit{32, 32};
              if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
              short id = id_of(dir.path());
              std::vector<vorn_folder *> walks;
              // The loop below ends with f null only if an open failed. If it stops at 100 walks
              // instead, f is not null and the last check fails, so walks that use up no handles
              // cannot pass.
              vorn_folder *f;
              while ((f = path_openfolder(id)) && walks.size() < 100) walks.push_back(f);
              // Saved at once, as the closing and opening below may change errno.
              int why = errno;
              for (vorn_folder *w : walks) path_closefolder(w);
              vorn_folder *again = path_openfolder(id);
              std::fprintf(stderr, "%zu walks, then errno %d, reopened %d\n",
                           walks.size(), why, again != nullptr);
              // May be null if reopening failed, which path_closefolder accepts.
              path_closefolder(again);
              return !f && why == EMFILE && again ? 0 : 1;
            }),
            0);
}

// What a walk tells of the entry it delivered last: whether it is a link,
// and the stat of what it points to (of the link when dangling), from the
// walk's own folder.
TEST(walks, entry_info_of_the_entry_delivered_last) {
  temp_dir dir;
  auto set_time = [&](const std::string &rel, time_t secs, long ns) {
    vorn_test::set_mtime(dir.at(rel), secs, ns);
  };
  dir.write("d/file.txt", std::string(1234, 'x'));
  dir.mkdir("d/sub");
  fs::create_symlink("file.txt", dir.at("d/link"));
  fs::create_directory_symlink("sub", dir.at("d/to-sub"));
  fs::create_symlink("missing", dir.at("d/dangling"));
  set_time("d/file.txt", 1700000000, 123456789);
  // One day before 1970, so the seconds must come through as a negative number; the nanoseconds
  // still count forward from there.
  set_time("d/sub", -86400, 5);
  // This sets the time of the link itself, and only after the file's. The table expects 1700000000
  // for "link", so reading the link in place of its target would show up as 5.
  set_time("d/link", 5, 0);
  // There is no target to read here, so the link's own time is expected. 999999999 is the largest
  // count of nanoseconds below a full second.
  set_time("d/dangling", 1600000000, 999999999);
  struct stat sub;
  ASSERT_EQ(stat(dir.at("d/sub").c_str(), &sub), 0);
  // A folder's size depends on the file system, so it is asked for and not written down as a
  // number.
  const int64_t sub_size = sub.st_size;
  // The size of a symbolic link is the length of the target text it holds.
  const int64_t dangling_size = 7;  // "missing"
  // clang-format off
  struct { const char *name; short link; int64_t moddate; uint32_t nsec; int64_t size; } expected[] = {
    {"file.txt", 0, 1700000000, 123456789, 1234},
    {"sub",      0, -86400,     5,         sub_size},
    {"link",     1, 1700000000, 123456789, 1234},
    {"to-sub",   1, -86400,     5,         sub_size},
    {"dangling", 1, 1600000000, 999999999, dangling_size},
  };
  // clang-format on
  short id = id_of(dir.at("d"));
  vorn_folder *f = path_openfolder(id);
  ASSERT_NE(f, nullptr);
  vorn_fileinfo info;
  // After the fill, a field that reads 0 must have been written by the call. info_size is set
  // again because the fill overwrites it too, and zero() expects to find it unchanged.
  auto scribble = [&info] {
    std::memset(&info, 0x55, sizeof info);
    info.info_size = sizeof info;
  };
  // The fields are joined with |, which gives 0 only if each of them is 0.
  auto zero = [&info] {
    return info.info_size == sizeof info &&
           (info.moddate | info.modtime_nsec | info.size | info.device | info.inode) == 0;
  };
  scribble();
  EXPECT_NE(path_folderfileinfo(f, &info), 0) << "before the first entry";
  EXPECT_TRUE(zero());
  EXPECT_EQ(path_folderislink(f), 0);
  // The walk reads its own folder, not whatever has the path now.
  fs::rename(dir.at("d"), dir.at("d.moved"));
  // Now another folder has the old path. A walk that went by path would read this file.txt with 5
  // bytes instead of 1234, and would not find the other four entries at all.
  dir.write("d/file.txt", "other");
  char name[VORN_NAME_MAX];
  size_t seen = 0;
  // The code is left out, so the link flag and the stat have to be right even when the caller
  // never asked for the type.
  while (path_foldernextfile(f, nullptr, name, 0)) {
    for (auto &e : expected) {
      if (std::strcmp(e.name, name) != 0) continue;
      ++seen;
      scribble();
      EXPECT_EQ(path_folderfileinfo(f, &info), 0) << name;
      EXPECT_EQ(info.moddate, e.moddate) << name;
      EXPECT_EQ(info.modtime_nsec, e.nsec) << name;
      EXPECT_EQ(info.size, e.size) << name;
      EXPECT_EQ(path_folderislink(f), e.link) << name;
    }
  }
  // An entry that matches no row is passed over without a count, so this is what shows that the
  // rows were really met.
  EXPECT_EQ(seen, std::size(expected));
  scribble();
  // Past the end there is no last entry any more, so the answers are the same as before the first
  // one.
  EXPECT_NE(path_folderfileinfo(f, &info), 0) << "after the end";
  EXPECT_TRUE(zero());
  EXPECT_EQ(path_folderislink(f), 0);
  path_closefolder(f);

  // An entry gone since it was delivered reads as nothing.
  f = path_openfolder(id_of(dir.at("d")));
  ASSERT_NE(f, nullptr);
  // The folder now at this path holds file.txt alone, so that is the entry delivered, and the one
  // removed next.
  ASSERT_EQ(path_foldernextfile(f, nullptr, name, 0), 1);
  fs::remove(dir.at("d/file.txt"));
  scribble();
  EXPECT_NE(path_folderfileinfo(f, &info), 0);
  EXPECT_TRUE(zero());
  path_closefolder(f);

  EXPECT_NE(path_folderfileinfo(nullptr, &info), 0);
  // f is assigned inside the argument so that the walk can still be closed on the next line.
  EXPECT_NE(path_folderfileinfo(f = path_openfolder(id_of(dir.path())), nullptr), 0);
  path_closefolder(f);
  EXPECT_EQ(path_folderislink(nullptr), 0);
}

}  // namespace
