// SPDX-License-Identifier: MIT
#include "script_test.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>

namespace vorn_test {

namespace {

// Turns a script's source into a finished run of vorn, directly or through a shell that first sets
// a handle limit or drops root, and checks the outcome for the fixture. Paced runs meet the test
// through folders below "sync": the script opens a cue folder, which the inotify watch reports to
// reached(), then spins until go() makes the matching go folder. The old folders must be cleared
// and the watches set before the script's thread starts, and its result may be read only after the
// join.
std::string sync_folder(const temp_dir &dir) { return dir.at("sync"); }

// step(k) for paced scripts.
std::string pacing(const temp_dir &dir) {
  return "function step(k) {\n"
         "  new Folder(\"" +
         sync_folder(dir) +
         "/cue\" + k).close();\n"
         "  var since = Date.now();\n"
         "  while (new Folder(\"" +
         sync_folder(dir) +
         "/go\" + k).end && Date.now() - since < 20000) {}\n"
         "}\n";
}

}  // namespace

run_result run_limited(const temp_dir &dir, const std::string &source,
                       const std::vector<std::string> &args, const limits &lim) {
  // Atomic because a paced_run calls this from its own thread while the test may be running
  // another script.
  static std::atomic<int> serial{0};
  std::string script = dir.write("run-" + std::to_string(++serial) + ".js", source);
  std::vector<std::string> env{"TZ=UTC"};
  env.insert(env.end(), lim.env.begin(), lim.env.end());
  std::vector<std::string> vorn_args = lim.options;
  vorn_args.push_back(script);
  vorn_args.insert(vorn_args.end(), args.begin(), args.end());
  if (!lim.open_files && !lim.unprivileged) return run_vorn(vorn_args, env);
  std::string command;
  if (lim.open_files) command += "ulimit -n " + std::to_string(lim.open_files) + " && ";
  command += "exec ";
  if (lim.unprivileged)
    command += "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  // The shell takes the word after the command as $0, here vorn's path, so arguments with spaces
  // need no quoting: 64 handles give ulimit -n 64 && exec "$0" "$@". The exec leaves vorn in the
  // shell's place, so the status is vorn's own.
  command += "\"$0\" \"$@\"";
  std::vector<std::string> all{"-c", command, vorn_binary()};
  all.insert(all.end(), vorn_args.begin(), vorn_args.end());
  return run("/bin/sh", all, env);
}

std::string script_test::out(const std::string &source,
                             const std::vector<std::string> &args, const limits &lim) {
  run_result r = run(source, args, lim);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r.out;
}

std::string script_test::file(const std::string &rel, long long mtime) {
  std::string path = tmp.write(rel, "x");
  set_mtime(path, mtime);
  return path;
}

// GTEST_SKIP and ASSERT_EQ return from this method alone; a test body that calls it has to look at
// IsSkipped() before going on.
void script_test::need_unprivileged() {
  if (geteuid() != 0) return;  // already unprivileged
  if (vorn_test::run("/bin/sh", {"-c", "command -v setpriv"}).status != 0)
    GTEST_SKIP() << "setpriv (util-linux) is missing: cannot run this case unprivileged";
  // mkdtemp gives 0700; 0711 lets another user pass through to a known path without listing the
  // folder.
  ASSERT_EQ(chmod(tmp.path().c_str(), 0711), 0);
}

paced_run::paced_run(const temp_dir &tmp, const std::string &source,
                     const std::vector<std::string> &args, const limits &lim)
    : tmp_(tmp) {
  std::filesystem::remove_all(sync_folder(tmp));  // the go folders of an earlier run
  watch_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  for (int k = 1; k <= 4; ++k) {
    std::string cue = tmp.mkdir("sync/cue" + std::to_string(k));
    // Step k is kept at index k - 1, so steps run from 1 to 4 and reached(5) throws.
    cues_.push_back(inotify_add_watch(watch_, cue.c_str(), IN_OPEN));
  }
  std::string paced = pacing(tmp) + source;
  // The strings and limits are copied, but tmp_ is reached through this object, so the temp_dir
  // must outlive the run.
  thread_ = std::thread([=] { result_ = run_limited(tmp_, paced, args, lim); });
}

paced_run::~paced_run() {
  // A script that never got its cue gives up after its own timeout.
  for (int k = 1; k <= 4; ++k) go(k);
  if (thread_.joinable()) thread_.join();
  if (watch_ >= 0) close(watch_);
}

bool paced_run::reached(int k) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{watch_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    alignas(inotify_event) char buf[4096];
    ssize_t n = read(watch_, buf, sizeof buf);
    // One read can bring several events of varying length; those after the match are dropped, so
    // steps are to be awaited in order.
    for (ssize_t at = 0; at < n;) {
      const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
      if (e->wd == cues_.at(k - 1)) return true;
      at += sizeof(inotify_event) + e->len;
    }
  }
  return false;
}

void paced_run::go(int k) {
  ::mkdir(tmp_.at("sync/go" + std::to_string(k)).c_str(), 0755);
}

run_result paced_run::finish() {
  // Can be called once: a second join would throw.
  thread_.join();
  return result_;
}

}  // namespace vorn_test
