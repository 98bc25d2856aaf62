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
    for _ in range(runs):
        r = subprocess.run(["/usr/bin/time", "-f", "%e %M"] + argv, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
        last = r.stderr.decode().strip().splitlines()[-1].split()
        results.append((float(last[0]), int(last[1]), r.returncode))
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
    print()
    print("load average at end: %s" % load())


if __name__ == "__main__":
    main()
