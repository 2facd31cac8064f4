// Path ids, the search path, folder walks, type codes, dates and copying,
// over real folders made by the tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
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
  std::vector<char> name(VORN_NAME_MAX);  // on the heap, so overruns show
  uint32_t type = 0;
  auto next = [&] {
    type = 0xdeadbeef;
    std::strcpy(name.data(), "kept");
    return path_foldernextfile(f, &type, name.data(), 0);
  };
  while (next()) {
    EXPECT_TRUE(seen.emplace(name.data(), type).second) << "twice: " << name.data();
  }
  for (int again = 0; again < 2; ++again) {  // and again at the end
    EXPECT_EQ(type, 0xdeadbeef);
    EXPECT_STREQ(name.data(), "kept");
    EXPECT_EQ(next(), 0);
  }
  path_closefolder(f);
  return seen;
}

// A folder at `base` whose full canonical path is exactly `length` bytes,
// made by handle, as the kernel's path calls take no text past PATH_MAX.
std::string folder_of_length(const std::string &base, size_t length) {
  std::string path = canonical(base);
  int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  while (fd >= 0 && path.size() < length) {
    size_t step = std::min<size_t>(length - path.size(), 201);  // "/" and a name
    if (length - path.size() - step == 1) --step;  // leave no bare "/" for last
    std::string name(step - 1, 'd');
    EXPECT_EQ(mkdirat(fd, name.c_str(), 0755) == 0 || errno == EEXIST, true);
    int next = openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
    path += "/" + name;
  }
  EXPECT_GE(fd, 0) << path.size();
  if (fd >= 0) close(fd);
  return path;
}

// The names a walk of `id` delivers; empty when it does not open.
std::set<std::string> names_in(short id) {
  std::set<std::string> names;
  vorn_folder *f = path_openfolder(id);
  char name[VORN_NAME_MAX];
  while (f && path_foldernextfile(f, nullptr, name, 0)) names.insert(name);
  path_closefolder(f);
  return names;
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
enum class made {
  file,
  folder,
  link_to_plain,
  link_to_a_txt,
  dangling_link,
  loop_link,
  fifo
};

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
          fs::create_symlink("a.txt", at);
          break;
        case made::dangling_link:
          fs::create_symlink("missing.txt", at);
          break;
        case made::loop_link:
          fs::create_symlink(
              c.entry == std::string("loop1.txt") ? "loop2.txt" : "loop1.txt", at);
          break;
        case made::fifo:
          mkfifo(at.c_str(), 0600);
          break;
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
// paths "{sub}" stands for the canonical path of sub/, "{top}" for the
// folder holding it (and via-link, a link to sub/, and deep-link, a link to
// {d2048}), "{d2047}", "{d2048}" and "{d5000}" for folders of those lengths
// ({d5000} inside {d2048}, "{below_2048}" the rest of its path from there),
// "{text_2048}" for sub/ with slashes up to 2048 bytes and "{a5000}" for 5000
// a's. "" as the path means the text is refused. Any length resolves: a
// path the buffer does not hold reads "" there, and whole from
// path_fullpathname.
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
    d5000 = new std::string(folder_of_length(*d2048, 5000));
    fs::create_directory_symlink(*d2048, dir->at("deep-link"));
  }
  static void TearDownTestSuite() {
    delete d5000;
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
        {"{top}", sub->substr(0, sub->size() - std::strlen("/sub"))},
        {"{d2047}", *d2047},
        {"{d2048}", *d2048},
        {"{d5000}", *d5000},
        {"{below_2048}", d5000->substr(d2048->size() + 1)},
        {"{below_5000}", d5000->substr(dir->path().size() + 1)},
        {"{text_2048}", *sub + std::string(2048 - sub->size(), '/')},
        {"{a5000}", std::string(5000, 'a')}};
    for (const auto &t : tokens)
      for (size_t at; (at = text.find(t.first)) != std::string::npos;)
        text.replace(at, std::strlen(t.first), t.second);
    return text;
  }

  static temp_dir *dir;
  static std::string *sub, *d2047, *d2048, *d5000;
  std::optional<working_folder> cwd;
};

