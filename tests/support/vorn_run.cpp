// SPDX-License-Identifier: MIT
#include "vorn_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

// Makes the tests' temporary folders, runs programs over them and captures what they print. The
// runs all end in run_with, which builds the arguments and environment, spawns the program, drains
// its two outputs together and then reaps it; the variants for scripts, terminals and strace
// prepare its input, and the strace one also mends the log afterwards. The environment helpers
// return entries that replace inherited ones there, and settle() prepares a tree for runs whose
// clock is set ahead.
extern char **environ;

namespace fs = std::filesystem;

namespace vorn_test {

temp_dir::temp_dir() {
  const char *base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp writes the final name over the X's, hence the mutable
  // string.
  std::string templ = std::string(base && *base ? base : "/tmp") + "/vorn-test-XXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

temp_dir::~temp_dir() {
  std::error_code ec;
  // Tests may leave folders without permissions; give them back first.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // A folder gets its permissions back before the next increment tries to enter it, so one pass
    // reaches nested ones. Links are left out because permissions() follows them and would change
    // a target outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  // Success clears `ec`, so the test below sees this call's outcome and not an error left from the
  // walk.
  fs::remove_all(path_, ec);
  // A tree deeper than the kernel's path calls take: rm walks it by handle.
  if (ec && fs::exists(path_)) run("/bin/rm", {"-rf", "--", path_});
}

std::string temp_dir::at(const std::string &rel) const { return path_ + "/" + rel; }

std::string asan_options_with(const std::string &more) {
  const char *options = std::getenv("ASAN_OPTIONS");
  // `more` goes last because the runtime lets a later setting of the same option win.
  return "ASAN_OPTIONS=" + std::string(options ? options : "") + ":" + more;
}

std::string file_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> preloading(const char *library, std::vector<std::string> more) {
  // A sanitizer's runtime, which must come first, lets a library be
  // preloaded before it only when told.
  more.push_back(std::string("LD_PRELOAD=") + library);
  // Starts from the inherited options, since this entry will replace the inherited one whole.
  // Entries the caller passed stand earlier in the list, and getenv finds the first of two with
  // one name.
  more.push_back(asan_options_with("verify_asan_link_order=0"));
  return more;
}

std::vector<std::string> settled_clock() { return preloading(SETTLED_CLOCK); }

void settle(const std::string &path) {
  struct timespec newest {};
  auto take = [&](const fs::path &p) {
    struct stat st;
    // Only folders count, and lstat keeps a link to a folder from being taken for one.
    if (lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (st.st_ctim.tv_sec > newest.tv_sec ||
        (st.st_ctim.tv_sec == newest.tv_sec && st.st_ctim.tv_nsec > newest.tv_nsec))
      newest = st.st_ctim;
  };
  take(path);
  for (const auto &e : fs::recursive_directory_iterator(path)) take(e.path());
  // Past it by the file system's step: a whole second where it keeps seconds.
  const bool seconds_only = newest.tv_nsec == 0;
  for (;;) {
    struct timespec now;
    // The coarse clock is the one Linux commonly stamps files from. A finer clock could already be
    // past `newest` while a new change still got the old stamp. With `newest` at 100.25 s a
    // reading of 100.254 is enough; at exactly 100 s the loop waits for 101.
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec > newest.tv_sec ||
        (!seconds_only && now.tv_sec == newest.tv_sec && now.tv_nsec > newest.tv_nsec))
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string temp_dir::write(const std::string &rel, const std::string &text) const {
  std::string p = at(rel);
  fs::create_directories(fs::path(p).parent_path());
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the path is returned. A file already there is overwritten.
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

std::string temp_dir::mkdir(const std::string &rel) const {
  std::string p = at(rel);
  fs::create_directories(p);
  return p;
}

namespace {

// The two ends of a terminal, the program's end in `fds[1]`, in raw mode:
// what is written to it is read as it was written.
void open_terminal(int fds[2]) {
  struct termios raw;
  if (openpty(&fds[0], &fds[1], nullptr, nullptr, nullptr) != 0 ||
      tcgetattr(fds[1], &raw) != 0)
    throw std::runtime_error("openpty failed");
  // Without raw mode the terminal would turn each "\n" written into "\r\n".
  cfmakeraw(&raw);
  tcsetattr(fds[1], TCSANOW, &raw);
  // openpty takes no flags, so close-on-exec is set afterwards; a copy of the program's end left
  // open in another child would hold back the end of the output.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
}

run_result run_with(const std::string &program, const std::vector<std::string> &args,
                    const std::vector<std::string> &env, bool terminal) {
  int out[2], err[2];
  if (terminal)
    open_terminal(out);
  else if (pipe2(out, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  if (pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe failed");

  // The extra entries replace inherited ones of the same name: the first
  // of two is the one a program's getenv finds.
  auto named = [&](const char *entry) {
    for (const std::string &e : env) {
      // Compares up to the "=" and requires one there: TZ=UTC displaces an inherited TZ=... but
      // leaves TZDIR=... alone.
      size_t eq = e.find('=');
      if (eq != std::string::npos && std::strncmp(entry, e.c_str(), eq) == 0 &&
          entry[eq] == '=')
        return true;
    }
    return false;
  };
  std::vector<std::string> envs;
  for (char **e = environ; *e; ++e)
    if (!named(*e)) envs.emplace_back(*e);
  envs.insert(envs.end(), env.begin(), env.end());
  std::vector<char *> argv{const_cast<char *>(program.c_str())};
  for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  // These pointers lead into the strings of `envs`, so they are taken once it is complete; growing
  // it later could move them.
  std::vector<char *> envp;
  for (auto &e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The copies made by dup2 lose close-on-exec, so the program keeps its outputs on 1 and 2 while
  // the original descriptors close.
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  pid_t pid;
  // Searches no PATH, so `program` must be a path. Failure comes back as the error number itself,
  // not in errno.
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent's copies of the write ends must go, or the reads below would never see the end of
  // the output.
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }

  run_result r;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string *sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  // Both outputs are drained in one loop: reading one to its end first could leave the program
  // blocked on the other's full pipe.
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, n);
      } else {
        // A closed pipe reads as 0, while a terminal whose other end is closed fails with EIO;
        // both count as the end. poll skips the entry once its descriptor is -1.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit code 3 stays 3; death by signal 11 gives 139, as a shell reports it.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace

run_result run(const std::string &program, const std::vector<std::string> &args,
               const std::vector<std::string> &env) {
  return run_with(program, args, env, false);
}

run_result run_on_terminal(const std::vector<std::string> &args,
                           const std::vector<std::string> &env) {
  return run_with(vorn_binary(), args, env, true);
}

std::string vorn_binary() { return VORN_BINARY; }

run_result run_vorn(const std::vector<std::string> &args,
                    const std::vector<std::string> &env) {
  return run(vorn_binary(), args, env);
}

run_result run_script(const temp_dir &dir, const std::string &source,
                      const std::vector<std::string> &args,
                      const std::vector<std::string> &env) {
  // A plain counter, so calls belong on one thread; it keeps scripts written to the same folder
  // apart.
  static int serial = 0;
  std::string script = dir.write("script-" + std::to_string(++serial) + ".js", source);
  std::vector<std::string> all{script};
  all.insert(all.end(), args.begin(), args.end());
  return run_vorn(all, env);
}

run_result run_traced(const temp_dir &dir, const std::string &calls,
                      const std::vector<std::string> &args,
                      std::vector<std::string> &trace,
                      const std::vector<std::string> &env) {
  static int serial = 0;
  std::string log = dir.at("strace-" + std::to_string(++serial) + ".log");
  // -f follows threads and children and puts the PID at the head of each line, which the joining
  // below relies on; -qq leaves out attach and exit messages, and -y adds the paths of
  // descriptors.
  std::vector<std::string> all{"-f", "-qq", "-y",         "-e", "trace=" + calls,
                               "-o", log,   vorn_binary()};
  all.insert(all.end(), args.begin(), args.end());
  // The leak checker cannot run under ptrace: off, added to what `env` sets
  // (of two entries the program's getenv would find the first alone).
  std::vector<std::string> all_env = env;
  auto set = std::find_if(all_env.begin(), all_env.end(), [](const std::string &e) {
    return e.compare(0, 13, "ASAN_OPTIONS=") == 0;
  });
  if (set != all_env.end())
    *set += ":detect_leaks=0";
  else
    all_env.push_back(asan_options_with("detect_leaks=0"));
  // strace ends with the traced program's exit code, or by the same signal, so the status reads as
  // in an untraced run.
  run_result r = run("/usr/bin/strace", all, all_env);
  trace.clear();
  // A call that another thread's call interrupts in the log comes in two
  // lines, "PID name(args <unfinished ...>" and "PID <... name resumed>rest":
  // joined again, each call is one line.
  std::map<std::string, std::string> unfinished;  // by PID
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const std::string pid = line.substr(0, line.find(' '));
    const std::string cut = " <unfinished ...>";
    if (line.size() > cut.size() &&
        line.compare(line.size() - cut.size(), cut.size(), cut) == 0) {
      // One entry per PID is enough, as a thread is in one system call at a time. A call that
      // never resumes stays here and is missing from `trace`.
      unfinished[pid] = line.substr(0, line.size() - cut.size());
      continue;
    }
    size_t resumed = line.find(" resumed>");
    auto begun = unfinished.find(pid);
    if (resumed != std::string::npos && begun != unfinished.end()) {
      // The 9 is the length of " resumed>". With "12 close(3" held and ") = 0" after the marker,
      // the line becomes "12 close(3) = 0", placed where the call ended rather than where it
      // began.
      line = begun->second + line.substr(resumed + 9);
      unfinished.erase(begun);
    }
    trace.push_back(line);
  }
  return r;
}

}  // namespace vorn_test
