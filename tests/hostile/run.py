#!/usr/bin/env python3
"""Hostile inputs through the real checker.

    run.py GRAMMAR_CHECK [EINTR_SHIM] [case ...]

Huge, deep and malformed inputs, inputs that change while they are read, standard input one
byte at a time, and system calls interrupted with EINTR (through an LD_PRELOAD shim). Each case
checks the exact result where there is one, and that the checker neither crashes nor reports a
sanitizer fault. Prints a line per case with its time and peak memory, and ends with
"N passed, N failed".
"""

import os
import subprocess
import sys
import tempfile
import threading
import time

GC = None
SHIM = None
TMP = None

SUCCESS_HEAD = b"\nParse Successful!\n\n[Abstract Syntax]\n\n"


def success(text_form, printed, name=None):
    head = (name.encode() + b"\n") if name else b""
    return head + SUCCESS_HEAD + text_form + b"\n\n[Linearized tree]\n\n" + printed + b"\n"


class Run:
    def __init__(self, status, stdout, stderr, seconds, peak_kb):
        self.status, self.stdout, self.stderr = status, stdout, stderr
        self.seconds, self.peak_kb = seconds, peak_kb


def run(args, stdin_bytes=None, stdin_writer=None, env_extra=None, stdout_to_null=False):
    """Runs the checker; stdin from bytes or a writer function given the pipe."""
    env = dict(os.environ)
    env["LC_ALL"] = "C.UTF-8"
    if env_extra:
        env.update(env_extra)
    out_target = subprocess.DEVNULL if stdout_to_null else subprocess.PIPE
    # /usr/bin/time reports the peak memory of the checker alone (a child forked from this
    # script would count the script's own memory too).
    peak_file = os.path.join(TMP, ".peak")
    timer = ["/usr/bin/time", "-f", "%M", "-o", peak_file] if os.path.exists("/usr/bin/time") else []
    start = time.monotonic()
    proc = subprocess.Popen(timer + [GC] + args, stdin=subprocess.PIPE, stdout=out_target,
                            stderr=subprocess.PIPE, env=env, cwd=TMP)
    chunks = {"out": b"", "err": b""}

    def drain(stream, key):
        parts = []
        while True:
            block = stream.read(1 << 20)
            if not block:
                break
            parts.append(block)
        chunks[key] = b"".join(parts)

    readers = []
    if not stdout_to_null:
        readers.append(threading.Thread(target=drain, args=(proc.stdout, "out")))
    readers.append(threading.Thread(target=drain, args=(proc.stderr, "err")))
    for r in readers:
        r.start()
    try:
        if stdin_writer:
            stdin_writer(proc.stdin)
        elif stdin_bytes:
            proc.stdin.write(stdin_bytes)
        proc.stdin.close()
    except BrokenPipeError:
        pass
    proc.wait()
    for r in readers:
        r.join()
    peak = 0
    if timer:
        with open(peak_file) as f:
            lines = f.read().split()
        peak = int(lines[-1]) if lines and lines[-1].isdigit() else 0
        if lines and not lines[-1].isdigit():
            # "Command exited with non-zero status N" precedes the figure; or a signal.
            pass
        os.remove(peak_file)
    return Run(proc.returncode, chunks["out"], chunks["err"], time.monotonic() - start, peak)


def write_file(name, data):
    path = os.path.join(TMP, name)
    with open(path, "wb") as f:
        f.write(data)
    return name


def sound(r):
    """No crash and no sanitizer report."""
    assert r.status in (0, 1), "status %d" % r.status
    assert b"Sanitizer" not in r.stderr and b"runtime error" not in r.stderr, r.stderr[:2000]


def expect(r, stdout, status=0, stderr=b""):
    sound(r)
    assert r.status == status, "status %d, expected %d; stderr %r" % (r.status, status, r.stderr)
    assert r.stderr == stderr, "stderr %r" % r.stderr[:500]
    if stdout is not None:
        assert r.stdout == stdout, "stdout differs: %r ... (%d bytes), expected %r ... (%d bytes)" % (
            r.stdout[:200], len(r.stdout), stdout[:200], len(stdout))


# ---- cases ----------------------------------------------------------------------------------

def case_gigabyte_of_white_space_through_a_pipe():
    block = b" \t\n  \r\n" * (1 << 17)  # 1 MiB
    def writer(pipe):
        pipe.write(b"main =")
        for _ in range(1024):
            pipe.write(block)
        pipe.write(b"x\n")
    r = run([], stdin_writer=writer)
    expect(r, success(b'Program (EId (Ident "x"))', b"main = x"))
    assert r.peak_kb < 64 * 1024, "peak memory %d KB: white space is being kept" % r.peak_kb
    return r


def case_ten_million_nested_parentheses():
    n = 10_000_000
    name = write_file("parens", b"main = " + b"(" * n + b"x" + b")" * n + b"\n")
    r = run([name])
    expect(r, success(b'Program (EId (Ident "x"))', b"main = x", name))
    return r


def case_ten_million_term_sum_verbose():
    n = 10_000_000
    name = write_file("sum", b"main = x" + b" + x" * (n - 1) + b"\n")
    leaf = b'(EId (Ident "x"))'
    tf = b"Program (" + b"EAdd (" * (n - 1) + b'EId (Ident "x")' + (b") " + leaf) * (n - 1) + b")"
    r = run([name])
    expect(r, success(tf, b"main = x" + b" + x" * (n - 1), name))
    return r


def case_million_deep_application_chain():
    n = 1_000_000
    name = write_file("apps", b"main = " + b"f (" * n + b"x" + b")" * n)
    tf = b"Program (" + b'EApp (EId (Ident "f")) (' * n + b'EId (Ident "x")' + b")" * n + b")"
    printed = b"main = " + b"f (" * (n - 1) + b"f x" + b")" * (n - 1)
    r = run([name])
    expect(r, success(tf, printed, name))
    return r