temp_dir *path_ids::dir;
std::string *path_ids::sub, *path_ids::d2047, *path_ids::d2048, *path_ids::d5000;

// What a resolved id reads as: its canonical path in a buffer when it fits
// (else ""), and whole from path_fullpathname.
void expect_named(short id, const std::string &path, const char *buf) {
  bool fits = path.size() < VORN_PATH_MAX;
  EXPECT_EQ(buf, fits ? path : "");
  std::vector<char> read(VORN_PATH_MAX, '#');
  errno = 0;
  EXPECT_EQ(path_topathname(id, "", read.data()), fits ? 0 : 1);
  EXPECT_EQ(read.data(), fits ? path : "");
  if (!fits) {
    EXPECT_EQ(errno, ENAMETOOLONG);
  }
  std::string whole(path_fullpathname(id, nullptr, 0), '#');
  EXPECT_EQ(whole.size(), path.size());
  EXPECT_EQ(path_fullpathname(id, whole.data(), whole.size()), path.size()) << "no room";
  EXPECT_EQ(whole, std::string(path.size(), '#'));
  whole.resize(path.size() + 1);
  EXPECT_EQ(path_fullpathname(id, whole.data(), whole.size()), path.size());
  EXPECT_EQ(whole, path + '\0');
}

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
  EXPECT_GE(id, 1);
  EXPECT_LE(id, 0x7ffe);
  expect_named(id, path, buf.data());
  // One id per canonical path, whatever text reached it.
  EXPECT_EQ(id_of(path), id);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(ids, path_ids, testing::Values(
    resolve_case{"full_path", "{sub}", "{sub}"},
    resolve_case{"trailing_slash", "{sub}/", "{sub}"},
    resolve_case{"relative_to_the_working_folder", "sub", "{sub}"},
    resolve_case{"dots_and_double_slashes", "./sub/../sub//", "{sub}"},
    resolve_case{"link_to_its_target", "via-link", "{sub}"},
    resolve_case{"absolute_link_to_its_target", "{top}/via-link", "{sub}"},
    resolve_case{"absolute_through_a_link", "{top}/via-link/file.txt", "{sub}/file.txt"},
    resolve_case{"absolute_link_loop", "{top}/loop-a", ""},
    resolve_case{"file", "sub/file.txt", "{sub}/file.txt"},  // a file has an id too
    resolve_case{"path_of_2047_bytes", "{d2047}", "{d2047}"},
    resolve_case{"root", "/", "/"},
    resolve_case{"empty", "", ""},
    resolve_case{"missing", "missing", ""},
    resolve_case{"below_a_file", "sub/file.txt/x", ""},
    resolve_case{"link_loop", "loop-a", ""},
    resolve_case{"text_of_2048_bytes", "{text_2048}", "{sub}"},
    resolve_case{"path_of_2048_bytes", "{d2048}", "{d2048}"},
    resolve_case{"path_of_5000_bytes", "{d5000}", "{d5000}"},
    resolve_case{"relative_text_of_5000_bytes_with_dots",
                 "./sub/../{below_5000}/.", "{d5000}"},
    resolve_case{"through_a_link_to_a_path_of_5000_bytes", "deep-link/{below_2048}",
                 "{d5000}"},
    resolve_case{"name_of_5000_bytes", "{a5000}", ""}),
    vorn_test::case_name());
// clang-format on

TEST_F(path_ids, distinct_paths_have_distinct_ids) {
  std::set<short> ids;
  for (const char *text : {"{sub}", "{sub}/file.txt", "{d2047}", "/"})
    ids.insert(id_of(expand(text)));
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_NE(path_frompathname(nullptr, nullptr, nullptr), 0);
}

