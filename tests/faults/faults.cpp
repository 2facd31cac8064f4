/*
 * Turns a test's script into a file, runs it with vorn and returns the result, directly or through
 * a shell that first applies the limits. For paced runs the script and the test signal through
 * folders under sync: the script opens a cue folder, which inotify reports, and polls until the
 * test makes the matching go folder.
 */
#include "faults.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace faults {

namespace {

std::string sync_folder(const vorn_test::temp_dir &dir) { return dir.at("sync"); }

std::string prelude(const vorn_test::temp_dir &dir) {
  return "function step(k) {\n"
         "  new Folder(\"" + sync_folder(dir) + "/cue\" + k).close();\n"
         "  var since = Date.now();\n"
         "  while (new Folder(\"" + sync_folder(dir) + "/go\" + k).end && Date.now() - since < 20000) {}\n"
         "}\n";
}

}  // namespace

vorn_test::run_result run_limited(const vorn_test::temp_dir &dir, const std::string &source,
                                  const std::vector<std::string> &args, limits lim) {
  static int serial = 0;
  std::string script = dir.write("fault-" + std::to_string(++serial) + ".js", prelude(dir) + source);
  std::vector<std::string> env{"TZ=UTC"};
  std::vector<std::string> vorn_args = lim.options;
  vorn_args.push_back(script);
  vorn_args.insert(vorn_args.end(), args.begin(), args.end());
  if (!lim.open_files && !lim.unprivileged) return vorn_test::run_vorn(vorn_args, env);
  std::string command;
  if (lim.open_files) command += "ulimit -n " + std::to_string(lim.open_files) + " && ";
  command += "exec ";
  if (lim.unprivileged) command += "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  // The shell takes the binary as $0 and the script with its arguments as "$@", so none of them
  // needs quoting.
  command += "\"$0\" \"$@\"";
  std::vector<std::string> all{"-c", command, vorn_test::vorn_binary()};
  all.insert(all.end(), vorn_args.begin(), vorn_args.end());
  return vorn_test::run("/bin/sh", all, env);
}

void fault_script::need_unprivileged() {
  if (geteuid() != 0) return;  // already unprivileged
  if (vorn_test::run("/bin/sh", {"-c", "command -v setpriv"}).status != 0)
    GTEST_SKIP() << "setpriv (util-linux) is missing: cannot run this case unprivileged";
  ASSERT_EQ(chmod(tmp.path().c_str(), 0711), 0);
}

void fault_script::set_mtime(const std::string &path, long long mtime) {
  const timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

paced_run::paced_run(const vorn_test::temp_dir &tmp, const std::string &source,
                     const std::vector<std::string> &args, limits lim)
    : tmp_(tmp) {
  // A go folder left behind would let step() pass without waiting.
  std::filesystem::remove_all(sync_folder(tmp));  // the go folders of an earlier run
  watch_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // The watches must exist before the thread starts, or an early cue would be missed. Only steps 1
  // to 4 have one.
  for (int k = 1; k <= 4; ++k) {
    std::string cue = tmp.mkdir("sync/cue" + std::to_string(k));
    cues_.push_back(inotify_add_watch(watch_, cue.c_str(), IN_OPEN));
  }
  // Copies source, args and lim, since the caller's may be gone while the script still runs.
  thread_ = std::thread([=] { result_ = run_limited(tmp_, source, args, lim); });
}

paced_run::~paced_run() {
  // A script that never got its cue gives up after its own timeout.
  for (int k = 1; k <= 4; ++k) go(k);
  if (thread_.joinable()) thread_.join();
  if (watch_ >= 0) close(watch_);
}

// Cues queue up in inotify, so one that came before this call still counts. Events read on the way
// to step k are dropped: after reached(2), reached(1) would time out.
bool paced_run::reached(int k) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{watch_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    alignas(inotify_event) char buf[4096];
    ssize_t n = read(watch_, buf, sizeof buf);
    for (ssize_t at = 0; at < n;) {
      const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
      if (e->wd == cues_.at(k - 1)) return true;
      // Records vary in length: a header, then len bytes of name.
      at += sizeof(inotify_event) + e->len;
    }
  }
  return false;
}

// The destructor repeats earlier calls; mkdir then fails and changes nothing.
void paced_run::go(int k) { ::mkdir(tmp_.at("sync/go" + std::to_string(k)).c_str(), 0755); }

vorn_test::run_result paced_run::finish() {
  // The thread writes result_, so it is read only after the join. Call this once: a second join
  // throws.
  thread_.join();
  return result_;
}

}  // namespace faults
