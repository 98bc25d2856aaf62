#!/usr/bin/env python3
"""End-to-end runner for grammar-check.

    run.py GRAMMAR_CHECK CLI_DIR [--valgrind] [case ...]

With --valgrind every run of the checker goes through valgrind's memcheck: an invalid access, a
use of an uninitialised value or a leaked block fails the case. Memory that the checker leaves
to the end of the process on purpose is still reachable and is not a leak.

Each folder under CLI_DIR/cases is one case. It is copied to a fresh temporary folder, which is
the working directory of the run. Files of a case:

  args      the arguments, one per line (absent: no arguments; a lone empty line is one empty
            argument)
  stdin     bytes for standard input (absent: empty)
  env       extra environment, NAME=VALUE per line; {latin1} stands for a folder holding a
            Latin-1 locale named "latin1" (the case is skipped where localedef cannot build it)
  cmd       a shell command run instead of the plain invocation; "$GC" is the checker
  stdout    the exact expected bytes on standard output (absent: not checked)
  stderr    the exact expected bytes on standard error (absent: must be empty); {prog} is the
            program's name
  status    the expected exit status (absent: 0)
  setup     a shell command run in the case folder before the run
  unless-root  present: skip the case when running as root (file permissions do not bind root)

Everything else in the folder is an input file. Prints one line per case and ends with
"N passed, N failed".
"""

import os
import shutil
import subprocess
import sys
import tempfile

RESERVED = {"args", "stdin", "env", "cmd", "stdout", "stderr", "status", "setup", "unless-root"}


def read(path, mode="rb"):
    if mode == "rb":
        with open(path, "rb") as f:
            return f.read()
    with open(path, "r", encoding="utf-8", errors="surrogateescape") as f:
        return f.read()


def build_latin1(root):
    target = os.path.join(root, "locales")
    os.makedirs(target, exist_ok=True)
    try:
        r = subprocess.run(
            ["localedef", "-f", "ISO-8859-1", "-i", "en_US", os.path.join(target, "latin1")],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    except (OSError, subprocess.TimeoutExpired):
        return None
    # localedef exits 1 on warnings while still writing the locale.
    if os.path.exists(os.path.join(target, "latin1", "LC_CTYPE")):
        return target
    sys.stderr.write(r.stderr.decode(errors="replace"))
    return None


VALGRIND = ["valgrind", "-q", "--error-exitcode=99", "--leak-check=full",
            "--errors-for-leak-kinds=definite,indirect", "--show-leak-kinds=definite,indirect"]


def valgrind_wrapper(gc, root, log_dir):
    """A script that runs the checker under valgrind, its reports going to log_dir (standard
    error stays the checker's own). The checker still sees its own path as its name."""
    path = os.path.join(root, "grammar-check-under-valgrind")
    command = " ".join("'%s'" % a for a in VALGRIND + ["--log-file=%s/%%p.log" % log_dir, gc])
    with open(path, "w") as f:
        f.write('#!/bin/sh\nexec %s "$@"\n' % command)
    os.chmod(path, 0o755)
    return path


def valgrind_reports(log_dir):
    """The non-empty valgrind logs of the last case, which are then removed."""
    reports = []
    for name in sorted(os.listdir(log_dir)):
        path = os.path.join(log_dir, name)
        text = read(path, "r")
        os.remove(path)
        if text.strip():
            reports.append(text)
    return reports


def run_case(gc, case_dir, work_root, latin1, runner=None, log_dir=None):
    """Runs one case; runner is the command that stands for the checker (gc itself, or a
    wrapper around it whose reports go to log_dir)."""
    runner = runner or gc
    name = os.path.basename(case_dir)
    files = set(os.listdir(case_dir))
    if "unless-root" in files and os.geteuid() == 0:
        return "skip", "running as root"
    env = dict(os.environ)
    env.pop("LANG", None)
    env.pop("LANGUAGE", None)
    for key in list(env):
        if key.startswith("LC_"):
            del env[key]
    env["LC_ALL"] = "C.UTF-8"
    if "env" in files:
        for line in read(os.path.join(case_dir, "env"), "r").splitlines():
            if not line.strip():
                continue
            key, _, value = line.partition("=")
            if "{latin1}" in value:
                if latin1 is None:
                    return "skip", "no Latin-1 locale (localedef failed)"
                value = value.replace("{latin1}", latin1)
            env[key] = value
    work = os.path.join(work_root, name)
    shutil.copytree(case_dir, work, symlinks=True,
                    ignore=lambda d, names: [n for n in names if d == case_dir and n in RESERVED])
    if "setup" in files:
        subprocess.run(["sh", "-c", read(os.path.join(case_dir, "setup"), "r")], cwd=work,
                       check=True)
    stdin = read(os.path.join(case_dir, "stdin")) if "stdin" in files else b""
    if "cmd" in files:
        env["GC"] = runner
        argv = ["bash", "-c", "set -o pipefail; " + read(os.path.join(case_dir, "cmd"), "r")]
    else:
        argv = [runner]
        if "args" in files:
            text = read(os.path.join(case_dir, "args"), "r")
            args = text[:-1].split("\n") if text.endswith("\n") else text.split("\n")
            argv += [a.encode("utf-8", "surrogateescape") for a in args]
    try:
        r = subprocess.run(argv, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           cwd=work, env=env, timeout=600)
    except subprocess.TimeoutExpired:
        return "fail", "timed out"
    problems = []
    if log_dir:
        problems += ["valgrind:\n" + report for report in valgrind_reports(log_dir)]
    want_status = int(read(os.path.join(case_dir, "status"), "r").strip()) \
        if "status" in files else 0
    if r.returncode != want_status:
        problems.append("status %d, expected %d" % (r.returncode, want_status))
    if "stdout" in files:
        want = read(os.path.join(case_dir, "stdout"))
        if r.stdout != want:
            problems.append("stdout differs:\n--- expected\n%r\n--- got\n%r" % (want[:2000],
                                                                              r.stdout[:2000]))
    want_err = read(os.path.join(case_dir, "stderr")) if "stderr" in files else b""
    want_err = want_err.replace(b"{prog}", os.path.basename(gc).encode())
    if r.stderr != want_err:
        problems.append("stderr differs:\n--- expected\n%r\n--- got\n%r" % (want_err, r.stderr))
    return ("fail", "\n".join(problems)) if problems else ("pass", "")


def main():
    gc = os.path.abspath(sys.argv[1])
    cli_dir = os.path.abspath(sys.argv[2])
    cases_dir = os.path.join(cli_dir, "cases")
    only = sys.argv[3:]
    use_valgrind = "--valgrind" in only
    only = [name for name in only if name != "--valgrind"]
    passed = failed = skipped = 0
    with tempfile.TemporaryDirectory() as root:
        latin1 = build_latin1(root)
        work_root = os.path.join(root, "work")
        os.makedirs(work_root)
        runner = log_dir = None
        if use_valgrind:
            log_dir = os.path.join(root, "valgrind")
            os.makedirs(log_dir)
            runner = valgrind_wrapper(gc, root, log_dir)
        for name in sorted(os.listdir(cases_dir)):
            if only and name not in only:
                continue
            outcome, detail = run_case(gc, os.path.join(cases_dir, name), work_root, latin1,
                                       runner, log_dir)
            if outcome == "pass":
                passed += 1
                print("PASS %s" % name)
            elif outcome == "skip":
                skipped += 1
                print("SKIP %s (%s)" % (name, detail))
            else:
                failed += 1
                print("FAIL %s\n%s" % (name, detail))
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