// Where the kernel has no openat2 the host opens a long path one part at a
// time instead.
TEST_F(path_ids, long_paths_open_without_openat2_too) {
  std::string parent = d5000->substr(0, d5000->rfind('/'));
  int failures = in_child([&] {
    if (!without_openat2()) return 100;
    short id = 0, up = 0;
    char buf[VORN_PATH_MAX];
    if (path_frompathname(expand("deep-link/{below_2048}").c_str(), &id, buf) != 0 ||
        path_frompathname(parent.c_str(), &up, buf) != 0)
      return 50;
    std::string whole(path_fullpathname(id, nullptr, 0) + 1, '\0');
    path_fullpathname(id, whole.data(), whole.size());
    return (whole.c_str() != *d5000) + !names_in(id).empty() +
           (names_in(up) != std::set<std::string>{d5000->substr(parent.size() + 1)});
  });
  EXPECT_EQ(failures, 0);
}

// From a working folder whose path is longer than the buffer, and than the
// kernel's path calls take.
TEST_F(path_ids, a_short_relative_text_whose_full_path_is_long) {
  for (const std::string *deep : {d2047, d5000}) {
    // A working folder too deep to name whole: reached in two steps.
    working_folder in(deep == d5000 ? *d2048 : *deep);
    if (deep == d5000) {
      ASSERT_EQ(chdir(d5000->c_str() + d2048->size() + 1), 0);
    }
    ASSERT_EQ(mkdir("x", 0755), 0);
    std::vector<char> buf(VORN_PATH_MAX, '#');
    short id = 99;
    ASSERT_EQ(path_frompathname("x", &id, buf.data()), 0) << deep->size();
    expect_named(id, *deep + "/x", buf.data());
    EXPECT_EQ(names_in(id).size(), 0u);
  }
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
    for (int i = 0; i < 6; ++i)
      first->mkdir("branch" + std::to_string(i) + "/mid/target");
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
  EXPECT_EQ(path_of(id).rfind(canonical(first->path()) + "/branch", 0), 0u)
      << path_of(id);
  EXPECT_EQ(nameinpath("mid", &again), 0);
  EXPECT_EQ(again, id);
  EXPECT_NE(nameinpath(nullptr, nullptr), 0);
}

