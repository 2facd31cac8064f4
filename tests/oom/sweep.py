#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Allocation-failure sweep: runs one small Folder script under vorn once for
every N, with the Nth allocation of the process failing (fail_alloc.c), and
sorts what each run did:

  ok        exit 0 with the expected output
  degraded  exit 0, and each value either the expected one or what the
            module documents for a failure (no folder, null, a walk cut
            short); a folder that came out short (a count or an index below
            the expected one) must have been said on stderr ("error
            opening", "cannot read folder"): no silent empty walk
  reported  a nonzero exit that says why on stderr
  stopped   the host's deliberate stop (newobject, gensym): "vorn: out of
            memory" and SIGABRT
  engine    a crash whose first frame outside the C and C++ runtimes is in
            the engine (its known behaviour: counted, not failed)
  ours      a crash whose first such frame is in our code: the runner, the
            embedding layer, the host library or the module (fails)
  wrong     exit 0 with other output, or a folder short with nothing said
            (fails)
  silent    a nonzero exit with nothing on stderr (fails)
  hang      no end within the time limit (fails)

With --repl the run is the REPL instead (vorn -i, its entries read from
standard input), its output is that of the run without failures, and an
output of another kind is acceptable only when stderr says why (the REPL
reports an entry that failed and goes on with the next).

Exit status 0 when nothing failed, 1 otherwise, 2 for a broken set-up.
"""

import argparse
import json
import collections
import concurrent.futures
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

# Walks the folder twice (the second time filtered), reads every property,
# finds the folder again by its bare name and from a second context, loads a
# script and reads a file, and prints what it saw: a label and then values,
# each line the same shape whatever failed.
SCRIPT = r"""
var dir = scriptArgs[0];
var names = ["a.txt", "b.json", "noext", "sub"];
function walk(f) {
  var seen = {};
  for (f.next(); !f.end; f.next())
    seen[f.filename] = [f.filetype, f.extension, f.moddate].join("/");
  return f.index + " " + names.map(function (n) { return n + "=" + seen[n]; }).join(" ");
}
var f = new Folder(dir);
print("open", f.count, f.pathname === dir);
print("walk", walk(f));
f.typelist = ["TEXT", "JSON"];
print("filter", f.count, f.typelist);
f.reset();
print("refilter", walk(f));
f.close();
print("closed", f.end, f.count);
var g = new Folder("sweepfolder");
print("search", g.count, g.pathname === dir);
print("other", evalInContext("new Folder(" + JSON.stringify(dir) + ").count"));
load("loaded.js");
print("load", loaded);
print("read", readFile(dir + "/b.json").length);
"""

# The REPL's entries, one a line, over the same folder (`dir`): a Folder and
# other values shown as the REPL shows them, and console.log's format.
REPL_ENTRIES = r"""var f = new Folder(dir)
f
[f.count, f.filename, f.typelist]
f.next(), [f.filename, f.filetype, f.moddate, f.filesize]
({a: 1, list: [1, "x", null], m: new Map([["k", {deep: [1]}]]), s: new Set([1]), f})
console.log("%s %d %o", "n", 4, {o: [1, 2]})
"""

# What sweep.js loads, beside it.
LOADED = "var loaded = 6 * 7;\n"

DATE = "1970,1,1,0,0,0"
EXPECTED = (
    "open 4 true\n"
    "walk 4 a.txt=TEXT/.txt/{d} b.json=JSON/.json/{d} noext=//{d} sub=fold//{d}\n"
    "filter 2 TEXT,JSON\n"
    "refilter 6 a.txt=TEXT/.txt/{d} b.json=JSON/.json/{d} noext=undefined sub=undefined\n"
    "closed true 2\n"
    "search 4 true\n"
    "other 4\n"
    "load 42\n"
    "read 4\n").format(d=DATE)


def acceptable_value(label, position, got, want):
    """Whether `got` is `want` or what a documented failure gives there."""
    if got == want:
        return True
    if want.isdigit():  # a count or an index: a folder not opened, a walk cut short,
        # a filter not assigned (the whole folder's count)
        return got.isdigit() and int(got) <= max(int(want), 4)
    if want == "true" and position == 2 and label in ("open", "search"):
        return got == "false"  # no folder: the pathname is not the folder's
    if want == "TEXT,JSON":
        return got in ("", "null")  # the assignment not made, or the array not made
    if "=" in want:
        name, _, fields = want.partition("=")
        if not got.startswith(name + "="):
            return False
        value = got[len(name) + 1:]
        if value == "undefined":  # never delivered, or its name not made
            return True
        parts, wanted = value.split("/"), fields.split("/")
        # A string or an array not made joins as "".
        return len(parts) == len(wanted) and all(p in (w, "") for p, w in zip(parts, wanted))
    return False


def short_count(got, want):
    """Whether a count or an index came out below the expected one."""
    return want.isdigit() and got.isdigit() and int(got) < int(want)


SAID = ("error opening ", "cannot read folder ")


def acceptable(out, err=""):
    """Whether `out` is the expected output with some values replaced by
    what a failure documents: a folder that did not open (count 0, nothing
    delivered), a walk cut short, a string or an array that came back null,
    a filter that was not assigned. A folder that came out short must have
    been said in `err`. Anything else is wrong output."""
    got, want = out.splitlines(), EXPECTED.splitlines()
    if len(got) != len(want):
        return False
    short = False
    for g, w in zip(got, want):
        gt, wt = g.split(" "), w.split(" ")
        if len(gt) != len(wt) or gt[0] != wt[0]:
            return False
        if not all(acceptable_value(wt[0], i, a, b) for i, (a, b) in enumerate(zip(gt, wt))):
            return False
        short = short or any(short_count(a, b) for a, b in zip(gt, wt))
    return not short or any(said in err for said in SAID)


HOST_STOP = "vorn: out of memory\n"

# Frames in these objects only pass a crash on: the C and C++ runtimes, the
# loader and the shim itself.
RUNTIME = re.compile(
    r"/(libc|libm|libpthread|libdl|ld-linux[^/]*|libstdc\+\+|libgcc_s|libvorn_fail_alloc)"
    r"[.-][^/]*$|^linux-vdso")


def parse_trace(text):
    """The signal and the frames (object, offset, symbol) of a trace file."""
    sig, frames = None, []
    for line in text.splitlines():
        if line.startswith("signal "):
            if sig is not None:
                break  # a second signal (the re-raise): the first one tells
            sig = int(line.split()[1])
            continue
        parts = line.split("\t")
        if len(parts) == 3:
            frames.append(tuple(parts))
    return sig, frames


def first_frame(frames):
    """The first frame that is not the runtimes' nor the engine's own abort
    (the engine exports an `abort` that callers bind to by mistake)."""
    for obj, offset, sym in frames:
        if RUNTIME.search(obj):
            continue
        if "libmozjs" in obj and sym in ("abort", "mozalloc_abort"):
            continue
        return obj, offset, sym
    return None


_names = {}


def function_at(obj, offset):
    """The function at `offset` of `obj`, by addr2line; "?" when unknown."""
    if (obj, offset) not in _names:
        name = "?"
        try:
            name = subprocess.run(["addr2line", "-f", "-C", "-e", obj, offset],
                                  capture_output=True, text=True,
                                  timeout=20).stdout.split("\n")[0].replace("??", "") or "?"
        except (OSError, subprocess.SubprocessError):
            pass
        _names[(obj, offset)] = name
    return _names[(obj, offset)]


def first_difference(out):
    """The first line of `out` that is not the expected one, and its number."""
    got, want = out.splitlines(), expected.splitlines()
    for i, line in enumerate(want):
        if i >= len(got) or got[i] != line:
            return "%d: %r" % (i + 1, got[i] if i < len(got) else None)
    return "%d: %r" % (len(want) + 1, got[len(want)])


def place(frames):
    """Where a crash happened, for grouping: the object and function of the
    first frame that tells, passing over the standard library's templates
    instantiated in our code."""
    frame = first_frame(frames)
    if not frame:
        return "-"
    if not is_ours(frame[0]):
        return "%s %s" % (os.path.basename(frame[0]), frame[2])
    start = frames.index(frame)
    for obj, offset, _ in frames[start:]:
        if not is_ours(obj):
            continue
        name = re.sub(r"\(.*", "", function_at(obj, offset).replace("(anonymous namespace)", "{anon}"))
        if not re.match(r"(void |bool )?(std|__gnu_cxx)::", name):
            return "%s %s" % (os.path.basename(obj), name)
    return "%s %s" % (os.path.basename(frame[0]), function_at(frame[0], frame[1]))


def describe(frames, ours):
    """Our frames, with function and line where addr2line can tell."""
    lines = []
    for obj, offset, sym in frames[:12]:
        where = sym
        if ours(obj):
            try:
                where = subprocess.run(
                    ["addr2line", "-f", "-C", "-i", "-e", obj, offset],
                    capture_output=True, text=True, timeout=20).stdout.replace("\n", " ")
            except (OSError, subprocess.SubprocessError):
                pass
        lines.append("      %s %s %s" % (os.path.basename(obj), offset, where.strip()))
    return "\n".join(lines)


def run(args, **kw):
    """`args` run with standard input from the REPL's entries (--repl), else
    from nothing."""
    if not entries_file:
        return subprocess.run(args, stdin=subprocess.DEVNULL, **kw)
    with open(entries_file) as entries:
        return subprocess.run(args, stdin=entries, **kw)


def run_one(args, env, n, mode, workdir, keep=False, again=True):
    trace = os.path.join(workdir, "trace.%s.%d" % (mode, n))
    e = dict(env, VORN_OOM_FAIL_AT=str(n), VORN_OOM_MODE=mode, VORN_OOM_TRACE=trace)
    if keep:
        e["VORN_OOM_WHERE"] = trace + ".where"
    try:
        p = run(args, env=e, capture_output=True, timeout=args_timeout)
        status, out, err = p.returncode, p.stdout.decode("utf-8", "replace"), \
            p.stderr.decode("utf-8", "replace")
        if keep:
            print("--- status %d, stdout\n%s" % (status, out), end="")
            where = e.get("VORN_OOM_WHERE")
            if where and os.path.exists(where):
                with open(where, errors="replace") as w:
                    frames = parse_trace(w.read().replace("failed ", "signal ", 1))[1]
                os.unlink(where)
                print("--- the failed allocation\n" + describe(frames, is_ours))
    except subprocess.TimeoutExpired:
        status, out, err = None, "", ""
    # A crash whose stack could not be read in time (the shim's handler
    # waited on a lock the crash left taken), or a run that did not end: once
    # more, since such a wait is a race.
    if again and status in (None, -signal.SIGALRM):
        if os.path.exists(trace):
            os.unlink(trace)
        return run_one(args, env, n, mode, workdir, keep, again=False)
    if status is None:
        return n, mode, "hang", "", "", []
    text = ""
    if os.path.exists(trace):
        with open(trace, errors="replace") as t:
            text = t.read()
        os.unlink(trace)
    return n, mode, classify(status, out, err, text), out, err, parse_trace(text)[1]


def classify(status, out, err, trace):
    if status == 0 and entries_file:
        return "ok" if out == expected else "degraded" if err.strip() else "wrong"
    if status == 0:
        return "ok" if out == EXPECTED else "degraded" if acceptable(out, err) else "wrong"
    if status > 0:
        return "reported" if err.strip() else "silent"
    sig = -status
    if sig == signal.SIGABRT and err.endswith(HOST_STOP):
        return "stopped"
    trace_sig, frames = parse_trace(trace)
    frame = first_frame(frames) if trace_sig == sig else None
    if frame is None:
        return "ours"  # no trace to tell: treated as the worse case
    return "ours" if is_ours(frame[0]) else "engine"


def main():
    global args_timeout, is_ours, entries_file, expected
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--vorn", required=True)
    ap.add_argument("--shim", required=True)
    ap.add_argument("--ours", action="append", required=True,
                    help="a folder whose objects are our code (the build tree)")
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--stride", type=int, default=1, help="try every STRIDE-th N")
    ap.add_argument("--modes", default="once",
                    help="once, from, or both (once,from); MODE:K tries every K-th N in that mode")
    ap.add_argument("--timeout", type=float, default=30)
    ap.add_argument("--only", type=int, help="run N alone and show all it did")
    ap.add_argument("--engine", action="store_true", help="list the engine's crashes too")
    ap.add_argument("--show", type=int, default=5,
                    help="examples are shown when there are at most 4*SHOW places")
    ap.add_argument("--repl", action="store_true",
                    help="sweep the REPL over its entries instead of the script")
    opts = ap.parse_args()
    args_timeout = opts.timeout
    roots = [os.path.realpath(r) + os.sep for r in opts.ours]
    is_ours = lambda obj: os.path.realpath(obj).startswith(tuple(roots)) if obj != "?" else False

    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="vorn-oom-") as work:
        root = os.path.join(work, "roots")
        folder = os.path.join(root, "sweepfolder")
        os.makedirs(os.path.join(folder, "sub"))
        for name in ("a.txt", "b.json", "noext"):
            open(os.path.join(folder, name), "w").close()
        with open(os.path.join(folder, "b.json"), "w") as b:
            b.write("{}\u00e9\n")
        for name in ("a.txt", "b.json", "noext", "sub"):
            os.utime(os.path.join(folder, name), (0, 0))
        script = os.path.join(work, "sweep.js")
        with open(script, "w") as s:
            s.write(SCRIPT)
        with open(os.path.join(work, "loaded.js"), "w") as s:
            s.write(LOADED)
        command = [opts.vorn, "--path", root, script, folder]
        if opts.repl:
            entries_file = os.path.join(work, "entries")
            with open(entries_file, "w") as s:
                s.write(REPL_ENTRIES)
            command = [opts.vorn, "-i", "-e", "var dir = %s;" % json.dumps(folder)]
        # A cache of the engine's own, made before the count: every run
        # then reads it, and makes the same allocations as the count.
        env = dict(os.environ, TZ="UTC", XDG_CACHE_HOME=os.path.join(work, "cache"))
        for name in ("VORN_OOM_FAIL_AT", "VORN_OOM_MODE", "VORN_OOM_TRACE", "VORN_OOM_COUNT",
                     "VORN_OOM_WHERE", "VORN_PATH", "VORN_EXTENSIONS", "LD_PRELOAD"):
            env.pop(name, None)
        run(command, env=env, capture_output=True, timeout=opts.timeout)
        env["LD_PRELOAD"] = opts.shim

        # The run without failures: its output, and how many allocations
        # there are to fail.
        count_file = os.path.join(work, "count")
        base = run(command, env=dict(env, VORN_OOM_COUNT=count_file), capture_output=True,
                   text=True, timeout=opts.timeout)
        expected = base.stdout if opts.repl else EXPECTED
        if base.returncode != 0 or base.stdout != expected or base.stderr or not expected:
            print("sweep: the run without failures went wrong (status %d)\n--- out\n%s--- "
                  "err\n%s--- expected\n%s" % (base.returncode, base.stdout, base.stderr,
                                               expected), file=sys.stderr)
            return 2
        with open(count_file) as c:
            total = int(c.read())

        strides = {}
        for m in opts.modes.split(","):
            mode, _, k = m.partition(":")
            if mode not in ("once", "from"):
                ap.error("unknown mode " + mode)
            strides[mode] = int(k or 1) * opts.stride
        modes = list(strides)
        if opts.only:
            for mode in modes:
                n, _, kind, _, err, frames = run_one(command, env, opts.only, mode, work,
                                                     keep=True)
                print("N=%d (%s): %s\n--- stderr\n%s" % (n, mode, kind, err))
                print(describe(frames, is_ours))
            return 0
        tries = [(n, m) for m in modes for n in range(1, total + 1, strides[m])]
        results = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=opts.jobs) as pool:
            futures = [pool.submit(run_one, command, env, n, m, work) for n, m in tries]
            for f in concurrent.futures.as_completed(futures):
                results.append(f.result())
    elapsed = time.monotonic() - started

    results.sort()
    kinds = collections.Counter(r[2] for r in results)
    failing = ("ours", "wrong", "silent", "hang")
    print("sweep: %d allocations, %d runs (%s; %d jobs) in %.1f s"
          % (total, len(results), ", ".join("%s every %d" % (m, strides[m]) for m in modes),
             opts.jobs, elapsed))
    print("sweep: " + ", ".join("%s %d" % (k, kinds[k]) for k in
                                ("ok", "degraded", "reported", "stopped", "engine") + failing))
    # Failures grouped by where they happened, one example of each.
    groups = collections.OrderedDict()
    listed = failing + (("engine",) if opts.engine else ())
    for n, mode, kind, out, err, frames in results:
        if kind not in listed:
            continue
        where = place(frames) if kind != "wrong" else "line " + first_difference(out)
        groups.setdefault((kind, where), []).append((n, mode, err, frames))
    for (kind, where), runs in groups.items():
        n, mode, err, frames = runs[0]
        print("  %s at %s: %d runs, first N=%d (%s)" % (kind, where, len(runs), n, mode))
        if len(groups) > opts.show * 4:
            continue
        for line in err.strip().splitlines()[-3:]:
            print("      stderr: " + line[:200])
        if frames:
            print(describe(frames, is_ours))
    return 1 if any(kinds[k] for k in failing) else 0


args_timeout = 30
is_ours = None
entries_file = None  # the REPL's entries, with --repl
expected = EXPECTED

if __name__ == "__main__":
    sys.exit(main())
