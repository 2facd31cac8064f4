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
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host_test_util.h"
#include "vorn_run.h"
#include "vorn_test.h"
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

static_assert(fourcc("TEXT") == 0x54455854u);

// What an entry of the type-code folder is.
enum class made { file, folder, link_to_plain, link_to_a_txt, dangling_link, loop_link, fifo };

struct type_case {
  const char *name;
  const char *entry;
  made kind;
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
  static void SetUpTestSuite() {
    dir = new temp_dir;
    for (const type_case &c : type_cases) {
      std::string at = dir->at(c.entry);
      switch (c.kind) {
        case made::file: dir->write(c.entry); break;
        case made::folder: dir->mkdir(c.entry); break;
        case made::link_to_plain: fs::create_directory_symlink(dir->at("plain"), at); break;
        case made::link_to_a_txt: fs::create_symlink("a.txt", at); break;
        case made::dangling_link: fs::create_symlink("missing.txt", at); break;
        case made::loop_link:
          fs::create_symlink(c.entry == std::string("loop1.txt") ? "loop2.txt" : "loop1.txt", at);
          break;
        case made::fifo: mkfifo(at.c_str(), 0600); break;
      }
    }
    seen = new std::map<std::string, uint32_t>(walk(id_of(dir->path())));
  }
  static void TearDownTestSuite() {
    delete seen;
    delete dir;
  }
  static temp_dir *dir;
  static std::map<std::string, uint32_t> *seen;
};

temp_dir *type_codes::dir;
std::map<std::string, uint32_t> *type_codes::seen;

// By kind and by the extension, whatever its case: folders whatever their
// names, links by what they point to.
TEST_P(type_codes, by_kind_and_case_insensitive_extension) {
  auto it = seen->find(GetParam().entry);
  ASSERT_NE(it, seen->end()) << GetParam().entry;
  EXPECT_EQ(it->second, GetParam().code) << GetParam().entry;
}

INSTANTIATE_TEST_SUITE_P(walks, type_codes, testing::ValuesIn(type_cases),
                         vorn_test::case_name());

TEST_F(type_codes, the_walk_delivers_nothing_else) {
  EXPECT_EQ(seen->size(), std::size(type_cases));  // "." and ".." neither
}

// Texts resolved to path ids, and what they resolve to; in the texts and
// paths "{sub}" stands for the canonical path of sub/, "{d2047}" and
// "{d2048}" for folders of those lengths, "{text_2048}" for sub/ with
// slashes up to 2048 bytes (it exists, but is too long) and "{a5000}" for
// 5000 a's. "" as the path means the text is refused.
struct resolve_case {
  const char *name;
  const char *text;
  const char *canonical;
};

class path_ids : public testing::TestWithParam<resolve_case> {
 protected:
  static void SetUpTestSuite() {
    dir = new temp_dir;
    dir->write("sub/file.txt", "x");
    fs::create_directory_symlink(dir->at("sub"), dir->at("via-link"));
    fs::create_symlink(dir->at("loop-b"), dir->at("loop-a"));
    fs::create_symlink(dir->at("loop-a"), dir->at("loop-b"));
    sub = new std::string(canonical(dir->at("sub")));
    d2047 = new std::string(folder_of_length(dir->path(), 2047));
    d2048 = new std::string(folder_of_length(dir->path(), 2048));
  }
  static void TearDownTestSuite() {
    delete d2048;
    delete d2047;
    delete sub;
    delete dir;
  }
  void SetUp() override {
    ASSERT_EQ(d2047->size(), 2047u);
    ASSERT_EQ(d2048->size(), 2048u);
    cwd.emplace(dir->path());
  }
  void TearDown() override { cwd.reset(); }

  static std::string expand(std::string text) {
    const std::pair<const char *, std::string> tokens[] = {
        {"{sub}", *sub},
        {"{d2047}", *d2047},
        {"{d2048}", *d2048},
        {"{text_2048}", *sub + std::string(2048 - sub->size(), '/')},
        {"{a5000}", std::string(5000, 'a')}};
    for (const auto &t : tokens)
      for (size_t at; (at = text.find(t.first)) != std::string::npos;)
        text.replace(at, std::strlen(t.first), t.second);
    return text;
  }

  static temp_dir *dir;
  static std::string *sub, *d2047, *d2048;
  std::optional<working_folder> cwd;
};

temp_dir *path_ids::dir;
std::string *path_ids::sub, *path_ids::d2047, *path_ids::d2048;