TEST(walks, deliver_every_entry_once_then_end_for_good) {
  temp_dir dir;
  std::set<std::string> names;
  for (int i = 0; i < 300; ++i) names.insert("entry-" + std::to_string(i) + ".txt");
  names.insert(std::string(255, 'n'));  // the longest name Linux allows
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
  for (const char *f : {"a.txt", "b.WAV", "c", "d.tar.gz"})
    dir.write("w/" + std::string(f));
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
  for (int i = 0; i < 500; ++i)
    names.insert(dir.write("w/f" + std::to_string(i) + ".txt"));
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
              std::fprintf(stderr, "%zu walks, then errno %d, reopened %d\n",
                           walks.size(), why, again != nullptr);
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

// The whole stat of a name (or, for "", of the folder itself), filled no
// further than the size the caller gives.
TEST_F(dated_folder, whole_stats_by_name_within_the_callers_size) {
  vorn_fileinfo info;
  auto fresh = [&info](uint32_t size) {
    std::memset(&info, 0x55, sizeof info);
    info.info_size = size;
  };
  struct stat old, folder;
  ASSERT_EQ(stat(dir.at("d/old.txt").c_str(), &old), 0);
  ASSERT_EQ(stat(dir.at("d").c_str(), &folder), 0);
  for (const char *via_link : {"old.txt", "link"}) {
    fresh(sizeof info);
    ASSERT_EQ(path_getfileinfo(via_link, id, &info), 0) << via_link;
    EXPECT_EQ(info.info_size, sizeof info);
    EXPECT_EQ(info.moddate, 1000000000);
    EXPECT_EQ(info.modtime_nsec, 0u);
    EXPECT_EQ(info.size, old.st_size);
    EXPECT_EQ(info.device, old.st_dev);
    EXPECT_EQ(info.inode, old.st_ino);
  }
  fresh(sizeof info);
  ASSERT_EQ(path_getfileinfo("", id, &info), 0);
  EXPECT_EQ(info.inode, folder.st_ino);
  EXPECT_EQ(info.moddate, folder.st_mtim.tv_sec);

  // A shorter structure: what it holds, and nothing past it.
  fresh(offsetof(vorn_fileinfo, size));
  ASSERT_EQ(path_getfileinfo("old.txt", id, &info), 0);
  EXPECT_EQ(info.moddate, 1000000000);
  EXPECT_EQ(info.size, 0x5555555555555555);
  EXPECT_EQ(info.inode, 0x5555555555555555u);

  // Refused: a size that cannot hold itself, and no structure at all.
  fresh(2);
  errno = 0;
  EXPECT_NE(path_getfileinfo("old.txt", id, &info), 0);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(info.moddate, 0x5555555555555555);
  EXPECT_NE(path_getfileinfo("old.txt", id, nullptr), 0);

  // Nothing there: zeros, and errno says why.
  for (const std::pair<const char *, short> &gone :
       {std::pair<const char *, short>{"missing", id}, {"old.txt", PATH_NONE}}) {
    fresh(sizeof info);
    errno = 0;
    EXPECT_NE(path_getfileinfo(gone.first, gone.second, &info), 0) << gone.first;
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(info.info_size, sizeof info);
    EXPECT_EQ(info.moddate | info.size | info.modtime_nsec | info.inode, 0) << gone.first;
  }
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
      << c.secs << ": " << d.year << "-" << d.month << "-" << d.day << " " << d.hour
      << ":" << d.minute << ":" << d.second << " wd " << d.weekday << " yd "
      << d.dayofyear;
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

// A search that runs out of handles says so (EMFILE) and never finds another
// folder than the one it finds with handles to spare; a name that is not
// there is ENOENT.
struct spare_case {
  const char *name;
  int spare;  // handles left free for the search
};

class search_path_limits_test : public testing::TestWithParam<spare_case> {};

TEST_P(search_path_limits_test, could_not_look_is_told_from_not_there) {
  temp_dir dir;
  dir.mkdir("root/a/b/findme");
  dir.mkdir("root/z/y/x/findme");  // deeper: never the one found
  const std::string found = canonical(dir.at("root/a/b/findme"));
  const int spare = GetParam().spare;
  int failures = in_child([&] {
    vornhost_add_searchroot(dir.at("root").c_str());
    rlimit limit{64, 64};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 100;
    std::vector<int> taken;
    for (int fd; (fd = dup(0)) >= 0;) taken.push_back(fd);
    for (int i = 0; i < spare && !taken.empty(); ++i, taken.pop_back())
      close(taken.back());
    short id = 99;
    errno = 0;
    short rc = nameinpath("findme", &id);
    int why = errno;
    short missing = 99;
    bool miss_said = nameinpath("not-there", &missing) != 0 && missing == 99 &&
                     (errno == ENOENT || errno == EMFILE);
    for (int fd : taken) close(fd);
    char buf[VORN_PATH_MAX] = "";
    path_topathname(id, "", buf);
    std::fprintf(stderr, "rc %d errno %d id %d %s\n", rc, why, id, buf);
    bool right = rc == 0 ? buf == found : why == EMFILE && id == 99 && spare < 8;
    // With handles back it looks, finds the same folder and tells a miss.
    short again = 0;
    right &= nameinpath("findme", &again) == 0 && path_of(again) == found;
    missing = 99;
    right &= nameinpath("not-there", &missing) != 0 && errno == ENOENT && missing == 99;
    return !right + !miss_said;
  });
  EXPECT_EQ(failures, 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(search, search_path_limits_test, testing::Values(
    spare_case{"no_spare_handle", 0}, spare_case{"one_spare_handle", 1},
    spare_case{"two_spare_handles", 2}, spare_case{"three_spare_handles", 3},
    spare_case{"four_spare_handles", 4}, spare_case{"five_spare_handles", 5},
    spare_case{"six_spare_handles", 6}, spare_case{"seven_spare_handles", 7},
    spare_case{"eight_spare_handles", 8}),
    vorn_test::case_name());
// clang-format on

// The kernel's own file systems are not looked into, though a folder there
// is found by its name where the search lists its parent.
TEST(search_path_limits, pseudo_file_systems_are_not_listed) {
  int failures = in_child([] {
    vornhost_add_searchroot("/proc");
    vornhost_add_searchroot("/sys");
    short id = 0;
    bool kernel = nameinpath("kernel", &id) == 0 && path_of(id) == "/sys/kernel";
    bool fdinfo = nameinpath("fdinfo", &id) != 0 && errno == ENOENT;  // /proc/N/fdinfo
    bool mm = nameinpath("mm", &id) != 0 && errno == ENOENT;          // /sys/kernel/mm
    std::fprintf(stderr, "kernel %d, fdinfo missed %d, mm missed %d\n", kernel, fdinfo,
                 mm);
    return !kernel + !fdinfo + !mm;
  });
  EXPECT_EQ(failures, 0);
}

// What a search listed it remembers: a folder made later inside a listed
// folder is not seen. A remembered candidate is opened for real: gone, or
// a link now, the search goes on to the next one.
TEST(search_path_limits, remembers_what_it_listed_and_opens_candidates_for_real) {
  temp_dir dir;
  dir.mkdir("root/a/dup");
  dir.mkdir("root/x/y/dup");
  dir.mkdir("root/x/y/z/dup");
  dir.mkdir("elsewhere/dup");
  int failures = in_child([&] {
    vornhost_add_searchroot(dir.at("root").c_str());
    int failed = 0;
    auto expect = [&](const char *name, const std::string &path) {
      short id = 0;
      bool ok = path.empty()
                    ? nameinpath(name, &id) != 0 && errno == ENOENT
                    : nameinpath(name, &id) == 0 && path_of(id) == canonical(path);
      if (!ok) std::fprintf(stderr, "%s: expected %s\n", name, path.c_str());
      failed += !ok;
    };
    expect("not-there", "");
    dir.mkdir("root/a/late");
    expect("late", "");
    expect("dup", dir.at("root/a/dup"));
    fs::remove(dir.at("root/a/dup"));
    expect("dup", dir.at("root/x/y/dup"));
    fs::rename(dir.at("root/x/y/dup"), dir.at("root/x/y/dup.old"));
    fs::create_directory_symlink(dir.at("elsewhere/dup"), dir.at("root/x/y/dup"));
    expect("dup", dir.at("root/x/y/z/dup"));  // behind a link on the way there now
    fs::rename(dir.at("root/x"), dir.at("x.old"));
    fs::create_directory_symlink(dir.at("x.old"), dir.at("root/x"));
    expect("dup", "");
    // A root that names another folder now is listed again.
    fs::rename(dir.at("root"), dir.at("root.old"));
    dir.mkdir("root/new/late");
    expect("late", dir.at("root/new/late"));
    return failed;
  });
  EXPECT_EQ(failures, 0);
}

// What stands at an id's path after the id was made: the id opens it only
// when it is what the id was made for, reached without a link.
struct replaced_case {
  const char *name;
  std::function<void(const temp_dir &)> change;  // of "p/a", made with "p/a/marker"
  std::set<int> errors;                          // of the open; none when it opens
};

// How the kernel refuses a link where no link may be: either.
const std::set<int> link_refused = {ELOOP, ENOTDIR};

// With openat2, and part by part as on kernels without it.
struct open_way {
  const char *name;
  bool part_by_part;
};

class replaced_test : public testing::TestWithParam<std::tuple<replaced_case, open_way>> {
};

TEST_P(replaced_test, opens_only_the_folder_the_id_was_made_for) {
  const replaced_case &c = std::get<0>(GetParam());
  const bool part_by_part = std::get<1>(GetParam()).part_by_part;
  temp_dir dir;
  dir.write("p/a/marker");
  dir.write("other/elsewhere");
  const std::string text = canonical(dir.at("p/a"));
  int failures = in_child([&] {
    if (part_by_part && !without_openat2()) return 100;
    short id = id_of(text);
    int64_t date = 0;
    bool before = names_in(id) == std::set<std::string>{"marker"};
    c.change(dir);
    errno = 0;
    vorn_folder *f = path_openfolder(id);
    int why = errno;
    bool dated = path_getfilemoddate("marker", id, &date) == 0;
    bool text_kept = path_of(id) == text;
    std::fprintf(stderr, "before %d, opened %d errno %d, dated %d\n", before,
                 f != nullptr, why, dated);
    path_closefolder(f);
    bool opened_right =
        c.errors.empty() ? f && dated : !f && c.errors.count(why) && !dated;
    return !before + !text_kept + !opened_right;
  });
  EXPECT_EQ(failures, 0);
}

void move(const temp_dir &dir, const char *from, const char *to) {
  ASSERT_EQ(rename(dir.at(from).c_str(), dir.at(to).c_str()), 0) << from;
}

// `from` moved to `to`, and a link to `target` put in its place.
std::function<void(const temp_dir &)> moved_and_linked(const char *from, const char *to,
                                                       const char *target) {
  return [=](const temp_dir &d) {
    move(d, from, to);
    fs::create_directory_symlink(d.at(target), d.at(from));
  };
}

INSTANTIATE_TEST_SUITE_P(
    ids, replaced_test,
    testing::Combine(
        testing::Values(
            replaced_case{"unchanged", [](const temp_dir &) {}, {}},
            replaced_case{"renamed_away_and_linked_to_another_folder",
                          moved_and_linked("p/a", "p/a.old", "other"), link_refused},
            replaced_case{"linked_to_itself_moved_away",
                          moved_and_linked("p/a", "a.moved", "a.moved"), link_refused},
            replaced_case{"a_link_above_it", moved_and_linked("p", "p.old", "p.old"),
                          link_refused},
            replaced_case{"replaced_by_another_folder",
                          [](const temp_dir &d) {
                            move(d, "p/a", "p/a.old");
                            move(d, "other", "p/a");
                          },
                          {ESTALE}},
            replaced_case{"replaced_by_a_file",
                          [](const temp_dir &d) {
                            move(d, "p/a", "p/a.old");
                            d.write("p/a");
                          },
                          {ENOTDIR}},
            replaced_case{"removed",
                          [](const temp_dir &d) { fs::remove_all(d.at("p/a")); },
                          {ENOENT}}),
        testing::Values(open_way{"openat2", false}, open_way{"part_by_part", true})),
    vorn_test::case_name());

// A path whose folder was replaced gets a new id for the new folder; the old
// id stays with its holders, with its text, and opens nothing.
TEST(path_table, a_replaced_path_gets_a_new_id_the_old_one_opens_nothing) {
  temp_dir dir;
  dir.write("a/old-marker");
  dir.write("b/new-marker");
  short old_id = id_of(dir.at("a"));
  vorn_folder *old_walk = path_openfolder(old_id);
  ASSERT_NE(old_walk, nullptr);
  fs::rename(dir.at("a"), dir.at("a.old"));
  fs::rename(dir.at("b"), dir.at("a"));
  short new_id = id_of(dir.at("a"));
  EXPECT_NE(new_id, old_id);
  EXPECT_EQ(names_in(new_id), std::set<std::string>{"new-marker"});
  EXPECT_TRUE(names_in(old_id).empty());
  EXPECT_EQ(path_of(old_id), path_of(new_id));
  // The old walk goes on in the folder it opened.
  char name[VORN_NAME_MAX];
  ASSERT_EQ(path_foldernextfile(old_walk, nullptr, name, 0), 1);
  EXPECT_STREQ(name, "old-marker");
  path_closefolder(old_walk);
  EXPECT_EQ(id_of(dir.at("a")), new_id);  // the text finds the new id still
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
  set_time("d/sub", -86400, 5);
  set_time("d/link", 5, 0);
  set_time("d/dangling", 1600000000, 999999999);
  struct stat sub;
  ASSERT_EQ(stat(dir.at("d/sub").c_str(), &sub), 0);
  const int64_t sub_size = sub.st_size;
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
  auto scribble = [&info] {
    std::memset(&info, 0x55, sizeof info);
    info.info_size = sizeof info;
  };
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
  dir.write("d/file.txt", "other");
  char name[VORN_NAME_MAX];
  size_t seen = 0;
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
  EXPECT_EQ(seen, std::size(expected));
  scribble();
  EXPECT_NE(path_folderfileinfo(f, &info), 0) << "after the end";
  EXPECT_TRUE(zero());
  EXPECT_EQ(path_folderislink(f), 0);
  path_closefolder(f);

  // An entry gone since it was delivered reads as nothing.
  f = path_openfolder(id_of(dir.at("d")));
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(path_foldernextfile(f, nullptr, name, 0), 1);
  fs::remove(dir.at("d/file.txt"));
  scribble();
  EXPECT_NE(path_folderfileinfo(f, &info), 0);
  EXPECT_TRUE(zero());
  path_closefolder(f);

  EXPECT_NE(path_folderfileinfo(nullptr, &info), 0);
  EXPECT_NE(path_folderfileinfo(f = path_openfolder(id_of(dir.path())), nullptr), 0);
  path_closefolder(f);
  EXPECT_EQ(path_folderislink(nullptr), 0);
}

// Dates come from the folder the asking walk is over: with the folder
// replaced between two walks of its path, each walk's entries keep theirs.
TEST(walk_dates, from_the_folder_the_walk_is_over) {
  temp_dir dir;
  auto dated = [&](const std::string &rel, time_t secs) {
    vorn_test::set_mtime(dir.write(rel), secs);
  };
  dated("d/entry", 1000);
  short first = id_of(dir.at("d"));
  vorn_folder *a = path_openfolder(first);
  fs::rename(dir.at("d"), dir.at("d.old"));
  dated("d/entry", 2000);
  short second = id_of(dir.at("d"));
  vorn_folder *b = path_openfolder(second);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  int64_t date = 0;
  EXPECT_EQ(path_getfilemoddate("entry", first, &date), 0);
  EXPECT_EQ(date, 1000);
  EXPECT_EQ(path_getfilemoddate("entry", second, &date), 0);
  EXPECT_EQ(date, 2000);
  path_closefolder(a);
  path_closefolder(b);
  // With no walk open the replaced folder's id has no dates at all.
  EXPECT_NE(path_getfilemoddate("entry", first, &date), 0);
  EXPECT_EQ(path_getfilemoddate("entry", second, &date), 0);
  EXPECT_EQ(date, 2000);
}

// A recursive walk of more folders than ids, each named by its full path as
// a script names it, holding its id while it walks and giving it back after:
// every one opens and is listed once, and nothing is said. (The module's
// walks of them: faults/id_faults_test.cpp.)
TEST(path_table, recursive_walk_of_more_folders_than_ids) {
  vorn_test::more_folders_than_ids tree;
  size_t folders = 0, entries = 0;
  std::set<std::string> seen;
  std::function<void(const std::string &)> walk_tree = [&](const std::string &path) {
    short id = 0;
    char buf[VORN_PATH_MAX];
    ASSERT_EQ(path_frompathname(path.c_str(), &id, buf), 0) << path;
    vorn_folder *f = path_openfolder(id);
    ASSERT_NE(f, nullptr) << path;
    ++folders;
    char name[VORN_NAME_MAX];
    uint32_t type = 0;
    while (path_foldernextfile(f, &type, name, 0)) {
      ++entries;
      EXPECT_EQ(type, fourcc("fold"));
      char child[VORN_PATH_MAX];
      ASSERT_EQ(path_topathname(id, name, child), 0);
      if (type == fourcc("fold")) walk_tree(child);
    }
    path_closefolder(f);
    path_releaseid(id);
    EXPECT_TRUE(seen.insert(buf).second) << buf;
  };
  std::string said = capture_stderr([&] { walk_tree(tree.path); });
  EXPECT_EQ(said, "");
  EXPECT_EQ(folders, size_t(tree.folders()));
  EXPECT_EQ(entries, folders - 1);
}

// Ids go back when nothing holds them, and only then: a holder's id never
// opens another folder, however the others churn.
TEST(path_table, ids_given_back_only_when_no_hold_or_walk_is_left) {
  temp_dir dir;
  std::vector<std::string> paths;  // real entries enough for every id, and a few more
  for (int i = 0; i < 0x7ffe + 3; ++i) {
    paths.push_back(dir.at("e" + std::to_string(i)));
    close(creat(paths.back().c_str(), 0600));
  }
  const std::string held = dir.write("held/marker"), walked = dir.write("walked/marker");
  // The table fills, so it does in a process of its own.
  int failures_in_child = in_child([&] {
    int failures = 0;
    auto check = [&](bool ok, const char *what) {
      if (!ok) std::fprintf(stderr, "failed: %s (errno %d)\n", what, errno);
      failures += !ok;
    };
    auto opens = [](short id, const char *marker) {
      vorn_folder *f = path_openfolder(id);
      char name[VORN_NAME_MAX] = "";
      bool ok = f && path_foldernextfile(f, nullptr, name, 0) &&
                std::strcmp(name, marker) == 0 &&
                !path_foldernextfile(f, nullptr, name, 0);
      path_closefolder(f);
      return ok;
    };
    short held_id = 0, walked_id = 0, again = 0, id = 0;
    check(path_frompathname(dir.at("held").c_str(), &held_id, nullptr) == 0, "held");
    check(path_frompathname(dir.at("held").c_str(), &again, nullptr) == 0 &&
              again == held_id,
          "a second hold on the same id");
    path_releaseid(held_id);  // one hold is left
    check(path_frompathname(dir.at("walked").c_str(), &walked_id, nullptr) == 0,
          "walked");
    vorn_folder *walk = path_openfolder(walked_id);
    path_releaseid(walked_id);  // the walk holds it now
    std::string said = capture_stderr([&] {
      std::vector<short> got;
      size_t made = 0;
      for (; made < paths.size(); ++made) {
        if (path_frompathname(paths[made].c_str(), &id, nullptr) != 0) break;
        got.push_back(id);
      }
      // Ids that tests before this one in the process hold are not free.
      check(errno == ENOSPC && made > 0x7ffe / 2, "full after every free id");
      char buf[VORN_PATH_MAX] = "untouched";
      id = 99;
      check(path_frompathname(paths.back().c_str(), &id, buf) != 0 && errno == ENOSPC &&
                id == 99 && std::strcmp(buf, "untouched") == 0,
            "no id, nothing written");
      short found = 99;
      check(nameinpath("anything", &found) != 0 && found == 99, "search without ids");
      // Paths that have their ids keep them.
      check(path_frompathname(dir.at("held").c_str(), &again, nullptr) == 0 &&
                again == held_id,
            "a held path finds its id");
      path_releaseid(again);
      // Given back, ids come again, the longest free first; a held
      // one and one with a walk open never.
      path_releaseid(got[5]);
      path_releaseid(got[3]);
      path_releaseid(PATH_NONE);
      path_releaseid(0);
      path_releaseid(walked_id);  // no hold left: ignored, the walk keeps it
      for (int round = 0; round < 1000; ++round) {
        short a = 0, b = 0;
        check(path_frompathname(paths[made].c_str(), &a, nullptr) == 0 &&
                  path_frompathname(paths[made + 1].c_str(), &b, nullptr) == 0,
              "reuse");
        if (round == 0) check(a == got[5] && b == got[3], "the longest free first");
        check(a != held_id && b != held_id && a != walked_id && b != walked_id,
              "a held id given out");
        path_releaseid(a);
        path_releaseid(b);
        if (failures) break;
      }
      check(opens(held_id, "marker"), "the held id opens its folder");
      check(path_of(held_id) == canonical(dir.at("held")), "the held id's path");
      // Its walk closed and no hold left, the walked id goes back.
      path_closefolder(walk);
      std::set<short> after;
      for (size_t i = made; i < made + 4; ++i)
        if (path_frompathname(paths[i].c_str(), &id, nullptr) == 0) after.insert(id);
      check(after.size() == 3 && after.count(walked_id), "the walked id given back");
    });
    check(said.empty(), "nothing said on stderr");
    if (!said.empty()) std::fprintf(stderr, "%s", said.c_str());
    return failures;
  });
  EXPECT_EQ(failures_in_child, 0);
}

}  // namespace
