# SPDX-License-Identifier: MIT
"""bench/run's rows for a person at the keyboard (bench/run imports it):

  hash        every file of a generated 1 GB tree read whole as bytes and
              hashed: vorn (readFile(path, "binary") and a small JS hash,
              hash_vorn.js) against Python's hashlib over open(..., "rb")
              (hash.py) with sha256 and md5, /usr/bin/python3
  repl entry  one REPL entry of 1,000 and of 8,000 lines, piped to vorn -i
  ctrl-c      how long a Ctrl-C takes to stop an endless loop at the REPL,
              through a pseudo-terminal (a note: no process to measure)
"""
import os
import pty
import random
import select
import statistics
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"

# The tree: TOP folders of SUB folders each; files of sizes spread evenly
# on a log scale from 1 KB to 32 MB, and one of LARGEST bytes, up to
# about 1 GB in all.
HASH_TOP, HASH_SUB = 8, 8
HASH_TOTAL = 1 << 30
HASH_LARGEST = 64 << 20


def make_hash_tree(path, _entries):
    rng = random.Random(20)
    os.mkdir(path)
    folders = []
    for i in range(HASH_TOP):
        for j in range(HASH_SUB):
            folder = os.path.join(path, f"top-{i}", f"sub-{j}")
            os.makedirs(folder)
            folders.append(folder)
    sizes, total = [HASH_LARGEST], HASH_LARGEST
    while total < HASH_TOTAL:
        size = min(int(2 ** rng.uniform(10, 25)), HASH_TOTAL - total)
        sizes.append(size)
        total += size
    block = rng.randbytes(HASH_LARGEST)
    for n, size in enumerate(sizes):
        at = rng.randrange(0, HASH_LARGEST - size + 1)
        name = os.path.join(folders[n % len(folders)], f"file-{n:05d}.dat")
        with open(name, "wb") as f:
            # Each file its own bytes: a block seen from its own offset,
            # with its number in front.
            f.write(n.to_bytes(8, "little") + block[at + 8:at + size] if size > 8
                    else block[at:at + size])


def hash_tree(bench, root, fixture, warm):
    path = fixture(root, 0, "hash-tree", make_hash_tree)
    warm(path)
    files = bytes_ = 0
    for top, _, names in os.walk(path):
        for name in names:
            files += 1
            bytes_ += os.path.getsize(os.path.join(top, name))
    cmds = [("vorn", [bench.paths["vorn"], os.path.join(BENCH, "hash_vorn.js"), path]),
            ("py sha256", [PYTHON, os.path.join(BENCH, "hash.py"), "sha256", path]),
            ("py md5", [PYTHON, os.path.join(BENCH, "hash.py"), "md5", path])]
    label = f"{bytes_ / 2**30:.2f} GiB"
    results = bench.time("hash", label, cmds, bench.reps)
    for name, result in results.items():
        if result.out.split() != [str(files), str(bytes_)]:
            bench.disagree.append(f"{name} hashed {result.out.strip()!r} of {path}, "
                                  f"not {files} files of {bytes_} bytes")
    bench.hash_label = label


def entry_text(lines):
    body = "".join(f"  {{n: {i}, s: 'line {i}', re: /[}}]/, t: `${{{i}}}`}},\n"
                   for i in range(lines))
    return "var big = [\n" + body + "];\nbig.length\n"


def repl_entry(bench, scratch):
    for lines in (1000, 8000):
        path = os.path.join(scratch, f"entry-{lines}.js")
        with open(path, "w") as f:
            f.write(entry_text(lines))
        cmd = ["/bin/sh", "-c", 'exec "$0" -i < "$1"', bench.paths["vorn"], path]
        results = bench.time("entry", f"{lines:,} lines", [("vorn", cmd)], bench.reps)
        if results["vorn"].out.strip() != str(lines):
            bench.disagree.append(f"an entry of {lines} lines gave "
                                  f"{results['vorn'].out.strip()!r}")


def ctrl_c(bench, rounds=20):
    """Ctrl-C typed while `while (true) {}` runs, until "interrupted"
    shows: the times in seconds."""
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["VORN_HISTORY"] = ""
        os.execv(bench.paths["vorn"], [bench.paths["vorn"]])
    out = b""

    def until(text, since):
        nonlocal out
        while text not in out[since:]:
            ready, _, _ = select.select([fd], [], [], 10)
            if not ready:
                raise RuntimeError(f"the REPL stalled waiting for {text!r}")
            out += os.read(fd, 4096)

    times = []
    try:
        until(b"js> ", 0)
        for _ in range(rounds):
            start = len(out)
            os.write(fd, b"while (true) {}\r")
            until(b"{}\r\n", start)
            time.sleep(0.05)  # the loop runs in the JIT by now
            at = len(out)
            typed = time.perf_counter()
            os.write(fd, b"\x03")
            until(b"interrupted", at)
            times.append(time.perf_counter() - typed)
            until(b"js> ", at)
        os.write(fd, b"\x04")
    finally:
        os.close(fd)
        os.waitpid(pid, 0)
    bench.ctrl_c_times = times
    bench.notes.append(f"ctrl-c stops an endless loop in {statistics.median(times) * 1000:.1f} ms "
                       f"(median of {rounds}), {max(times) * 1000:.1f} ms at most")


def add_rows(bench, root, fixture, warm):
    """The rows, timed with bench/run's Bench; `fixture` and `warm` are
    bench/run's, for the tree."""
    hash_tree(bench, root, fixture, warm)
    repl_entry(bench, bench.scratch)
    ctrl_c(bench)


def check(bench, line):
    r = {n: res for g, n, _, res in bench.rows if g == "hash"}
    v, py = r["vorn"], r["py sha256"]
    line(f"hash {bench.hash_label}: vorn <= 1.2 x python sha256", v.seconds <= 1.2 * py.seconds,
         f"{v.seconds / py.seconds:.2f} x ({v.seconds:.2f} s / {py.seconds:.2f})")
    limit = 2 * HASH_LARGEST / 1024
    line("hash: vorn peak RSS within 2 x the largest file", v.rss_kb <= limit,
         f"{v.rss_kb / 1024:.0f} MB / {limit / 1024:.0f} MB")
    e = {l: res for g, _, l, res in bench.rows if g == "entry"}
    growth = e["8,000 lines"].seconds / e["1,000 lines"].seconds
    line("REPL entry of 8,000 lines <= 8 x one of 1,000", growth <= 8, f"{growth:.2f} x")
    worst = max(bench.ctrl_c_times)
    line("ctrl-c stops an endless loop within 100 ms", worst <= 0.1, f"{worst * 1000:.1f} ms at most")
