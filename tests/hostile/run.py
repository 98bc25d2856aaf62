#!/usr/bin/env python3
"""Hostile inputs through the real checker.

    run.py GRAMMAR_CHECK [--sanitized] [FAULT_SHIM] [case ...]

Huge, deep and malformed inputs, inputs that change while they are read, standard input one
byte at a time, standard output that is full or a pipe whose reader goes away, and reads and
writes that are interrupted (EINTR), move a few bytes at a time or fail (EIO), through an
LD_PRELOAD shim. Each case checks the exact result where
there is one, and that the checker neither crashes nor reports a sanitizer fault. Prints a line
per case with its time (all its runs, the making of inputs and expected reports included) and
the time and peak memory of its largest run, and ends with "N passed, N failed".
"""

import os
import re
import subprocess
import sys
import tempfile
import threading
import time

GC = None
PROG = None  # the checker's name in its messages
SANITIZED = False  # built with the sanitizers: their memory makes peak bounds meaningless
SHIM = None
TMP = None

SUCCESS_HEAD = b"\nParse Successful!\n\n[Abstract Syntax]\n\n"
FAILURE_HEAD = b"\nParse              Failed...\n\n"
FULL_DEVICE = b": <stdout>: write: resource exhausted (No space left on device)\n"


def success(text_form, printed, name=None):
    head = (name.encode() + b"\n") if name else b""
    return head + SUCCESS_HEAD + text_form + b"\n\n[Linearized tree]\n\n" + printed + b"\n"


def failure(message, listing=None, name=None):
    """The failure report; listing is the list of token lines (None: silent)."""
    head = (name.encode() + b"\n") if name else b""
    tokens = b"" if listing is None else b"Tokens:\n" + b"".join(l + b"\n" for l in listing)
    return head + FAILURE_HEAD + tokens + message + b"\n"


def sum_text_form(leaves, op=b"EAdd"):
    """The text form of a left-nested chain of op over the given leaf text forms."""
    n = len(leaves)
    return (b"Program (" + (op + b" (") * (n - 1) + leaves[0][1:-1] +
            b"".join(b") " + leaf for leaf in leaves[1:]) + b")")


def ident_leaf(name):
    return b'(EId (Ident "' + name + b'"))'


class Run:
    def __init__(self, status, stdout, stderr, seconds, peak_kb):
        self.status, self.stdout, self.stderr = status, stdout, stderr
        self.seconds, self.peak_kb = seconds, peak_kb


class Largest:
    """Keeps the run of a case with the largest peak memory, for the case's line."""
    def __init__(self):
        self.run = None

    def add(self, r):
        if self.run is None or r.peak_kb >= self.run.peak_kb:
            self.run = r
        return r


