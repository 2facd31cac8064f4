// SPDX-License-Identifier: MIT
// Nanosecond timings of the hot paths of the host library and the Folder
// module: delivering an entry, its date, resolving a small id, property
// reads, next() and the whole walk loop of a script, and gensym.
//
// The engine is embedded here through the runner's own embedding layer: one
// context, one global with the runner's globals that received "jsextension"
// from the real module.
#include <benchmark/benchmark.h>

#include <js/CompilationAndEvaluation.h>
#include <js/Id.h>
#include <js/String.h>
#include <jsapi.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "vornembed.h"
#include "vornhost.h"

namespace {

constexpr int fixture_entries = 1000;

const char *const extensions[] = {".txt", ".wav",    ".JPG", ".json", ".mid",
                                  ".pdf", ".tar.gz", "",     ".log",  ".html"};

// A folder like the timed fixtures, smaller: files of known and unknown
// extensions, a tenth sub-folders, a few links.
std::string make_fixture() {
  char tmpl[] = "/tmp/vorn-host-bench-XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  namespace fs = std::filesystem;
  const fs::path root(tmpl);
  const int folders = fixture_entries / 10, links = 4;
  for (int i = 0; i < fixture_entries - folders - links; ++i)
    std::ofstream(root / ("file-" + std::to_string(i) + extensions[i % 10])) << i;
  for (int i = 0; i < folders; ++i)
    fs::create_directory(root / ("folder-" + std::to_string(i)));
  for (int i = 0; i < links; ++i)
    fs::create_symlink(i % 2 ? "folder-0" : "file-0.txt",
                       root / ("link-" + std::to_string(i)));
  return root.string();
}

struct engine {
  JSContext *cx = nullptr;
  std::unique_ptr<JS::PersistentRootedObject> global;
  std::string fixture;
  short fixture_id = 0;
  JS::Realm *old_realm = nullptr;
};

engine *the_engine;

bool start(engine &e) {
  e.fixture = make_fixture();
  char buf[VORN_PATH_MAX];
  if (path_frompathname(e.fixture.c_str(), &e.fixture_id, buf) != 0) return false;
  if (vornhost_load_module(VORN_FOLDER_MODULE, buf, sizeof buf) != 0) {
    std::fprintf(stderr, "host_bench: %s\n", buf);
    return false;
  }
  if (!(e.cx = vorn::start_engine())) return false;
  JS::RootedObject global(e.cx);
  if (!vorn::make_global(e.cx, &global)) return false;
  e.global = std::make_unique<JS::PersistentRootedObject>(e.cx, global);
  e.old_realm = JS::EnterRealm(e.cx, global);
  JS::RootedString path(e.cx, JS_NewStringCopyZ(e.cx, e.fixture.c_str()));
  return path && JS_DefineProperty(e.cx, *e.global, "fixture", path, 0);
}

// Evaluates `source` in the global; false (and the exception dropped) when
// it throws.
bool eval(const char *source, JS::MutableHandleValue result) {
  if (vorn::evaluate(the_engine->cx, "host_bench", source, result)) return true;
  JS_ClearPendingException(the_engine->cx);
  return false;
}

JS::PropertyKey pinned_key(const char *name) {
  return JS::PropertyKey::fromPinnedString(JS_AtomizeAndPinString(the_engine->cx, name));
}

// ---- host library --------------------------------------------------------

void BM_foldernextfile(benchmark::State &state) {
  vorn_folder *f = path_openfolder(the_engine->fixture_id);
  uint32_t type;
  char name[VORN_NAME_MAX];
  for (auto _ : state) {
    if (!path_foldernextfile(f, &type, name, 0)) {
      path_closefolder(f);
      f = path_openfolder(the_engine->fixture_id);
      path_foldernextfile(f, &type, name, 0);
    }
    benchmark::DoNotOptimize(type);
  }
  path_closefolder(f);
}
BENCHMARK(BM_foldernextfile);

// A date while a walk of the folder is open, as next() asks for it.
void BM_getfilemoddate(benchmark::State &state) {
  vorn_folder *f = path_openfolder(the_engine->fixture_id);
  int64_t date;
  for (auto _ : state) {
    path_getfilemoddate("file-1.wav", the_engine->fixture_id, &date);
    benchmark::DoNotOptimize(date);
  }
  path_closefolder(f);
}
BENCHMARK(BM_getfilemoddate);

void BM_secondstodate(benchmark::State &state) {
  vorn_date date;
  int64_t seconds = 1700000000;
  for (auto _ : state) {
    systime_secondstodate(seconds++, &date);
    benchmark::DoNotOptimize(date);
  }
}
BENCHMARK(BM_secondstodate);

void BM_gensym(benchmark::State &state) {
  gensym("filename");
  for (auto _ : state) benchmark::DoNotOptimize(gensym("filename"));
}
BENCHMARK(BM_gensym);

// The Folder class's table, as the module gives it to its helper.
const vorn_proprow folder_rows[] = {
    {"end", 1, 0},      {"filename", 2, 0}, {"filetype", 3, 0}, {"extension", 4, 0},
    {"typelist", 5, 0}, {"index", 6, 0},    {"count", 7, 0},    {"pathname", 8, 0},
    {"moddate", 9, 0},  {nullptr, 0, 0},
};

void BM_jsidtoint(benchmark::State &state, const char *property) {
  JSContext *cx = the_engine->cx;
  void *helper = object_new_imp(gensym("nobox"), gensym("jsprophelper"), cx,
                                const_cast<vorn_proprow *>(folder_rows), nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr);
  vorn_symbol *method = gensym("jsidtoint");
  auto bits = reinterpret_cast<void *>(pinned_key(property).asRawBits());
  int32_t id = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(object_method_imp(helper, method, cx, bits, &id, nullptr,
                                               nullptr, nullptr, nullptr, nullptr));
  }
  if (id == 0) state.SkipWithError("no small id");
  freeobject(helper);
}
BENCHMARK_CAPTURE(BM_jsidtoint, first_row, "end");
BENCHMARK_CAPTURE(BM_jsidtoint, last_row, "moddate");

