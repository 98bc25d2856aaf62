#!/usr/bin/env python3
"""End-to-end timing of grammar-check beside cat, wc -l and the conventional peer.

    bench/e2e.py --checker build/release/grammar-check [--size 64] [--runs 5]
                 [--kinds mixed,deep-sum,deep-parens,wide-ints,comments] [--cache DIR]
                 [--peer-src ../shared/peers/flexbison] [--no-peer]

Inputs come from the peer's generator (same arguments, same bytes) and are cached. Every
command runs with its standard output sent to /dev/null, the page cache warm; the figure is the
median wall time of the runs, shown as MB/s (MB = 10^6 bytes of input), with the peak resident
memory of the median run and its ratio to the input size. Prints a Markdown table.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_SHARED = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "peers"))


def generate(gen, cache, kind, size):
    path = os.path.join(cache, "%s-%d.txt" % (kind, size))
    if not os.path.exists(path):
        tmp = path + ".tmp"
        with open(tmp, "wb") as out:
            subprocess.run([sys.executable, gen, "--size", str(size), "--seed", "1", "--kind", kind],
                           stdout=out, check=True)
        os.rename(tmp, path)
    return path


def build_peer(src):
    work = tempfile.mkdtemp(prefix="peer-")
    for name in os.listdir(src):
        p = os.path.join(src, name)
        if os.path.isfile(p):
            shutil.copy(p, work)
    subprocess.run(["make", "-s", "-C", work, "peer"], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(work, "peer")


def measure(argv, runs):
    """Median wall seconds and the peak RSS (KB) of the median run."""
    results = []
    with tempfile.NamedTemporaryFile(mode="r") as peak:
        for _ in range(runs):
            start = time.monotonic()
            r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + argv,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            seconds = time.monotonic() - start
            peak.seek(0)
            kb = int(peak.read().split()[-1])
            results.append((seconds, kb, r.returncode))
    results.sort()
    return results[len(results) // 2]


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--checker", required=True)
    ap.add_argument("--size", type=int, default=64)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--kinds", default="mixed,deep-sum,deep-parens,wide-ints,comments")
    ap.add_argument("--cache", default=os.path.join(tempfile.gettempdir(), "grammar-bench"))
    ap.add_argument("--peer-src", default=os.path.join(DEFAULT_SHARED, "flexbison"))
    ap.add_argument("--gen", default=os.path.join(DEFAULT_SHARED, "gen.py"))
    ap.add_argument("--no-peer", action="store_true")
    ap.add_argument("--scaling", type=int, default=0,
                    help="also time mixed inputs of this size (MB) against --size")
    ap.add_argument("--wide-ints", default="",
                    help="comma-separated literal lengths in millions of digits, e.g. 1,4,16")
    ap.add_argument("--small-files", type=int, default=0,
                    help="also time this many 1 KB files in one invocation")
    args = ap.parse_args()

    os.makedirs(args.cache, exist_ok=True)
    peer = None if args.no_peer else build_peer(args.peer_src)
    checker = os.path.abspath(args.checker)
    print("load average at start: %s; runs per figure: %d (median)" % (load(), args.runs))
    print()
    print("| input | command | MB/s | seconds | peak MB | bytes/input byte | status |")
    print("|---|---|---|---|---|---|---|")
    for kind in args.kinds.split(","):
        path = generate(args.gen, args.cache, kind, args.size)
        size = os.path.getsize(path)
        subprocess.run(["cat", path], stdout=subprocess.DEVNULL)  # warm the page cache
        commands = [
            ("grammar-check -s", [checker, "-s", path]),
            ("grammar-check", [checker, path]),
        ]
        if peer:
            commands += [("peer -s", [peer, "-s", path]), ("peer", [peer, path])]
        commands += [("cat", ["cat", path]), ("wc -l", ["wc", "-l", path])]
        for label, argv in commands:
            secs, kb, status = measure(argv, args.runs)
            mbs = size / 1e6 / secs if secs > 0 else float("inf")
            print("| %s %d MB | %s | %.0f | %.3f | %.0f | %.2f | %d |" % (
                kind, args.size, label, mbs, secs, kb / 1024, kb * 1024 / size, status))
    if args.scaling:
        scaling(args, checker)
    if args.wide_ints:
        wide_ints(args, checker)
    if args.small_files:
        small_files(args, checker)
    print()
    print("load average at end: %s" % load())


def scaling(args, checker):
    print()
    print("| mode | %d MB s | %d MB s | ratio |" % (args.size, args.scaling))
    print("|---|---|---|---|")
    small = generate(args.gen, args.cache, "mixed", args.size)
    large = generate(args.gen, args.cache, "mixed", args.scaling)
    for label, flag in (("silent", ["-s"]), ("verbose", [])):
        a = measure([checker] + flag + [small], args.runs)[0]
        b = measure([checker] + flag + [large], args.runs)[0]
        print("| %s | %.3f | %.3f | %.2f |" % (label, a, b, b / a))


def wide_ints(args, checker):
    import random
    print()
    print("| digits | silent s | verbose s | peak MB |")
    print("|---|---|---|---|")
    for millions in args.wide_ints.split(","):
        n = int(float(millions) * 1_000_000)
        path = os.path.join(args.cache, "int-%d.txt" % n)
        if not os.path.exists(path):
            rng = random.Random(n)
            with open(path, "w") as f:
                f.write("main = 1" + "".join(rng.choice("0123456789") for _ in range(n - 1)) + "\n")
        s = measure([checker, "-s", path], args.runs)
        v = measure([checker, path], args.runs)
        print("| %d | %.3f | %.3f | %.0f |" % (n, s[0], v[0], v[1] / 1024))


def small_files(args, checker):
    import random
    folder = os.path.join(args.cache, "small-%d" % args.small_files)
    if not os.path.isdir(folder):
        os.makedirs(folder)
        rng = random.Random(1)
        for i in range(args.small_files):
            body = "main = x"
            while len(body) < 1000:
                body += rng.choice([" + f%d (g y)" % rng.randrange(100), " - 12",
                                    " + (\\z -> z) 3", " x"])
            with open(os.path.join(folder, "f%06d.prog" % i), "w") as f:
                f.write(body + "\n")
    files = sorted(os.path.join(folder, n) for n in os.listdir(folder))
    ten = os.path.join(args.cache, "ten-mb.txt")
    if not os.path.exists(ten):
        with open(ten, "w") as f:
            f.write("main = x")
            size = 8
            while size < 10_000_000:
                f.write(" + f (g y) - 12")
                size += 15
            f.write("\n")
    many = measure([checker] + files, args.runs)[0]
    cat = measure(["cat"] + files, args.runs)[0]
    one = measure([checker, ten], args.runs)[0]
    print()
    print("| %d files of 1 KB, verbose | cat of the files | one 10 MB input | limit 2 x (cat + 10 MB) |"
          % len(files))
    print("|---|---|---|---|")
    print("| %.3f s | %.3f s | %.3f s | %.3f s |" % (many, cat, one, 2 * (cat + one)))


if __name__ == "__main__":
    main()