def run(args, stdin_bytes=None, stdin_writer=None, env_extra=None, stdout="pipe",
        preload=None, during=None, read_limit=None, redirect=None):
    """Runs the checker and returns its Run.

    stdin_bytes / stdin_writer: standard input as bytes, or a function that writes to the pipe.
    stdout: "pipe" (collected), "null", "full" (/dev/full), or "closed" (a pipe whose reader has
    gone before the checker starts). read_limit: with "pipe", the reader closes its end after
    that many bytes. preload: a library preloaded into the checker alone. during: a function
    called once the checker runs. redirect: shell redirections for the checker, such as "<&-"
    to start it with standard input closed."""
    env = dict(os.environ)
    for key in list(env):
        if key.startswith("LC_") or key in ("LANG", "LANGUAGE"):
            del env[key]
    env["LC_ALL"] = "C.UTF-8"
    if env_extra:
        env.update(env_extra)
    # /usr/bin/time reports the peak memory of the checker alone (a child forked from this
    # script would count the script's own memory too).
    peak_file = os.path.join(TMP, ".peak")
    timer = ["/usr/bin/time", "-f", "%M", "-o", peak_file] if os.path.exists("/usr/bin/time") else []
    command = [GC] + args
    if preload:
        command = ["env", "LD_PRELOAD=" + preload] + command
    if redirect:
        command = ["sh", "-c", 'exec "$0" "$@" ' + redirect] + command
    closed_write_end = None
    if stdout == "pipe":
        out_target = subprocess.PIPE
    elif stdout == "null":
        out_target = subprocess.DEVNULL
    elif stdout == "full":
        out_target = open("/dev/full", "wb")
    elif stdout == "closed":
        read_end, closed_write_end = os.pipe()
        os.close(read_end)
        out_target = closed_write_end
    else:
        raise ValueError(stdout)
    start = time.monotonic()
    proc = subprocess.Popen(timer + command, stdin=subprocess.PIPE, stdout=out_target,
                            stderr=subprocess.PIPE, env=env, cwd=TMP)
    if closed_write_end is not None:
        os.close(closed_write_end)
    elif stdout == "full":
        out_target.close()
    chunks = {"out": b"", "err": b""}

    def drain(stream, key, limit=None):
        parts, got = [], 0
        while limit is None or got < limit:
            block = stream.read(1 << 20 if limit is None else min(1 << 20, limit - got))
            if not block:
                break
            parts.append(block)
            got += len(block)
        if limit is not None:
            stream.close()
        chunks[key] = b"".join(parts)

    readers = []
    if stdout == "pipe":
        readers.append(threading.Thread(target=drain, args=(proc.stdout, "out", read_limit)))
    readers.append(threading.Thread(target=drain, args=(proc.stderr, "err")))
    for r in readers:
        r.start()
    if during:
        during(proc)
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
    seconds = time.monotonic() - start
    peak = 0
    status = proc.returncode
    if timer:
        with open(peak_file) as f:
            lines = f.read().splitlines()
        os.remove(peak_file)
        if lines and lines[-1].strip().isdigit():
            peak = int(lines[-1])
        # time exits with the checker's status, or reports the signal that ended it.
        for line in lines:
            m = re.match(r"Command terminated by signal (\d+)", line)
            if m:
                status = -int(m.group(1))
    return Run(status, chunks["out"], chunks["err"], seconds, peak)


def write_file(name, data):
    path = os.path.join(TMP, name)
    with open(path, "wb") as f:
        f.write(data)
    return name


def sound(r):
    """No crash and no sanitizer report."""
    assert r.status in (0, 1), "status %d; stderr %r" % (r.status, r.stderr[:2000])
    assert b"Sanitizer" not in r.stderr and b"runtime error" not in r.stderr, r.stderr[:2000]


def expect(r, stdout, status=0, stderr=b""):
    sound(r)
    assert r.status == status, "status %d, expected %d; stderr %r" % (r.status, status, r.stderr)
    assert r.stderr == stderr, "stderr %r, expected %r" % (r.stderr[:500], stderr)
    if stdout is not None:
        assert r.stdout == stdout, "stdout differs: %r ... (%d bytes), expected %r ... (%d bytes)" % (
            r.stdout[:200], len(r.stdout), stdout[:200], len(stdout))


def program_name_line(name, detail):
    return PROG + b": " + name.encode() + b": " + detail + b"\n"


def decode_failure(name, byte):
    return program_name_line(name, b"read: invalid argument (cannot decode byte sequence starting "
                             b"from %d)" % byte)


# ---- Size and depth ---------------------------------------------------------------------------

def case_gigabyte_of_white_space_through_a_pipe():
    block = b" \t\n  \r\n\x0b\x0c" * (1 << 17)  # 1 MiB
    def writer(pipe):
        pipe.write(b"main =")
        for _ in range(1024):
            pipe.write(block)
        pipe.write(b"x\n")
    r = run([], stdin_writer=writer)
    expect(r, success(b'Program (EId (Ident "x"))', b"main = x"))
    assert r.peak_kb < 64 * 1024, "peak memory %d KB: white space is being kept" % r.peak_kb
    return r