// ---- the module in the engine --------------------------------------------

// A Folder standing on an entry with an extension.
JSObject *folder_on_entry() {
  JS::RootedValue v(the_engine->cx);
  if (!eval("var f = new Folder(fixture);"
            "do { f.next(); } while (!f.end && f.extension == '');"
            "f",
            &v) ||
      !v.isObject())
    return nullptr;
  return &v.toObject();
}

void BM_property_read(benchmark::State &state, const char *property) {
  JSContext *cx = the_engine->cx;
  JS::RootedObject folder(cx, folder_on_entry());
  if (!folder) {
    state.SkipWithError("cannot make a Folder");
    return;
  }
  JS::RootedId id(cx, pinned_key(property));
  JS::RootedValue v(cx);
  for (auto _ : state) {
    if (!JS_GetPropertyById(cx, folder, id, &v)) {
      state.SkipWithError("property read failed");
      break;
    }
  }
  if (v.isUndefined()) state.SkipWithError("property read gave undefined");
}
BENCHMARK_CAPTURE(BM_property_read, end, "end");
BENCHMARK_CAPTURE(BM_property_read, filename, "filename");
BENCHMARK_CAPTURE(BM_property_read, filetype, "filetype");
BENCHMARK_CAPTURE(BM_property_read, extension, "extension");
BENCHMARK_CAPTURE(BM_property_read, moddate, "moddate");

// next(): one entry and its date. The walk restarts with reset() at the end,
// which recounts: about one more host call per entry, spread over the walk.
void BM_folder_next(benchmark::State &state) {
  JSContext *cx = the_engine->cx;
  JS::RootedObject folder(cx, folder_on_entry());
  if (!folder) {
    state.SkipWithError("cannot make a Folder");
    return;
  }
  JS::RootedValue ended(cx), ignored(cx);
  JS::HandleValueArray none = JS::HandleValueArray::empty();
  for (auto _ : state) {
    if (!JS_CallFunctionName(cx, folder, "next", none, &ignored) ||
        !JS_GetProperty(cx, folder, "end", &ended)) {
      state.SkipWithError("next() failed");
      break;
    }
    if (ended.isTrue()) JS_CallFunctionName(cx, folder, "reset", none, &ignored);
  }
}
BENCHMARK(BM_folder_next);

// The loop a user writes, over the whole fixture; the time is per entry.
void BM_script_walk(benchmark::State &state) {
  JSContext *cx = the_engine->cx;
  const char *source =
      "var f = new Folder(fixture); var n = f.count, walked = 0;"
      "while (true) { f.next(); if (f.end) break;"
      "  f.filename; f.filetype; f.extension; f.moddate; walked++; }"
      "f.close(); walked == n ? walked : -1";
  JS::RootedScript script(cx, vorn::compile(cx, "walk", source));
  JS::RootedValue walked(cx);
  for (auto _ : state) {
    if (!script || !JS_ExecuteScript(cx, script, &walked) || !walked.isInt32() ||
        walked.toInt32() != fixture_entries) {
      JS_ClearPendingException(cx);
      state.SkipWithError("the walk failed or miscounted");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * fixture_entries);
}
BENCHMARK(BM_script_walk)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  engine e;
  the_engine = &e;
  bool started = start(e);
  if (started) {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  } else {
    std::fprintf(stderr, "host_bench: cannot set up the engine and the Folder module\n");
  }
  if (e.cx) {
    if (e.global) JS::LeaveRealm(e.cx, e.old_realm);
    e.global.reset();
    vorn::stop_engine(e.cx);
  }
  if (!e.fixture.empty()) std::filesystem::remove_all(e.fixture);
  return started ? 0 : 1;
}
