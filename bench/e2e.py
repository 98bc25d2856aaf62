#!/usr/bin/env python3
"""End-to-end timing of grammar-check beside cat, wc -l and the conventional peer.

    bench/e2e.py --checker build/release/grammar-check [--size 64] [--runs 5] [--cpu 3]
                 [--kinds mixed,deep-sum,deep-parens,wide-ints,comments] [--cache DIR]
                 [--peer-src ../shared/peers/flexbison] [--no-peer]

Inputs come from the peer's generator (same arguments, same bytes) and are cached. Every
command runs pinned to one processor (`taskset -c`, --cpu), with its standard output sent to
/dev/null and the page cache warm; the commands of one input take turns. The figure is the run
of median CPU time (user + system) of each command, shown with its wall time, MB/s of CPU time
(MB = 10^6 bytes of input), the peak resident memory and its ratio to the input size, and the
checker's speed against the peer's. Prints Markdown tables.
"""

import argparse
import os
import shutil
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


def run_once(argv, cpu):
    """CPU seconds (user + system), wall seconds, peak RSS (KB) and exit status of one run,
    pinned to one processor. The peak comes from /usr/bin/time, which sees the command alone
    (the rusage of a child forked from here would count this interpreter's pages too); the CPU
    time is that of the whole child, time's and taskset's own millisecond included."""
    with tempfile.NamedTemporaryFile(mode="r") as peak:
        start = time.monotonic()
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak.name,
                                 "taskset", "-c", str(cpu)] + argv,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
        kb = int(peak.read().split()[-1])
    return (usage.ru_utime + usage.ru_stime, wall, kb, os.waitstatus_to_exitcode(status))


def measure_all(commands, runs, cpu):
    """Each command run `runs` times, the commands taking turns so that the machine's changing
    load falls on all of them alike; for each, the run of median CPU time."""
    results = {label: [] for label, _ in commands}
    for _ in range(runs):
        for label, argv in commands:
            results[label].append(run_once(argv, cpu))
    return {label: sorted(rs)[len(rs) // 2] for label, rs in results.items()}


def measure(argv, runs, cpu):
    return measure_all([("x", argv)], runs, cpu)["x"]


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
    ap.add_argument("--cpu", type=int, default=3, help="the processor every command is pinned to")
    ap.add_argument("--scaling", type=int, default=0,
                    help="also time mixed inputs of this size (MB) against --size")
    ap.add_argument("--wide-ints", default="",
                    help="comma-separated literal lengths in millions of digits, e.g. 1,4,16")
    ap.add_argument("--small-files", type=int, default=0,
                    help="also time this many generated 1 KB files on one command line")
    args = ap.parse_args()

    os.makedirs(args.cache, exist_ok=True)
    peer = None if args.no_peer else build_peer(args.peer_src)
    checker = os.path.abspath(args.checker)
    print("load average at start: %s; processor %d; runs per figure: %d (median of CPU time)"
          % (load(), args.cpu, args.runs))
    print()
    print("| input | command | CPU s | wall s | MB/s (CPU) | peak MB | bytes/input byte | "
          "speed vs peer | status |")
    print("|---|---|---|---|---|---|---|---|---|")
    for kind in args.kinds.split(","):
        path = generate(args.gen, args.cache, kind, args.size)
        size = os.path.getsize(path)
        subprocess.run(["cat", path], stdout=subprocess.DEVNULL)  # warm the page cache
        commands = [("grammar-check -s", [checker, "-s", path]), ("grammar-check", [checker, path])]
        if peer:
            commands += [("peer -s", [peer, "-s", path]), ("peer", [peer, path])]
        commands += [("cat", ["cat", path]), ("wc -l", ["wc", "-l", path])]
        got = measure_all(commands, args.runs, args.cpu)
        for label, _ in commands:
            cpu, wall, kb, status = got[label]
            mbs = size / 1e6 / cpu if cpu > 0 else float("inf")
            versus = ""
            peer_label = label.replace("grammar-check", "peer")
            if peer and label.startswith("grammar-check") and cpu > 0:
                versus = "%.2fx" % (got[peer_label][0] / cpu)
            print("| %s %d MB | %s | %.3f | %.3f | %.0f | %.0f | %.2f | %s | %d |" % (
                kind, args.size, label, cpu, wall, mbs, kb / 1024, kb * 1024 / size, versus,
                status))
    if args.scaling:
        scaling(args, checker)
    if args.wide_ints:
        wide_ints(args, checker)
    if args.small_files:
        small_files(args, checker, peer)
    print()
    print("load average at end: %s" % load())


def scaling(args, checker):
    print()
    print("| mode | %d MB CPU s | %d MB CPU s | ratio |" % (args.size, args.scaling))
    print("|---|---|---|---|")
    small = generate(args.gen, args.cache, "mixed", args.size)
    large = generate(args.gen, args.cache, "mixed", args.scaling)
    for label, flag in (("silent", ["-s"]), ("verbose", [])):
        a = measure([checker] + flag + [small], args.runs, args.cpu)[0]
        b = measure([checker] + flag + [large], args.runs, args.cpu)[0]
        print("| %s | %.3f | %.3f | %.2f |" % (label, a, b, b / a))


def wide_ints(args, checker):
    import random
    print()
    print("| digits | silent CPU s | verbose CPU s | peak MB |")
    print("|---|---|---|---|")
    for millions in args.wide_ints.split(","):
        n = int(float(millions) * 1_000_000)
        path = os.path.join(args.cache, "int-%d.txt" % n)
        if not os.path.exists(path):
            rng = random.Random(n)
            with open(path, "w") as f:
                f.write("main = 1" + "".join(rng.choice("0123456789") for _ in range(n - 1)) + "\n")
        s = measure([checker, "-s", path], args.runs, args.cpu)
        v = measure([checker, path], args.runs, args.cpu)
        print("| %d | %.3f | %.3f | %.0f |" % (n, s[0], v[0], v[2] / 1024))


def small_files(args, checker, peer):
    folder = os.path.join(args.cache, "small-%d" % args.small_files)
    if not os.path.isdir(folder):
        tmp = folder + ".tmp"
        os.makedirs(tmp, exist_ok=True)
        for i in range(1, args.small_files + 1):
            with open(os.path.join(tmp, "f%06d.txt" % i), "wb") as out:
                subprocess.run([sys.executable, args.gen, "--size", "0.001", "--seed", str(i),
                                "--kind", "mixed"], stdout=out, check=True)
        os.rename(tmp, folder)
    files = sorted(os.path.join(folder, n) for n in os.listdir(folder))
    commands = [("grammar-check -s", [checker, "-s"] + files), ("grammar-check", [checker] + files)]
    if peer:
        commands += [("peer -s", [peer, "-s"] + files), ("peer", [peer] + files)]
    commands += [("cat", ["cat"] + files)]
    got = measure_all(commands, args.runs, args.cpu)
    print()
    print("| %d files of about 1 KB on one command line | CPU s | wall s | peak MB | "
          "speed vs peer |" % len(files))
    print("|---|---|---|---|---|")
    for label, _ in commands:
        cpu, wall, kb, _ = got[label]
        versus = ""
        if peer and label.startswith("grammar-check") and cpu > 0:
            versus = "%.2fx" % (got[label.replace("grammar-check", "peer")][0] / cpu)
        print("| %s | %.3f | %.3f | %.0f | %s |" % (label, cpu, wall, kb / 1024, versus))


if __name__ == "__main__":
    main()