def case_quarter_gigabyte_of_comments_through_a_pipe():
    line = b"-- a line comment { - } -> ( \\ )\n"
    block = b"{- " + b"a block comment \n - } { - ->\t" * (1 << 15) + b"-}"
    def writer(pipe):
        pipe.write(b"main = x")
        for _ in range(128):
            pipe.write(block)
            pipe.write(line * (1 << 15))
        pipe.write(b"+ y")
    r = run([], stdin_writer=writer)
    expect(r, success(b'Program (EAdd (EId (Ident "x")) (EId (Ident "y")))', b"main = x + y"))
    assert r.peak_kb < 64 * 1024, "peak memory %d KB: comments are being kept" % r.peak_kb
    return r


def case_unclosed_block_comment_of_a_quarter_gigabyte():
    # The error stands at the end of the text; nothing of the comment needs to be kept.
    lines = 1 << 25
    def writer(pipe):
        pipe.write(b"main = x {-")
        chunk = b"comment\n" * (1 << 17)
        for _ in range(lines // (1 << 17)):
            pipe.write(chunk)
    r = run(["-s", "/dev/stdin"], stdin_writer=writer)
    expect(r, failure(b"syntax error at line %d, column 1 due to lexer error" % (lines + 1),
                      name="/dev/stdin"), status=1)
    assert r.peak_kb < 64 * 1024, "peak memory %d KB: the open comment is being kept" % r.peak_kb
    return r


def case_ten_million_nested_parentheses():
    n = 10_000_000
    name = write_file("parens", b"main = " + b"(" * n + b"x" + b")" * n + b"\n")
    r = run([name])
    expect(r, success(b'Program (EId (Ident "x"))', b"main = x", name))
    return r


def case_ten_million_unclosed_parentheses():
    n = 10_000_000
    name = write_file("open", b"main = " + b"(" * n + b"x + y")
    largest = Largest()
    r = largest.add(run(["-s", name]))
    expect(r, failure(b"syntax error at end of file", name=name), status=1)
    # The verbose listing of every token, streamed out.
    r = largest.add(run([name], stdout="null"))
    expect(r, None, status=1)
    return largest.run


def case_ten_million_term_sum_verbose():
    n = 10_000_000
    name = write_file("sum", b"main = x" + b" + x" * (n - 1) + b"\n")
    leaf = b'(EId (Ident "x"))'
    tf = b"Program (" + b"EAdd (" * (n - 1) + b'EId (Ident "x")' + (b") " + leaf) * (n - 1) + b")"
    r = run([name])
    expect(r, success(tf, b"main = x" + b" + x" * (n - 1), name))
    # The walk that writes both sections holds ten million right operands at once, one word
    # each: 80 MB of the peak. A word more for each would pass 400 MB.
    assert SANITIZED or r.peak_kb < 384 * 1024, (
        "peak memory %d KB: the operands put aside take two words" % r.peak_kb)
    return r


def case_million_term_application_verbose():
    n = 1_000_000
    name = write_file("app", b"main = f" + b" x" * (n - 1))
    tf = sum_text_form([ident_leaf(b"f")] + [ident_leaf(b"x")] * (n - 1), b"EApp")
    r = run([name])
    expect(r, success(tf, b"main = f" + b" x" * (n - 1), name))
    return r


def case_million_distinct_identifiers():
    n = 1_000_000
    names = [b"a%d" % i for i in range(n)]
    name = write_file("idents", b"main = " + b" + ".join(names))
    r = run([name])
    expect(r, success(sum_text_form([ident_leaf(x) for x in names]),
                      b"main = " + b" + ".join(names), name))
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


def case_million_deep_abstraction_and_application_chain():
    n = 1_000_000
    name = write_file("mixed", b"main = " + b"\\x -> f (" * n + b"x" + b")" * n)
    tf = (b"Program (" + b'EAbs (Ident "x") (EApp (EId (Ident "f")) (' * n + b'EId (Ident "x")' +
          b"))" * n + b")")
    printed = b"main = " + b"\\ x -> f (" * (n - 1) + b"\\ x -> f x" + b")" * (n - 1)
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
    r = run([name])
    expect(r, success(b'Program (EId (Ident "' + ident + b'"))', b"main = " + ident, name))
    return r


def case_ten_million_lines():
    n = 10_000_000
    name = write_file("lines", b"main = x" + b"\n" * n + b"+ y $")
    last = n + 1
    listing = [b'1:1\t"main"', b'1:6\t"="', b'1:8\t"x"', b'%d:1\t"+"' % last,
               b'%d:3\t"y"' % last, b'%d:5\t"#error"' % last]
    r = run([name])
    expect(r, failure(b"syntax error at line %d, column 5 due to lexer error" % last, listing,
                      name), status=1)
    return r


# ---- Malformed bytes --------------------------------------------------------------------------

def case_nul_and_every_control_character():
    largest = Largest()
    # C0 controls, DEL and the C1 controls (U+0080 to U+009F) between two identifiers: only the
    # six white-space characters are skipped; every other one is a lexical error.
    controls = [bytes([b]) for b in list(range(0, 32)) + [127]]
    controls += [chr(c).encode() for c in range(0x80, 0xA0)]
    for i, c in enumerate(controls):
        name = write_file("ctl%d" % i, b"main = x" + c + b"y")
        r = largest.add(run(["-s", name]))
        if c in (b"\t", b"\n", b"\x0b", b"\x0c", b"\r", b" "):
            expect(r, name.encode() + b"\n\nParse Successful!\n")
        else:
            expect(r, failure(b"syntax error at line 1, column 9 due to lexer error", name=name),
                   status=1)
    # Inside comments every one of them is skipped, NUL included.
    every = b"".join(controls)
    name = write_file("in-comments", b"main = x {- " + every + b" -} -- " +
                      every.replace(b"\n", b"") + b"\n+ y")
    r = largest.add(run([name]))
    expect(r, success(b'Program (EAdd (EId (Ident "x")) (EId (Ident "y")))', b"main = x + y",
                      name))
    # A NUL where a token may start: listed as the lexical error, nothing after it is read.
    name = write_file("nul", b"main = x\x00 + \xff")
    r = largest.add(run([name]))
    expect(r, failure(b"syntax error at line 1, column 9 due to lexer error",
                      [b'1:1\t"main"', b'1:6\t"="', b'1:8\t"x"', b'1:9\t"#error"'], name),
           status=1)
    return largest.run


CHUNK = 1 << 20  # about the size of the checker's raw reads
BAD = [(b"\xff", 255), (b"\xc0\x80", 192), (b"\xe2\x82a", 226), (b"\xed\xa0\x80", 237),
       (b"\xf4\x90\x80\x80", 244)]
GOOD = ["\u00e9".encode(), "\u20ac".encode(), "\U0001F600".encode()]


def case_invalid_utf8_at_every_position_of_a_read_chunk_boundary():
    largest = Largest()
    head = b"main = x {-"
    # In a file: each sequence starting at every offset around the end of the first raw read.
    for delta in range(-4, 13):
        pad = b"a" * (CHUNK + delta - len(head))
        for k, (seq, byte) in enumerate(BAD):
            bad = write_file("bad%d-%d" % (delta, k), head + pad + seq + b" -}")
            r = largest.add(run(["-s", bad]))
            expect(r, bad.encode() + b"\n", status=1, stderr=decode_failure(bad, byte))
        for k, seq in enumerate(GOOD):
            good = write_file("good%d-%d" % (delta, k), head + pad + seq + b" -}")
            r = largest.add(run(["-s", good]))
            expect(r, good.encode() + b"\n\nParse Successful!\n")
    # Through a pipe: the sequence cut at each of its bytes, the two parts arriving apart, so
    # that one read ends exactly there.
    def split_writer(first, second):
        def writer(pipe):
            pipe.write(first)
            pipe.flush()
            time.sleep(0.03)
            pipe.write(second)
        return writer
    for seq, byte in BAD:
        for cut in range(len(seq) + 1):
            r = largest.add(run([], stdin_writer=split_writer(head + seq[:cut], seq[cut:] + b" -}")))
            expect(r, b"", status=1, stderr=decode_failure("<stdin>", byte))
    for seq in GOOD:
        for cut in range(len(seq) + 1):
            r = largest.add(run(["-s", "/dev/stdin"],
                                stdin_writer=split_writer(head + seq[:cut], seq[cut:] + b" -}")))
            expect(r, b"/dev/stdin\n\nParse Successful!\n")
    # A sequence cut short by the end of the input.
    name = write_file("cut-at-end", head + b"\xf0\x9f\x98")
    r = largest.add(run(["-s", name]))
    expect(r, name.encode() + b"\n", status=1, stderr=decode_failure(name, 240))
    return largest.run


# ---- Inputs that change or trickle -------------------------------------------------------------

def sum_listing_line(j):
    """The listing line of the j-th token (from 0) of "main = x + x + x ..."."""
    if j < 3:
        return (b'1:1\t"main"', b'1:6\t"="', b'1:8\t"x"')[j]
    return b'1:%d\t"%s"' % (10 + 2 * (j - 3), b"+" if (j - 3) % 2 == 0 else b"x")


def check_sum_prefix_report(r, name):
    """The verbose report of what was read of a file holding "main = x + x + x ...": some
    prefix of it, perhaps followed by NUL bytes (a file truncated under a read can hand out
    zeros for the part it loses). So a success for a whole number of terms, a failure at the end
    of the file, or a lexical error where the first NUL stands. Returns the terms read."""
    sound(r)
    assert r.stderr == b"", r.stderr[:500]
    if r.status == 0:
        printed = r.stdout.rstrip(b"\n").rsplit(b"\n", 1)[-1]
        terms = printed.count(b" + x") + 1
        leaf = b'(EId (Ident "x"))'
        tf = (b"Program (" + b"EAdd (" * (terms - 1) + b'EId (Ident "x")' +
              (b") " + leaf) * (terms - 1) + b")")
        expect(r, success(tf, b"main = x" + b" + x" * (terms - 1), name))
        return terms
    head = name.encode() + b"\n" + FAILURE_HEAD + b"Tokens:\n"
    assert r.status == 1 and r.stdout.startswith(head), r.stdout[:200]
    lines = r.stdout[len(head):].split(b"\n")
    assert lines[-1] == b"", lines[-1][:200]
    message, listing = lines[-2], lines[:-2]
    if listing and listing[-1].endswith(b'\t"#error"'):
        where = listing.pop()[:-len(b'\t"#error"')]
        line, column = where.split(b":")
        assert message == b"syntax error at line %s, column %s due to lexer error" % (
            line, column), message
    else:
        assert message == b"syntax error at end of file", message
    for j, got in enumerate(listing):
        assert got == sum_listing_line(j), "token %d listed as %r" % (j, got)
    return None


def case_file_truncated_while_read():
    largest = Largest()
    data = b"main = x" + b" + x" * 2_000_000
    for delay in (0, 0.005, 0.02, 0.05):
        name = write_file("shrinks", data)
        def truncate(proc, delay=delay, name=name):
            time.sleep(delay)
            os.truncate(os.path.join(TMP, name), 11)
        r = largest.add(run([name], during=truncate))
        terms = check_sum_prefix_report(r, name)
        if os.environ.get("HOSTILE_DEBUG"):
            print("  truncated after %s s: %s terms read" % (delay, terms))
    return largest.run


def case_file_growing_while_read():
    largest = Largest()
    grown = b" + x" * 2_000_000
    # Faster than the checker reads, and slower, so that it meets the end of the file while
    # the file still grows.
    for piece, pause in ((65537, 0), (4093, 0.0005)):
        name = write_file("grows", b"main = x" + b" + x" * 250_000)
        path = os.path.join(TMP, name)
        def grow(proc, piece=piece, pause=pause, path=path):
            with open(path, "ab") as f:
                for at in range(0, len(grown), piece):
                    f.write(grown[at:at + piece])
                    f.flush()
                    if pause:
                        time.sleep(pause)
        r = largest.add(run([name], during=grow))
        terms = check_sum_prefix_report(r, name)
        if os.environ.get("HOSTILE_DEBUG"):
            print("  grown in pieces of %d: %s terms read" % (piece, terms))
    return largest.run


def case_standard_input_one_byte_at_a_time():
    # Tokens, comments and characters of several bytes all cut across reads.
    text = "main = \\ \u00e9 -> f {- slow \U0001F600 -} (\u00e9 + 123) -- \u20ac\n - x'\n".encode()
    def writer(pipe):
        for b in text:
            pipe.write(bytes([b]))
            pipe.flush()
            time.sleep(0.003)
    r = run([], stdin_writer=writer)
    expect(r, success(b'Program (EAbs (Ident "\\233") (ESub (EApp (EId (Ident "f")) (EAdd '
                      b'(EId (Ident "\\233")) (EInt 123))) (EId (Ident "x\'"))))',
                      "main = \\ \u00e9 -> f (\u00e9 + 123) - x'".encode()))
    return r


# ---- Standard output that fails ---------------------------------------------------------------

def big_inputs():
    """A file with a large success report and one with a large failure report."""
    ok = write_file("big-ok", b"main = x" + b" + x" * 1_000_000)
    bad = write_file("big-bad", b"main = ) " + b" x" * 1_000_000)
    return ok, bad


def case_big_report_to_a_full_device():
    largest = Largest()
    ok, bad = big_inputs()
    for name in (ok, bad):
        r = largest.add(run([name], stdout="full"))
        expect(r, None, status=1, stderr=PROG + FULL_DEVICE)
    return largest.run


def case_big_report_to_a_pipe_closed_before_the_start():
    largest = Largest()
    ok, bad = big_inputs()
    # The first write fails: the process ends there, quietly and with status 0.
    for args in ([ok], [bad], [ok, bad]):
        r = largest.add(run(args, stdout="closed"))
        expect(r, None, status=0)
    return largest.run


def case_big_report_to_a_pipe_closed_midway():
    largest = Largest()
    ok, bad = big_inputs()
    for args in ([ok], [bad]):
        r = largest.add(run(args, read_limit=3 << 20))
        expect(r, None, status=0)
        assert len(r.stdout) == 3 << 20, len(r.stdout)
    return largest.run


def case_standard_streams_closed():
    largest = Largest()
    name = write_file("t", b"main = x")
    # No standard output: the input file may then get its descriptor, which cannot be written.
    r = largest.add(run([name], redirect=">&-"))
    expect(r, None, status=1,
           stderr=PROG + b": <stdout>: write: failed (Bad file descriptor)\n")
    r = largest.add(run([], redirect="<&-"))
    expect(r, b"", status=1, stderr=PROG + b": <stdin>: read: failed (Bad file descriptor)\n")
    # No standard error for the message: the status still tells.
    r = largest.add(run([name], redirect=">/dev/full 2>&-"))
    expect(r, None, status=1)
    r = largest.add(run([name], redirect="2>&-"))
    expect(r, name.encode() + b"\n" + SUCCESS_HEAD + b'Program (EId (Ident "x"))\n\n'
           b"[Linearized tree]\n\nmain = x\n")
    return largest.run


def case_printed_program_cut_off():
    # The printed program waits while the text form goes out, then goes out in long blocks of
    # its own: a reader that goes away among them, or a write that fails there, ends the
    # process as anywhere else.
    n = 1_000_000
    name = write_file("printed", b"main = x" + b" + x" * (n - 1))
    whole = run([name])
    start = whole.stdout.index(b"[Linearized tree]")
    assert len(whole.stdout) - start > 3_000_000, len(whole.stdout) - start
    limit = start + 1_500_000
    largest = Largest()
    r = largest.add(run([name], read_limit=limit))
    expect(r, None, status=0)
    assert len(r.stdout) == limit, len(r.stdout)
    if SHIM:
        r = largest.add(shimmed([name], "eio-write:%d" % limit))
        expect(r, None, status=1,
               stderr=PROG + b": <stdout>: write: hardware fault (Input/output error)\n")
        assert len(r.stdout) >= limit and whole.stdout.startswith(r.stdout), len(r.stdout)
    return largest.run


# ---- Reads and writes that misbehave ----------------------------------------------------------

class Skip(Exception):
    pass


def shimmed(args, mode, **kwargs):
    return run(args, preload=SHIM, env_extra={"HOSTILE_SHIM": mode}, **kwargs)


def transfer_inputs(terms=300_000):
    """A text with a success report, as bytes and in a file, and a file with a failure
    report, each of some megabytes for the given number of terms."""
    text = b"main = x" + b" + (f y 12)" * terms + " {- \u00e9 -}\n".encode()
    bad = b"main = ) x y" + b" z" * (5 * terms)
    return text, write_file("text", text), write_file("bad", bad)


def case_interrupted_reads_and_writes():
    if not SHIM:
        raise Skip("no fault shim")
    largest = Largest()
    text, name, bad = transfer_inputs()
    expect(largest.add(shimmed([name], "eintr")), run([name]).stdout)
    expect(largest.add(shimmed([], "eintr", stdin_bytes=text)), run([], stdin_bytes=text).stdout)
    expect(largest.add(shimmed([bad], "eintr")), run([bad]).stdout, status=1)
    return largest.run


def case_reads_and_writes_of_three_bytes():
    if not SHIM:
        raise Skip("no fault shim")
    largest = Largest()
    text, name, bad = transfer_inputs(20_000)
    expect(largest.add(shimmed([name], "short")), run([name]).stdout)
    expect(largest.add(shimmed([], "short", stdin_bytes=text)), run([], stdin_bytes=text).stdout)
    expect(largest.add(shimmed([bad], "short")), run([bad]).stdout, status=1)
    missing = shimmed(["missing"], "short")
    expect(largest.add(missing), b"missing\n", status=1, stderr=program_name_line(
        "missing", b"openFile: does not exist (No such file or directory)"))
    return largest.run


def case_read_fails_midway():
    if not SHIM:
        raise Skip("no fault shim")
    largest = Largest()
    text, name, bad = transfer_inputs()
    io_error = b"read: hardware fault (Input/output error)"
    # During the parse: nothing of the report is written.
    r = largest.add(shimmed([name], "eio-read:1500000"))
    expect(r, name.encode() + b"\n", status=1, stderr=program_name_line(name, io_error))
    r = largest.add(shimmed([], "eio-read:1500000", stdin_bytes=text))
    expect(r, b"", status=1, stderr=program_name_line("<stdin>", io_error))
    # During the listing of a failure: the lines so far stand, the message never comes.
    whole = run([bad]).stdout
    r = largest.add(shimmed([bad], "eio-read:1500000"))
    expect(r, None, status=1, stderr=program_name_line(bad, io_error))
    assert whole.startswith(r.stdout) and b"Tokens:\n" in r.stdout, r.stdout[-200:]
    assert b"syntax error" not in r.stdout, r.stdout[-200:]
    return largest.run


def case_write_fails_midway():
    if not SHIM:
        raise Skip("no fault shim")
    largest = Largest()
    text, name, bad = transfer_inputs()
    for args, status in (([name], 0), ([bad], 1)):
        whole = run(args)
        assert whole.status == status and len(whole.stdout) > 3_000_000, len(whole.stdout)
        r = largest.add(shimmed(args, "eio-write:2000000"))
        expect(r, None, status=1,
               stderr=PROG + b": <stdout>: write: hardware fault (Input/output error)\n")
        assert len(r.stdout) >= 2_000_000 and whole.stdout.startswith(r.stdout), len(r.stdout)
    return largest.run


def main():
    global GC, PROG, SANITIZED, SHIM, TMP
    GC = os.path.abspath(sys.argv[1])
    PROG = os.path.basename(GC).encode()
    rest = sys.argv[2:]
    if rest and rest[0] == "--sanitized":
        SANITIZED = True
        rest = rest[1:]
    if rest and rest[0].endswith(".so"):
        SHIM = os.path.abspath(rest[0])
        rest = rest[1:]
    cases = [(n[5:], f) for n, f in globals().items() if n.startswith("case_")]
    passed = failed = skipped = 0
    with tempfile.TemporaryDirectory() as tmp:
        TMP = tmp
        for name, fn in cases:
            if rest and name not in rest:
                continue
            start = time.monotonic()
            try:
                r = fn()
                passed += 1
                print("PASS %-56s %7.2f s  (largest run %6.2f s, %7.1f MB)" % (
                    name, time.monotonic() - start, r.seconds, r.peak_kb / 1024))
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
