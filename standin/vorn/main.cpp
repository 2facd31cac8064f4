// vorn: runs a JavaScript file with the extension modules loaded, the way
// the host runs user scripts.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag.h"
#include "locations.h"
#include "options.h"
#include "repl.h"
#include "script_file.h"
#include "vornembed.h"
#include "vornhost.h"

namespace {

constexpr int exit_usage = 2;

// Everything buffered for stdout must reach it; a lost write is a failure.
int finish_output(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    int err = errno;
    std::fprintf(stderr, "vorn: cannot write output: %s\n", std::strerror(err));
    return status == 0 ? 1 : status;
  }
  return status;
}

int usage_error(const std::string &what) {
  vorn::diag("%s", what.c_str());
  std::fprintf(stderr, "%sTry 'vorn --help' for more information.\n",
               vorn::usage_line().c_str());
  return exit_usage;
}

// Runs the script named `filename` (none when empty), then the REPL in its
// global when `repl` is set and the script did not ask to end.
int run(JSContext *cx, bool repl, const std::string &filename, const std::string &source) {
  if (!repl) return vorn::run_script(cx, filename, source);
  JS::RootedObject global(cx);
  int status = 0;
  if (!vorn::make_global_or_report(cx, &global, status)) return status;
  if (!filename.empty()) {
    JS::RootedValue ignored(cx);
    vorn::run_in_global(cx, global, filename, source, &ignored);
    if (std::optional<int> end = vorn::exit_requested(cx)) return *end;
  }
  return vorn::run_repl(cx, global);
}

}  // namespace

int main(int argc, char **argv) {
  vorn::parsed_options parsed =
      vorn::parse_options(std::vector<std::string>(argv + 1, argv + argc));
  switch (parsed.what) {
    case vorn::command::help:
      std::fputs(vorn::help_text().c_str(), stdout);
      return finish_output(0);
    case vorn::command::version:
      std::printf("vorn %s\n", VORN_VERSION);
      return finish_output(0);
    case vorn::command::usage_error:
      return usage_error(parsed.error);
    case vorn::command::run:
      break;
  }
  const vorn::options &opts = parsed.opts;

  // Nothing named: the REPL on a terminal (or with -i), else a script
  // piped in or redirected from a file.
  bool repl_only = !opts.code && opts.script.empty() &&
                   (opts.interactive || isatty(STDIN_FILENO));
  std::string source, filename = opts.code ? "-e" : opts.script;
  if (opts.code) {
    source = *opts.code;
  } else if (!repl_only) {
    if (opts.script.empty()) {
      if (!vorn::stdin_is_script()) return usage_error("no script given");
      filename = "-";
    }
    std::string error;
    if (!vorn::read_script(filename, source, error)) {
      vorn::diag("cannot open script %s: %s", filename.c_str(), error.c_str());
      return exit_usage;
    }
  }

  std::vector<std::string> folders;
  std::string error;
  if (!vorn::extension_folders(opts, std::getenv("VORN_EXTENSIONS"), "/proc/self/exe",
                               VORN_INSTALLED_EXTENSIONS, folders, error)) {
    vorn::diag("%s", error.c_str());
    return exit_usage;
  }
  std::string reason;
  for (const std::string &folder : folders) {
    if (!vorn::load_extension_folder(folder, reason)) {
      vorn::diag("%s", reason.c_str());
      return exit_usage;
    }
  }
  for (const std::string &root : vorn::search_roots(opts, std::getenv("VORN_PATH")))
    vornhost_add_searchroot(root.c_str());

  JSContext *cx = vorn::start_engine({opts.args, opts.max_heap_mb});
  if (!cx) return 1;
  int status = run(cx, opts.interactive || repl_only, repl_only ? "" : filename, source);
  // Modules stay loaded: their finalizers run while the context goes.
  vorn::stop_engine(cx);
  return finish_output(status);
}
