// SPDX-License-Identifier: MIT
// The stats made ahead of a walk: results in folder order whatever the
// window and the number of workers, each entry stat'ed once, memory that
// does not grow with the folder, workers sized by the CPUs and grown only
// while stats wait, gone when the walk closes (mid-walk too), no stat older
// than the window allows, and failures that read as no stat. Built without
// the engine, so the thread sanitizer can run it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_prefetch.h"
#include "host_test_util.h"
#include "vorn_test.h"
#include "vornapi.h"

namespace fs = std::filesystem;

// GCC takes the replacement operators below, over malloc and free, for a
// mismatched pair where it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Every allocation of the test process, counted; only the walk's own thread
// reads the count between two points, the workers' share included. Every
// form is replaced, so that what the host library allocates (it takes these
// too) pairs with what it frees, sanitizers or not.
static std::atomic<long> allocations{0};

static void *counted(size_t size) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
void *operator new(size_t size) {
  if (void *p = counted(size)) return p;
  throw std::bad_alloc();
}
void *operator new[](size_t size) { return operator new(size); }
void *operator new(size_t size, const std::nothrow_t &) noexcept { return counted(size); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept {
  return counted(size);
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
// The window's slots are aligned to cache lines.
static void *counted_aligned(size_t size, std::align_val_t align) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  const size_t a = static_cast<size_t>(align);
  return std::aligned_alloc(a, (std::max<size_t>(size, 1) + a - 1) / a * a);
}
void *operator new(size_t size, std::align_val_t align) {
  if (void *p = counted_aligned(size, align)) return p;
  throw std::bad_alloc();
}
void *operator new[](size_t size, std::align_val_t align) {
  return operator new(size, align);
}
void *operator new(size_t size, std::align_val_t align, const std::nothrow_t &) noexcept {
  return counted_aligned(size, align);
}
void *operator new[](size_t size, std::align_val_t align,
                     const std::nothrow_t &) noexcept {
  return counted_aligned(size, align);
}
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept {
  std::free(p);
}
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept {
  std::free(p);
}

namespace {

// A folder of `files` files, file i holding i % 997 bytes (sparse) and
// modified at second 1,000,000 + i and nanosecond i * 1000.
class fixture_dir {
 public:
  explicit fixture_dir(int files) {
    char tmpl[] = "/tmp/vorn-prefetch-XXXXXX";
    path_ = mkdtemp(tmpl);
    for (int i = 0; i < files; ++i) {
      std::string name = path_ + "/f" + std::to_string(i);
      int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      EXPECT_GE(fd, 0) << name;
      EXPECT_EQ(ftruncate(fd, i % 997), 0);
      const timespec t[2] = {{1000000 + i, i * 1000L}, {1000000 + i, i * 1000L}};
      EXPECT_EQ(futimens(fd, t), 0);
      close(fd);
    }
  }
  ~fixture_dir() { fs::remove_all(path_); }
  const std::string &path() const { return path_; }
  std::string at(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

bool is_dot(const char *n) { return n[0] == '.' && (!n[1] || (n[1] == '.' && !n[2])); }

// Stats of the fixture's entries ("f<i>"), as the window makes them,
// counted by entry.
constexpr int counted_most = 5000;
std::atomic<int> stats_made[counted_most];

void forget_stats() {
  for (auto &n : stats_made) n = 0;
}

prefetch_stat counted_stat(int dirfd, const char *name) {
  int i = name[0] == 'f' ? std::atoi(name + 1) : -1;
  if (i >= 0 && i < counted_most) ++stats_made[i];
  return prefetch_stat_entry(dirfd, name);
}

// A stat that waits as one from a slow disk does.
prefetch_stat waiting_stat(int dirfd, const char *name) {
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  return prefetch_stat_entry(dirfd, name);
}

// A stat that never gives up its CPU.
prefetch_stat computed_stat(int, const char *name) {
  prefetch_stat made{};
  made.ok = true;
  made.mode = S_IFREG;
  made.info.size = static_cast<int64_t>(std::strlen(name));
  return made;
}

// Walks `dir` as the host's walk does: the entry delivered last is kept
// until the next is asked for. Calls `seen(prefetch, ordinal)` for each
// entry in folder order.
template <typename fn> void drive(folder_reader &dir, stat_prefetch &ahead, fn seen) {
  for (size_t ordinal = 0;; ++ordinal) {
    if (ordinal > 0) ahead.pop();
    ahead.fill(dir);
    if (ahead.empty()) break;
    seen(ahead, ordinal);
  }
  EXPECT_TRUE(ahead.read_all());
  EXPECT_EQ(ahead.read_error(), 0);
}

// The names of `path` in the order the folder gives them.
std::vector<std::string> names_of(const std::string &path) {
  std::vector<std::string> names;
  DIR *d = opendir(path.c_str());
  while (const dirent *e = readdir(d))
    if (!is_dot(e->d_name)) names.emplace_back(e->d_name);
  closedir(d);
  return names;
}

struct order_case {
  const char *name;
  stat_prefetch::limits how;
  int ask_every;  // the stat of every n-th entry is asked for
};

class prefetch_order : public ::testing::TestWithParam<order_case> {};

// Each entry gets its own stat, in the folder's order, whether workers made
// it ahead, the walk's thread made it on asking, or no one asked for some.
TEST_P(prefetch_order, each_entry_gets_its_own_stat) {
  const order_case &c = GetParam();
  fixture_dir fx(1500);
  std::vector<std::string> expect = names_of(fx.path());
  folder_reader dir(open(fx.path().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_GE(dir.fd(), 0);
  forget_stats();
  {
    stat_prefetch::limits how = c.how;
    how.stat = counted_stat;
    stat_prefetch ahead(dir.fd(), how);
    size_t delivered = 0;
    drive(dir, ahead, [&](stat_prefetch &a, size_t ordinal) {
      ASSERT_LT(ordinal, expect.size());
      ASSERT_EQ(a.front_name(), expect[ordinal]);
      ASSERT_EQ(a.front_length(), expect[ordinal].size());
      EXPECT_EQ(a.front_type(), DT_REG);
      ++delivered;
      if (ordinal % c.ask_every) return;
      const prefetch_stat &st = a.front_stat();
      int i = std::atoi(a.front_name() + 1);
      ASSERT_TRUE(st.ok) << a.front_name();
      EXPECT_FALSE(st.dangling);
      EXPECT_TRUE(S_ISREG(st.mode));
      EXPECT_EQ(st.info.size, i % 997) << a.front_name();
      EXPECT_EQ(st.info.moddate, 1000000 + i) << a.front_name();
      EXPECT_EQ(st.info.modtime_nsec, i * 1000u) << a.front_name();
      // Asked again it is the same, and made once.
      EXPECT_EQ(&a.front_stat(), &st);
      EXPECT_EQ(stats_made[i], 1) << a.front_name();
    });
    EXPECT_EQ(delivered, expect.size());
    EXPECT_LE(ahead.workers(), c.how.threads);
  }
  // Those not asked for are made once at most, by a worker.
  for (int i = 0; i < 1500; ++i) EXPECT_LE(stats_made[i], 1) << i;
  close(dir.fd());
}

INSTANTIATE_TEST_SUITE_P(
    cases, prefetch_order,
    ::testing::Values(order_case{"no_workers", {256, 0, 64}, 1},
                      order_case{"one_worker", {256, 1, 0}, 1},
                      order_case{"four_workers", {256, 4, 64}, 1},
                      order_case{"window_of_one", {1, 4, 0}, 1},
                      order_case{"window_of_seven", {7, 4, 0}, 1},
                      order_case{"every_third_asked", {256, 4, 0}, 3},
                      order_case{"every_third_asked_no_workers", {256, 0, 0}, 3},
                      order_case{"more_workers_than_window", {3, 8, 0}, 1}),
    vorn_test::case_name());

// Allocations during a walk, construction included.
long allocations_walking(const std::string &path, stat_prefetch::limits how) {
  folder_reader dir(open(path.c_str(), O_RDONLY | O_DIRECTORY));
  EXPECT_GE(dir.fd(), 0);
  long before = allocations.load();
  {
    stat_prefetch ahead(dir.fd(), how);
    int64_t sum = 0;
    drive(dir, ahead, [&](stat_prefetch &a, size_t) { sum += a.front_stat().info.size; });
    EXPECT_GT(sum, 0);
    EXPECT_EQ(ahead.workers(), how.threads);
  }
  long made = allocations.load() - before;
  close(dir.fd());
  return made;
}

// What the window holds is allocated when the walk starts: a walk of ten
// times the entries allocates nothing more.
TEST(prefetch_memory, does_not_grow_with_the_folder) {
  fixture_dir small(500), large(5000);
  const stat_prefetch::limits how{64, 4, 0};
  allocations_walking(small.path(), how);  // a window of that size closed last
  long a = allocations_walking(small.path(), how);
  long b = allocations_walking(large.path(), how);
  EXPECT_EQ(a, b);
  EXPECT_LT(a, 20);
}

// A walk of many folders makes a window in each: a window takes the slots
// the last one closed left, when it is of their size.
TEST(prefetch_memory, a_window_takes_the_slots_the_last_one_left) {
  auto allocations_of_window = [](size_t window) {
    long before = allocations.load();
    { stat_prefetch ahead(0, {window, 0, 0}); }
    return allocations.load() - before;
  };
  allocations_of_window(3000);  // whatever was left, what is left now differs
  EXPECT_GT(allocations_of_window(2000), 0);
  EXPECT_EQ(allocations_of_window(2000), 0);
  EXPECT_GT(allocations_of_window(3000), 0);
}

TEST(prefetch_memory, the_window_takes_no_more_than_its_size) {
  fixture_dir fx(0);
  int fd = open(fx.path().c_str(), O_RDONLY | O_DIRECTORY);
  stat_prefetch ahead(fd, {5, 0, 0});
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ahead.room(), size_t(5 - i));
    ahead.add("x", 1, DT_REG);
  }
  EXPECT_EQ(ahead.room(), 0u);
  ahead.publish();
  ahead.pop();
  EXPECT_EQ(ahead.room(), 1u);
  close(fd);
}

int threads_of_process() {
  int n = 0;
  for (const auto &e : fs::directory_iterator("/proc/self/task")) n += !e.path().empty();
  return n;
}

// The threads of the process once those joined are gone: the kernel may
// list a joined thread for a moment while it finishes the thread's exit.
int threads_after_joins(int want) {
  int n = threads_of_process();
  for (int i = 0; i < 5000 && n != want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    n = threads_of_process();
  }
  return n;
}

// Closing stops the workers and waits for them: with stats still queued,
// none ever handed over, or in the middle of a walk whose stats wait (and
// whose workers grow meanwhile).
struct closing_case {
  const char *name;
  enum { nothing, queued, reading, walking } before;
};

class prefetch_stop : public ::testing::TestWithParam<closing_case> {};

TEST_P(prefetch_stop, closing_ends_every_worker) {
  const auto before = GetParam().before;
  fixture_dir fx(2000);
  // A sanitizer's runtime starts a thread of its own with the first other
  // one: that comes first, so only the workers are counted.
  std::thread([] {}).join();
  const int threads_before = threads_of_process();
  DIR *dir = opendir(fx.path().c_str());
  folder_reader reader(open(fx.path().c_str(), O_RDONLY | O_DIRECTORY));
  {
    stat_prefetch::limits how{1024, 4, 0};
    if (before == closing_case::walking) {
      how.most = 16;
      how.stat = waiting_stat;
    }
    stat_prefetch ahead(dirfd(dir), how);
    if (before == closing_case::queued) {
      while (ahead.room() > 0) {
        const dirent *e = readdir(dir);
        if (!is_dot(e->d_name)) ahead.add(e->d_name, std::strlen(e->d_name), e->d_type);
      }
      ahead.publish();
    } else if (before == closing_case::reading) {
      ahead.fill(reader);
      EXPECT_FALSE(ahead.empty());
    } else if (before == closing_case::walking) {
      for (int i = 0; i < 300; ++i) {
        if (i > 0) ahead.pop();
        ahead.fill(reader);
        ASSERT_FALSE(ahead.empty());
        EXPECT_TRUE(ahead.front_stat().ok);
      }
      EXPECT_GT(ahead.workers(), 4u) << "stats that wait bring more workers";
    }
    if (before == closing_case::queued || before == closing_case::reading) {
      EXPECT_EQ(ahead.workers(), 4u);
      EXPECT_EQ(threads_of_process(), threads_before + 4);
    }
  }
  EXPECT_EQ(threads_after_joins(threads_before), threads_before);
  EXPECT_EQ(stat_prefetch::workers_in_process(), 0u);
  close(reader.fd());
  closedir(dir);
}

INSTANTIATE_TEST_SUITE_P(
    cases, prefetch_stop,
    ::testing::Values(closing_case{"a_full_window_queued", closing_case::queued},
                      closing_case{"the_folder_being_read", closing_case::reading},
                      closing_case{"in_the_middle_of_a_walk", closing_case::walking},
                      closing_case{"nothing_queued", closing_case::nothing}),
    vorn_test::case_name());

// Workers grow while their stats wait on the disk, a few at a time up to the
// most allowed, and never for stats that only lose the CPU or wait for the
// window's lock; each entry still gets its own stat, in order.
struct growth_case {
  const char *name;
  stat_prefetch::limits how;
  unsigned least, most;  // workers at the end of the walk
};

class prefetch_growth : public ::testing::TestWithParam<growth_case> {};

TEST_P(prefetch_growth, only_while_stats_wait) {
  const growth_case &c = GetParam();
  fixture_dir fx(1500);
  std::vector<std::string> expect = names_of(fx.path());
  folder_reader dir(open(fx.path().c_str(), O_RDONLY | O_DIRECTORY));
  {
    stat_prefetch ahead(dir.fd(), c.how);
    drive(dir, ahead, [&](stat_prefetch &a, size_t ordinal) {
      ASSERT_EQ(a.front_name(), expect[ordinal]);
      const prefetch_stat &st = a.front_stat();
      ASSERT_TRUE(st.ok);
      if (c.how.stat == waiting_stat) {
        EXPECT_EQ(st.info.size, std::atoi(a.front_name() + 1) % 997) << a.front_name();
      } else {
        EXPECT_EQ(st.info.size, int64_t(expect[ordinal].size()));
      }
    });
    EXPECT_GE(ahead.workers(), c.least);
    EXPECT_LE(ahead.workers(), c.most);
  }
  close(dir.fd());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, prefetch_growth, ::testing::Values(
    growth_case{"stats_that_wait", {256, 2, 0, 8, 1000000000, waiting_stat}, 6, 8},
    // Eight slots for six workers: they wait for the lock and for work all
    // the time, and that is no reason to grow.
    growth_case{"workers_that_wait_for_the_lock", {8, 6, 0, 16, 1000000000, computed_stat},
                6, 6}),
    vorn_test::case_name());
// clang-format on

// A stat made ahead that waited longer than fresh_ns before the walk asked
// for it is made again then: the walk sees what the entry is by then.
TEST(prefetch_freshness, a_stat_made_too_long_ago_is_made_again) {
  fixture_dir fx(300);
  folder_reader dir(open(fx.path().c_str(), O_RDONLY | O_DIRECTORY));
  {
    stat_prefetch ahead(dir.fd(), {512, 2, 0, 0, 30000000});
    ahead.fill(dir);
    ASSERT_TRUE(ahead.front_stat().ok);
    // The workers make the stats of the entries read so far meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < 300; ++i)
      ASSERT_EQ(truncate(fx.at("f" + std::to_string(i)).c_str(), 5000 + i), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    int walked = 0;
    drive(dir, ahead, [&](stat_prefetch &a, size_t ordinal) {
      ++walked;
      if (ordinal == 0) return;  // asked before the change
      EXPECT_EQ(a.front_stat().info.size, 5000 + std::atoi(a.front_name() + 1))
          << a.front_name();
    });
    EXPECT_EQ(walked, 300);
  }
  close(dir.fd());
}

// Workers: one less than the CPUs the process may use, up to six.
TEST(prefetch_sizing, one_worker_less_than_the_cpus) {
  for (auto [cpus, threads] :
       {std::pair{0u, 0u}, {1u, 0u}, {2u, 1u}, {4u, 3u}, {7u, 6u}, {64u, 6u}}) {
    EXPECT_EQ(stat_prefetch::walk_limits(cpus).threads, threads) << cpus;
    EXPECT_EQ(stat_prefetch::walk_limits(cpus).most, 16u) << cpus;
  }
}

// Walks of few entries start no thread, and the workers of all walks open
// at once have a cap; past it a walk makes its own stats.
TEST(prefetch_stop, workers_start_late_and_are_capped) {
  fixture_dir fx(300);
  int fd = open(fx.path().c_str(), O_RDONLY | O_DIRECTORY);
  std::vector<std::unique_ptr<stat_prefetch>> walks;
  auto fill = [&](stat_prefetch &a, int n) {
    for (int i = 0; i < n; ++i) a.add("f1", 2, DT_REG);
    a.publish();
  };
  walks.emplace_back(new stat_prefetch(fd, {256, 4, 64}));
  fill(*walks.back(), 63);
  EXPECT_EQ(walks.back()->workers(), 0u);
  fill(*walks.back(), 1);
  EXPECT_EQ(walks.back()->workers(), 4u);
  for (int i = 0; i < 5; ++i) {
    walks.emplace_back(new stat_prefetch(fd, {256, 4, 0}));
    fill(*walks.back(), 10);
  }
  EXPECT_EQ(stat_prefetch::workers_in_process(), 16u);
  EXPECT_EQ(walks.back()->workers(), 0u);
  EXPECT_EQ(walks.back()->front_stat().info.size, 1);
  walks.clear();
  EXPECT_EQ(stat_prefetch::workers_in_process(), 0u);
  close(fd);
}

// Windows open at once have a cap too, since each holds its entries.
TEST(prefetch_memory, windows_are_capped) {
  std::vector<std::unique_ptr<stat_prefetch>> walks;
  for (unsigned i = 0; i < stat_prefetch::process_windows; ++i) {
    walks.push_back(stat_prefetch::make(0, {4, 0, 0}));
    ASSERT_NE(walks.back(), nullptr) << i;
  }
  EXPECT_EQ(stat_prefetch::make(0, {4, 0, 0}), nullptr);
  walks.pop_back();
  EXPECT_NE(stat_prefetch::make(0, {4, 0, 0}), nullptr);
}

// An entry that cannot be read gives the zero record, as a failed stat of
// the walk did; a dangling link gives the link itself, a link its target.
struct failure_case {
  const char *name;
  unsigned threads;
};

class prefetch_failures : public ::testing::TestWithParam<failure_case> {};

TEST_P(prefetch_failures, read_as_no_stat) {
  fixture_dir fx(3);
  ASSERT_EQ(symlink("nowhere", fx.at("dangling").c_str()), 0);
  ASSERT_EQ(symlink("f2", fx.at("tofile").c_str()), 0);
  const std::string too_long(300, 'n');
  const unsigned threads = GetParam().threads;
  int fd = open(fx.path().c_str(), O_RDONLY | O_DIRECTORY);
  stat_prefetch ahead(fd, {8, threads, 0});
  for (const char *n : {"gone", "dangling", "tofile", too_long.c_str(), "f0"})
    ahead.add(n, std::strlen(n), DT_UNKNOWN);
  ahead.publish();
  auto zero = [](const prefetch_stat &a) {
    return !a.ok && !a.dangling && a.mode == 0 && a.info.moddate == 0 &&
           a.info.modtime_nsec == 0 && a.info.size == 0;
  };
  EXPECT_TRUE(zero(ahead.front_stat())) << "gone";
  ahead.pop();
  EXPECT_TRUE(ahead.front_stat().ok);
  EXPECT_TRUE(ahead.front_stat().dangling);
  EXPECT_TRUE(S_ISLNK(ahead.front_stat().mode)) << "dangling";
  ahead.pop();
  EXPECT_FALSE(ahead.front_stat().dangling);
  EXPECT_TRUE(S_ISREG(ahead.front_stat().mode)) << "tofile";
  EXPECT_EQ(ahead.front_stat().info.size, 2);
  ahead.pop();
  EXPECT_EQ(ahead.front_length(), stat_prefetch::name_max);
  EXPECT_TRUE(zero(ahead.front_stat())) << "a name too long";
  ahead.pop();
  EXPECT_TRUE(ahead.front_stat().ok) << "f0";
  ahead.pop();
  EXPECT_TRUE(ahead.empty());
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(cases, prefetch_failures,
                         ::testing::Values(failure_case{"made_by_the_walk", 0},
                                           failure_case{"made_by_workers", 4}),
                         vorn_test::case_name());

// An entry removed after it was read and before anyone made its stat reads
// as a failure, not as what it was.
TEST(prefetch_failures, an_entry_removed_after_it_was_read) {
  fixture_dir fx(2);
  int fd = open(fx.path().c_str(), O_RDONLY | O_DIRECTORY);
  stat_prefetch ahead(fd, {8, 0, 0});
  ahead.add("f1", 2, DT_REG);
  ahead.publish();
  ASSERT_EQ(unlink(fx.at("f1").c_str()), 0);
  EXPECT_FALSE(ahead.front_stat().ok);
  EXPECT_EQ(ahead.front_stat().info.moddate, 0);
  close(fd);
}

// A read of the folder that fails ends the walk after the entries read
// before it, and says why, whether the walk's thread or a worker read.
class prefetch_read_failure : public ::testing::TestWithParam<failure_case> {};

TEST_P(prefetch_read_failure, ends_the_window) {
  fixture_dir fx(3000);  // more than one read of the folder gives
  folder_reader dir(open(fx.path().c_str(), O_RDONLY | O_DIRECTORY));
  stat_prefetch ahead(dir.fd(), {64, GetParam().threads, 0});
  ahead.fill(dir);
  ASSERT_LT(ahead.room(), 64u);
  // Reads from here on fail: the descriptor now names a file.
  int null = open("/dev/null", O_RDONLY);
  ASSERT_EQ(dup2(null, dir.fd()), dir.fd());
  close(null);
  size_t delivered = 0;
  for (; !ahead.empty(); ++delivered) {
    ahead.front_stat();
    ahead.pop();
    ahead.fill(dir);
  }
  EXPECT_GT(delivered, 0u);
  EXPECT_LT(delivered, 3000u);
  EXPECT_TRUE(ahead.read_all());
  EXPECT_EQ(ahead.read_error(), ENOTDIR);
  close(dir.fd());
}

INSTANTIATE_TEST_SUITE_P(cases, prefetch_read_failure,
                         ::testing::Values(failure_case{"read_by_the_walk", 0},
                                           failure_case{"read_by_workers", 4}),
                         vorn_test::case_name());

// ---- through the host's walks ------------------------------------------

short id_of(const std::string &path) {
  short id = PATH_NONE;
  char buf[VORN_PATH_MAX];
  EXPECT_EQ(path_frompathname(path.c_str(), &id, buf), 0) << path;
  return id;
}

constexpr uint32_t fold =
    uint32_t('f') << 24 | uint32_t('o') << 16 | uint32_t('l') << 8 | 'd';

// What one stat of `path` gives, as the walk describes an entry.
struct expected_info {
  bool ok;
  vorn_fileinfo info;
};

expected_info stat_of(const std::string &path) {
  struct stat st;
  expected_info want{};
  if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) return want;
  want.ok = true;
  want.info.moddate = st.st_mtim.tv_sec;
  want.info.modtime_nsec = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  want.info.size = st.st_size;
  return want;
}

// A folder of many files and a few links: one to a file, one to a folder,
// one dangling.
class walk_dir : public fixture_dir {
 public:
  walk_dir() : fixture_dir(1500) {
    fs::create_directory(at("sub"));
    EXPECT_EQ(symlink("f7", at("tofile").c_str()), 0);
    EXPECT_EQ(symlink("sub", at("tofolder").c_str()), 0);
    EXPECT_EQ(symlink("nowhere", at("dangling").c_str()), 0);
  }
  static constexpr size_t entries = 1504;
};

// Every entry's information, made ahead from the first request on, is that
// entry's, in the folder's order, and says what its links are; the workers
// run while the walk does and are gone when it closes.
TEST(prefetch_walk, every_entry_gets_its_own_information) {
  walk_dir fx;
  std::thread([] {}).join();  // see closing_ends_every_worker
  const int threads_before = threads_of_process();
  vorn_folder *walk = path_openfolder(id_of(fx.path()));
  ASSERT_NE(walk, nullptr);
  char name[VORN_NAME_MAX];
  uint32_t type = 0;
  size_t delivered = 0;
  int most_threads = threads_before;
  while (path_foldernextfile(walk, &type, name, 0)) {
    SCOPED_TRACE(name);
    ++delivered;
    const std::string n = name;
    expected_info want = stat_of(fx.at(n));
    vorn_fileinfo got{};
    got.info_size = sizeof got;
    ASSERT_EQ(path_folderfileinfo(walk, &got), want.ok ? 0 : 1);
    EXPECT_EQ(got.moddate, want.info.moddate);
    EXPECT_EQ(got.modtime_nsec, want.info.modtime_nsec);
    EXPECT_EQ(got.size, want.info.size);
    EXPECT_EQ(path_folderislink(walk) != 0,
              n == "tofile" || n == "tofolder" || n == "dangling");
    if (n == "sub" || n == "tofolder") {
      EXPECT_EQ(type, fold);
    } else if (n == "dangling") {
      EXPECT_EQ(type, 0u);
    }
    most_threads = std::max(most_threads, threads_of_process());
  }
  EXPECT_EQ(delivered, walk_dir::entries);
  vorn_fileinfo after{sizeof after, 1, 1, 1, 1, 1};
  EXPECT_NE(path_folderfileinfo(walk, &after), 0);  // the walk ran out
  EXPECT_EQ(after.size, 0);
  EXPECT_GT(most_threads, threads_before);
  path_closefolder(walk);
  EXPECT_EQ(threads_after_joins(threads_before), threads_before);
}

// A walk that asks for no entry's information starts no thread and makes no
// stat ahead.
TEST(prefetch_walk, a_walk_asking_nothing_starts_nothing) {
  walk_dir fx;
  std::thread([] {}).join();
  const int threads_before = threads_of_process();
  vorn_folder *walk = path_openfolder(id_of(fx.path()));
  char name[VORN_NAME_MAX];
  uint32_t type;
  size_t delivered = 0;
  while (path_foldernextfile(walk, &type, name, 0)) {
    ++delivered;
    if (delivered % 100 == 0) {
      EXPECT_EQ(threads_of_process(), threads_before);
    }
  }
  EXPECT_EQ(delivered, walk_dir::entries);
  path_closefolder(walk);
}

// Two walks over the same folder at different places, both with windows: a
// date asked by name is found in the walk that delivered that entry.
TEST(prefetch_walk, dates_by_name_with_two_walks_open) {
  walk_dir fx;
  short id = id_of(fx.path());
  vorn_folder *first = path_openfolder(id);
  vorn_folder *second = path_openfolder(id);
  char a[VORN_NAME_MAX], b[VORN_NAME_MAX];
  uint32_t type;
  ASSERT_EQ(path_foldernextfile(first, &type, a, 0), 1);  // `first` runs ahead by 700
  vorn_fileinfo info{};
  info.info_size = sizeof info;
  path_folderfileinfo(first, &info);
  for (int i = 0; i < 700; ++i) ASSERT_EQ(path_foldernextfile(first, &type, a, 0), 1);
  for (int i = 0; i < 800; ++i) {
    ASSERT_EQ(path_foldernextfile(second, &type, b, 0), 1);
    ASSERT_EQ(path_foldernextfile(first, &type, a, 0), 1);
    for (const char *n : {a, b}) {
      int64_t date = -1;
      expected_info want = stat_of(fx.at(n));
      EXPECT_EQ(path_getfilemoddate(n, id, &date), want.ok ? 0 : 1) << n;
      EXPECT_EQ(date, want.info.moddate) << n;
    }
  }
  path_closefolder(first);
  path_closefolder(second);
}

}  // namespace