TEST_P(path_ids, resolve_existing_entries_and_refuse_others) {
  const std::string text = expand(GetParam().text), path = expand(GetParam().canonical);
  std::vector<char> buf(VORN_PATH_MAX, '#');
  short id = 99;
  short rc = path_frompathname(text.c_str(), &id, buf.data());
  if (path.empty()) {
    EXPECT_NE(rc, 0) << text.size() << " " << text.substr(0, 80);
    EXPECT_EQ(id, 99);
    EXPECT_EQ(buf[0], '#');
    return;
  }
  ASSERT_EQ(rc, 0) << text.substr(0, 80);
  EXPECT_EQ(buf.data(), path);
  EXPECT_GE(id, 1);
  EXPECT_LE(id, 0x7ffe);
  // One id per canonical path, whatever text reached it.
  EXPECT_EQ(id_of(path), id);
  EXPECT_EQ(path_of(id), path);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(ids, path_ids, testing::Values(
    resolve_case{"full_path", "{sub}", "{sub}"},
    resolve_case{"trailing_slash", "{sub}/", "{sub}"},
    resolve_case{"relative_to_the_working_folder", "sub", "{sub}"},
    resolve_case{"dots_and_double_slashes", "./sub/../sub//", "{sub}"},
    resolve_case{"link_to_its_target", "via-link", "{sub}"},
    resolve_case{"file", "sub/file.txt", "{sub}/file.txt"},  // a file has an id too
    resolve_case{"path_of_2047_bytes", "{d2047}", "{d2047}"},
    resolve_case{"root", "/", "/"},
    resolve_case{"empty", "", ""},
    resolve_case{"missing", "missing", ""},
    resolve_case{"below_a_file", "sub/file.txt/x", ""},
    resolve_case{"link_loop", "loop-a", ""},
    resolve_case{"text_of_2048_bytes", "{text_2048}", ""},
    resolve_case{"path_of_2048_bytes", "{d2048}", ""},
    resolve_case{"name_of_5000_bytes", "{a5000}", ""}),
    vorn_test::case_name());
// clang-format on

TEST_F(path_ids, distinct_paths_have_distinct_ids) {
  std::set<short> ids;
  for (const char *text : {"{sub}", "{sub}/file.txt", "{d2047}", "/"}) ids.insert(id_of(expand(text)));
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_NE(path_frompathname(nullptr, nullptr, nullptr), 0);
}

TEST_F(path_ids, a_short_relative_text_whose_full_path_is_too_long) {
  working_folder deep(*d2047);
  fs::create_directory("x");
  std::vector<char> buf(VORN_PATH_MAX, '#');
  short id = 99;
  EXPECT_NE(path_frompathname("x", &id, buf.data()), 0);
  EXPECT_EQ(id, 99);
  EXPECT_EQ(buf[0], '#');
}

// Full paths of an id and a file name, refused when they would not fit the
// buffer or the id is none.
struct join_case {
  const char *name;
  bool deep;  // the id of a folder of 2045 bytes, not `id`
  short id;
  const char *filename;
};

class refused_joins : public testing::TestWithParam<join_case> {};

TEST_P(refused_joins, write_an_empty_path) {
  temp_dir dir;
  short id = GetParam().deep ? id_of(folder_of_length(dir.path(), 2045)) : GetParam().id;
  std::vector<char> buf(VORN_PATH_MAX, '#');
  EXPECT_NE(path_topathname(id, GetParam().filename, buf.data()), 0) << id;
  EXPECT_EQ(buf[0], '\0');
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(ids, refused_joins, testing::Values(
    join_case{"a_byte_too_long", true, 0, "ab"},
    join_case{"longer", true, 0, "abcdefgh"},
    join_case{"id_zero", false, 0, ""},
    join_case{"negative_id", false, -1, ""},
    join_case{"no_path", false, PATH_NONE, ""},
    join_case{"id_not_given_yet", false, 0x7ffe, ""},
    join_case{"lowest_short", false, SHRT_MIN, "x"}),
    vorn_test::case_name());
// clang-format on

TEST(path_names, full_paths_joined_and_bounded_by_the_buffer) {
  temp_dir dir;
  short id = id_of(dir.path());
  EXPECT_EQ(path_of(id, "name.txt"), canonical(dir.path()) + "/name.txt");
  EXPECT_EQ(path_of(id_of("/"), "etc"), "/etc");
  short deep = id_of(folder_of_length(dir.path(), 2045));
  EXPECT_EQ(path_of(deep, "a").size(), 2047u);
  EXPECT_NE(path_topathname(id, "", nullptr), 0);
}

// Bare names found breadth first, root by root, without following links:
// "{first}" and "{second}" stand for the roots; "" is no folder found.
struct search_case {
  const char *name;
  const char *bare;
  const char *found;
};

class search_path : public testing::TestWithParam<search_case> {
 protected:
  static void SetUpTestSuite() {
    first = new temp_dir;
    second = new temp_dir;
    outside = new temp_dir;
    // Deep candidates in many branches, one shallow: the shallow one wins
    // whatever order the folders come in.
    for (int i = 0; i < 6; ++i) first->mkdir("branch" + std::to_string(i) + "/mid/target");
    first->mkdir("zz/target");
    first->mkdir("zz/target/target");
    // In both roots: the first root wins although it is deeper there.
    first->mkdir("a/b/c/d/both");
    second->mkdir("both");
    second->mkdir("only-second");
    // Depth: eight levels below the root are searched, the ninth is not.
    first->mkdir("1/2/3/4/5/6/7/eighth/ninth");
    // Files do not count, links are not followed, nor taken as the folder.
    first->write("a/a-file");
    outside->mkdir("behind-link");
    outside->mkdir("linked");
    fs::create_directory_symlink(outside->path(), first->at("a/jump"));
    fs::create_directory_symlink(outside->at("linked"), first->at("linked"));

    vornhost_add_searchroot("/no/such/root/at/all");
    vornhost_add_searchroot(first->path().c_str());
    vornhost_add_searchroot(second->path().c_str());
  }
  static void TearDownTestSuite() {
    delete outside;
    delete second;
    delete first;
  }
  static temp_dir *first, *second, *outside;
};

temp_dir *search_path::first, *search_path::second, *search_path::outside;

TEST_P(search_path, finds_bare_names_breadth_first_by_root_without_links) {
  const search_case &c = GetParam();
  std::string found = c.found;
  if (found.rfind("{first}", 0) == 0) found = canonical(first->at(found.substr(8)));
  if (found.rfind("{second}", 0) == 0) found = canonical(second->at(found.substr(9)));
  short id = 99;
  short rc = nameinpath(c.bare, &id);
  if (found.empty()) {
    EXPECT_NE(rc, 0);
    EXPECT_EQ(id, 99);
    return;
  }
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(path_of(id), found);
  EXPECT_EQ(id, id_of(found));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(search, search_path, testing::Values(
    search_case{"the_shallowest", "target", "{first}/zz/target"},
    search_case{"the_first_root_first", "both", "{first}/a/b/c/d/both"},
    search_case{"the_second_root", "only-second", "{second}/only-second"},
    search_case{"eight_levels_down", "eighth", "{first}/1/2/3/4/5/6/7/eighth"},
    search_case{"not_nine", "ninth", ""},
    search_case{"not_a_file", "a-file", ""},
    search_case{"not_behind_a_link", "behind-link", ""},
    search_case{"not_a_link", "linked", ""},
    search_case{"not_there", "not-there", ""},
    search_case{"empty", "", ""},
    search_case{"dot", ".", ""},
    search_case{"dot_dot", "..", ""},
    search_case{"not_a_path", "a/b", ""}),
    vorn_test::case_name());
// clang-format on

// Six at the same depth: any of them, but the same each time.
TEST_F(search_path, one_of_many_at_the_same_depth_and_the_same_each_time) {
  short id = 0, again = 0;
  ASSERT_EQ(nameinpath("mid", &id), 0);
  EXPECT_EQ(path_of(id).substr(path_of(id).size() - 4), "/mid");
  EXPECT_EQ(path_of(id).rfind(canonical(first->path()) + "/branch", 0), 0u) << path_of(id);
  EXPECT_EQ(nameinpath("mid", &again), 0);
  EXPECT_EQ(again, id);
  EXPECT_NE(nameinpath(nullptr, nullptr), 0);
}

TEST(walks, deliver_every_entry_once_then_end_for_good) {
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
TEST(walks, code_or_name_may_be_left_out) {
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

TEST(walks, entries_deleted_mid_walk) {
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

// Ids that name no readable folder open no walk.
struct no_folder_case {
  const char *name;
  enum { file, gone, plain } kind;
  short id;  // for plain
};

class no_walk : public testing::TestWithParam<no_folder_case> {};

TEST_P(no_walk, opens_for_an_id_of_no_readable_folder) {
  temp_dir dir;
  dir.write("file.txt");
  dir.mkdir("gone");
  short ids[] = {id_of(dir.at("file.txt")), id_of(dir.at("gone")), GetParam().id};
  fs::remove(dir.at("gone"));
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

TEST(walks, out_of_file_handles_says_so_and_closing_gives_them_back) {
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

// d/  old.txt  sub/  link -> old.txt  dangling -> missing
class dated_folder : public testing::Test {
 protected:
  void SetUp() override {
    dir.write("d/old.txt");
    dir.mkdir("d/sub");
    fs::create_symlink("old.txt", dir.at("d/link"));
    fs::create_symlink("missing", dir.at("d/dangling"));
    vorn_test::set_mtime(dir.at("d/old.txt"), 1000000000);
    vorn_test::set_mtime(dir.at("d/sub"), 1234567890);
    vorn_test::set_mtime(dir.at("d/link"), 5);
    vorn_test::set_mtime(dir.at("d/dangling"), 1600000000);
    id = id_of(dir.at("d"));
  }
  temp_dir dir;
  short id = 0;
};

struct date_case {
  const char *name;
  const char *entry;
  bool found;
  int64_t date;
};

class mod_dates : public dated_folder, public testing::WithParamInterface<date_case> {};

// A link's date is its target's; a dangling link's its own. Asked with no
// walk open, and in a walk (as a script asks).
TEST_P(mod_dates, of_entries_links_and_dangling_links) {
  const date_case &c = GetParam();
  vorn_folder *open_walk = nullptr;
  for (int round = 0; round < 2; ++round) {
    int64_t date = -1;
    EXPECT_EQ(path_getfilemoddate(c.entry, id, &date) == 0, c.found) << round;
    EXPECT_EQ(date, c.date) << round;
    open_walk = path_openfolder(id);
  }
  path_closefolder(open_walk);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(dates, mod_dates, testing::Values(
    date_case{"file", "old.txt", true, 1000000000},
    date_case{"folder", "sub", true, 1234567890},
    date_case{"link", "link", true, 1000000000},
    date_case{"dangling_link", "dangling", true, 1600000000},
    date_case{"missing", "missing", false, 0},
    date_case{"empty_name", "", false, 0}),
    vorn_test::case_name());
// clang-format on

TEST_F(dated_folder, refused_without_a_name_an_id_a_result_or_the_folder) {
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

static_assert(sizeof(vorn_date) == 32);

struct seconds_case {
  const char *name;
  int64_t secs;
  vorn_date d;
};

class known_seconds : public testing::TestWithParam<seconds_case> {};

TEST_P(known_seconds, give_the_date_in_utc) {
  const seconds_case &c = GetParam();
  vorn_date d;
  std::memset(&d, 0x7f, sizeof d);
  systime_secondstodate(c.secs, &d);
  EXPECT_EQ(std::memcmp(&d, &c.d, sizeof d), 0)
      << c.secs << ": " << d.year << "-" << d.month << "-" << d.day << " " << d.hour << ":"
      << d.minute << ":" << d.second << " wd " << d.weekday << " yd " << d.dayofyear;
  systime_secondstodate(c.secs, nullptr);  // no record: nothing written
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(dates, known_seconds, testing::Values(
    seconds_case{"epoch",               0,           {1970,  1,  1,  0,  0,  0, 4,   1}},
    seconds_case{"leap_day",            951782400,   {2000,  2, 29,  0,  0,  0, 2,  60}},
    seconds_case{"recent",              1700000000,  {2023, 11, 14, 22, 13, 20, 2, 318}},
    seconds_case{"before_the_epoch",    -1,          {1969, 12, 31, 23, 59, 59, 3, 365}},
    seconds_case{"end_of_a_leap_year",  1735689599,  {2024, 12, 31, 23, 59, 59, 2, 366}},
    seconds_case{"end_of_the_century",  4102444799,  {2099, 12, 31, 23, 59, 59, 4, 365}},
    seconds_case{"year_1900",           -2208988800, {1900,  1,  1,  0,  0,  0, 1,   1}},
    // the last year a field holds
    seconds_case{"last_year_that_fits", 67767976233532799, {2147483647, 12, 31, 23, 59, 59, 2, 365}},
    // A date whose year no field holds, or beyond what the calendar holds,
    // is zeros, not garbage.
    seconds_case{"first_year_too_far",  67767976233532800, {}},
    seconds_case{"far_beyond",          67768036191676799, {}},
    seconds_case{"largest",             INT64_MAX,         {}}),
    vorn_test::case_name());
// clang-format on

TEST(copy_ptr, overlapping_and_empty_copies) {
  char buf[] = "abcdefghij";
  sysmem_copyptr(buf, buf + 2, 5);
  EXPECT_STREQ(buf, "ababcdehij");
  sysmem_copyptr(buf + 2, buf, 5);
  EXPECT_STREQ(buf, "abcdedehij");
  sysmem_copyptr(buf, buf + 5, 0);
  sysmem_copyptr(buf, buf + 5, -3);
  EXPECT_STREQ(buf, "abcdedehij");
}

TEST(path_table, runs_full_and_says_so_once) {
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
