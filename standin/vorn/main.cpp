// SPDX-License-Identifier: MIT
// vorn: runs a JavaScript file with the extension modules loaded, the way
// the host runs user scripts.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "locations.h"
#include "options.h"
#include "repl.h"
#include "vorn_boundary.h"
#include "vornembed.h"
#include "vornhost.h"

namespace {

constexpr int exit_usage = 2;

// Everything buffered for stdout must reach it; a lost write is a failure.
int finish_output(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    vorn::diag("cannot write output: %s", std::strerror(errno));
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

constexpr int go_on = -1;

// What to run.
struct script_run {
  vorn::context_settings settings;
  std::string filename, source;  // no script when `filename` is empty
  bool repl = false;             // the REPL after the script, in its global
};

// Everything before the engine starts: the options, the script, the
// modules and the search path. go_on with `run` filled, or the exit status.
int prepare(int argc, char **argv, script_run &run) {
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
  bool repl_only =
      !opts.code && opts.script.empty() && (opts.interactive || isatty(STDIN_FILENO));
  run.repl = opts.interactive || repl_only;
  std::string &source = run.source, &filename = run.filename;
  filename = opts.code ? "-e" : opts.script;
  if (opts.code) {
    source = *opts.code;
  } else if (!repl_only) {
    if (opts.script.empty()) {
      if (!vorn::stdin_is_script()) return usage_error("no script given");
      filename = "-";
    }
    std::string error;
    if (filename == "-" ? !vorn::read_standard_input(source, error)
                        : !vorn::read_script(filename, source, error)) {
      vorn::diag("cannot open script %s: %s", filename.c_str(), error.c_str());
      return exit_usage;
    }
  }

  std::vector<std::string> folders;
  std::string error;
  vorn::module_places places{"/proc/self/exe", VORN_INSTALLED_EXTENSIONS,
                             VORN_LOCAL_EXTENSIONS, std::getenv("XDG_DATA_HOME"),
                             std::getenv("HOME")};
  if (!vorn::extension_folders(opts, std::getenv("VORN_EXTENSIONS"), places, folders,
                               error)) {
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
  run.settings = {opts.args, opts.max_heap_mb, opts.warnings};
  if (repl_only) filename.clear();
  return go_on;
}

// Runs the script, then the REPL in its global when asked for and the
// script did not ask to end.
int run_scripts(JSContext *cx, const script_run &run) {
  if (!run.repl) return vorn::run_script(cx, run.filename, run.source);
  JS::RootedObject global(cx);
  int status = 0;
  if (!vorn::make_global_or_report(cx, &global, status)) return status;
  if (!run.filename.empty()) {
    JS::RootedValue ignored(cx);
    vorn::run_in_global(cx, global, run.filename, run.source, &ignored);
    vorn::settle_interrupted_entry(cx);
    if (std::optional<int> end = vorn::exit_requested(cx)) return *end;
  }
  return vorn::run_repl(cx, global);
}

// Runs a part of main. The runner's own tables and texts are the standard
// library's: one that cannot grow ends the run as the engine's out of
// memory does, "vorn: out of memory" (written without allocating) and
// status 1. What the engine calls stops its own (natives, callbacks), so
// here only the runner's frames unwind: the reports, the REPL's lines.
template <typename Body> int main_part(Body &&body) noexcept {
  return vorn_boundary(body, [] {
    vorn::diag("out of memory");
    return 1;
  });
}

}  // namespace

int main(int argc, char **argv) {
  if (!vorn::check_main_stack()) return 1;
  script_run run;
  if (int status = main_part([&] { return prepare(argc, argv, run); }); status != go_on)
    return status;
  JSContext *cx = vorn::start_engine(run.settings);
  if (!cx) return 1;
  // Ctrl-C stops what runs: at the REPL the entry (or the script before
  // it), else the run, which then ends as SIGINT would once the context is
  // gone (its finalizers run) and the output is out.
  vorn::catch_interrupts(run.repl ? vorn::interrupt_mode::stop_entry
                                  : vorn::interrupt_mode::end_run);
  int status = main_part([&] { return run_scripts(cx, run); });
  // Modules stay loaded while the context goes, for their finalizers; then
  // they are closed, which runs what they left for the process's exit.
#ifdef VORN_FULL_TEARDOWN
  vorn::stop_engine(cx);
  vornhost_unload_modules();
  status = finish_output(status);
  if (vorn::run_interrupted()) vorn::end_as_interrupted();
  return status;
#else
  // What is left after the context and the modules is memory and mappings
  // the system takes back anyway (the engine's process-wide tables, the
  // self-hosted code, the libraries' static objects): with the output
  // written out, the run ends here rather than taking them down one by one.
  vorn::leave_engine(cx);
  vornhost_unload_modules();
  status = finish_output(status);
  std::fflush(nullptr);
  if (vorn::run_interrupted()) vorn::end_as_interrupted();
  _exit(status);
#endif
}