def case_million_deep_abstraction_chain():
    n = 1_000_000
    name = write_file("abs", b"main = " + b"\\x -> " * n + b"x")
    tf = b"Program (" + b'EAbs (Ident "x") (' * n + b'EId (Ident "x")' + b")" * n + b")"
    printed = b"main = " + b"\\ x -> " * n + b"x"
    r = run([name])
    expect(r, success(tf, printed, name))
    return r


def case_integer_of_ten_million_digits():
    digits = b"1234567890" * 1_000_000
    name = write_file("int", b"main = 000" + digits)
    r = run([name])
    expect(r, success(b"Program (EInt " + digits + b")", b"main = " + digits, name))
    return r


def case_identifier_of_ten_million_characters():
    ident = b"x" + b"a1_'" * 2_500_000
    name = write_file("ident", b"main = " + ident + b"\n")
    quoted = ident.replace(b"\\", b"\\\\")
    r = run([name])
    expect(r, success(b'Program (EId (Ident "' + quoted + b'"))', b"main = " + ident, name))
    return r


def case_nul_and_every_control_character():
    results = []
    for b in list(range(0, 32)) + [127]:
        name = write_file("ctl%d" % b, b"main = x" + bytes([b]) + b"y")
        r = run(["-s", name])
        results.append(r)
        if b in (9, 10, 11, 12, 13):
            expect(r, name.encode() + b"\n\nParse Successful!\n")
        else:
            expect(r, name.encode() + b"\n\nParse              Failed...\n\n"
                   b"syntax error at line 1, column 9 due to lexer error\n", status=1)
    return results[-1]


CHUNK = 1 << 20  # the checker's raw read size


def case_invalid_utf8_at_every_position_of_a_chunk_boundary():
    last = None
    for delta in range(-5, 6):
        head = b"main = x {-"
        pad = b"a" * (CHUNK + delta - len(head))
        bad = write_file("bad%d" % delta, head + pad + b"\xff -}")
        r = run(["-s", bad])
        expect(r, bad.encode() + b"\n", status=1,
               stderr=b"grammar-check: " + bad.encode() +
               b": read: invalid argument (cannot decode byte sequence starting from 255)\n")
        good = write_file("good%d" % delta, head + pad + "\U0001F600".encode() + b" -}")
        last = run(["-s", good])
        expect(last, good.encode() + b"\n\nParse Successful!\n")
    return last


def case_file_truncated_while_read():
    data = b"main = x" + b" + x" * 5_000_000
    name = write_file("shrinks", data)
    env = dict(os.environ, LC_ALL="C.UTF-8")
    proc = subprocess.Popen([GC, "-s", name], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=env, cwd=TMP)
    os.truncate(os.path.join(TMP, name), 11)
    out, err = proc.communicate()
    r = Run(proc.returncode, out, err, 0, 0)
    sound(r)
    return r


def case_file_growing_while_read():
    name = write_file("grows", b"main = x")
    path = os.path.join(TMP, name)
    env = dict(os.environ, LC_ALL="C.UTF-8")
    with open(path, "ab") as f:
        proc = subprocess.Popen([GC, "-s", name], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=env, cwd=TMP)
        for _ in range(200):
            f.write(b" + x" * 10000)
            f.flush()
        out, err = proc.communicate()
    r = Run(proc.returncode, out, err, 0, 0)
    sound(r)
    assert r.status == 0, r.stderr
    return r


def case_standard_input_one_byte_at_a_time():
    text = b"main = f {- slow -} (x + 1)\n"
    def writer(pipe):
        for b in text:
            pipe.write(bytes([b]))
            pipe.flush()
            time.sleep(0.005)
    r = run([], stdin_writer=writer)
    expect(r, success(b'Program (EApp (EId (Ident "f")) (EAdd (EId (Ident "x")) (EInt 1)))',
                      b"main = f (x + 1)"))
    return r


def case_interrupted_reads_and_writes():
    if not SHIM:
        raise Skip("no EINTR shim")
    name = write_file("eintr", b"main = x" + b" + (f y 12)" * 300_000 + b" {- \xc3\xa9 -}\n")
    plain = run([name])
    sound(plain)
    r = run([name], env_extra={"LD_PRELOAD": SHIM})
    expect(r, plain.stdout)
    bad = write_file("eintr-bad", b"main = ) x y")
    plain_bad = run([bad])
    r_bad = run([bad], env_extra={"LD_PRELOAD": SHIM})
    expect(r_bad, plain_bad.stdout, status=1)
    return r


class Skip(Exception):
    pass


def main():
    global GC, SHIM, TMP
    GC = os.path.abspath(sys.argv[1])
    rest = sys.argv[2:]
    if rest and rest[0].endswith(".so"):
        SHIM = os.path.abspath(rest[0])
        rest = rest[1:]
    cases = [(n[5:], f) for n, f in sorted(globals().items()) if n.startswith("case_")]
    passed = failed = skipped = 0
    with tempfile.TemporaryDirectory() as tmp:
        TMP = tmp
        for name, fn in cases:
            if rest and name not in rest:
                continue
            try:
                r = fn()
                passed += 1
                print("PASS %-58s %7.2f s %8.1f MB" % (name, r.seconds, r.peak_kb / 1024))
            except Skip as s:
                skipped += 1
                print("SKIP %s (%s)" % (name, s))
            except AssertionError as e:
                failed += 1
                print("FAIL %s: %s" % (name, str(e)[:3000]))
            sys.stdout.flush()
            for entry in os.listdir(tmp):
                os.remove(os.path.join(tmp, entry))
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
