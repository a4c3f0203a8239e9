#!/usr/bin/env python3
"""The pathological-time benchmark's other engines, and its tables.

  patho.py re      [--limit S] [--min-time S] [TSV]     Python's re
  patho.py rg      [--limit S] [--min-time S] [--rg RG] [TSV]
  patho.py filter  [--limit S] [--min-time S] --trovex TROVEX [--sizes ...]
  patho.py lines   [--limit S] --trovex TROVEX [--sizes ...]
  patho.py table   --patterns TSV [--limit S] ENGINE=RECORDS ...
  patho.py plot    --patterns TSV --out SVG ENGINE=RECORDS ...
  patho.py profile --patho PATHO [--size SIZE] [--jobs N] [--row NAME ...] [TSV]

The engines print the records of patho.cpp; `table` turns the records of
every engine into markdown, and `plot` into a log-log picture. `lines` times
whole trovex runs over one long line, with their peak memory, and prints its
own table. `profile` counts each row's search at one size under callgrind
(`patho --once`) and prints where its instructions go. A benchmark, not a
test: no figure is checked.
"""
import argparse
import concurrent.futures
import glob
import html
import math
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# none: the engine has no pattern for the row; error: its pattern did not compile.
STATUSES = ("ok", "limit", "skipped", "nomatch", "wrong", "failed", "none", "error", "cap")

# One line of n x's: each search runs `x.*y` to the line's end before `x`
# matches, so a matcher that forgets what failed does n searches of n bytes.
FILTER_PATTERN = "x.*y|x"
FILTER_MASK = r"[\0]"
FILTER_SIZES = "16K 64K 256K 1M"


def bytes_of(size):
    m = re.fullmatch(r"(\d+)([KM]?)", size)
    if not m or int(m.group(1)) == 0:
        return -1
    return int(m.group(1)) * {"": 1, "K": 1024, "M": 1024 * 1024}[m.group(2)]


def read_rows(path):
    rows = []
    with open(path, encoding="latin-1") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            cols = line.split("\t")
            if not (len(cols) == 8 or (len(cols) == 9 and cols[8] in ("one", "each"))):
                sys.exit(f"patho.py: a row needs 8 columns, and a ninth of one or each: {line}")
            name, pattern, perl, rg, re2, unit, tail, sizes = cols[:8]
            rows.append(dict(name=name, pattern=pattern, perl=perl, rg=rg, re2=re2, unit=unit, tail=tail,
                             sizes=sizes.split(), each=len(cols) == 9 and cols[8] == "each"))
    return rows


def texts(row):
    for size in row["sizes"]:
        n = bytes_of(size)
        if n < 0 or n % len(row["unit"]) != 0:
            sys.exit(f"patho.py: ERROR: row '{row['name']}': size {size} is no whole number of units")
        yield n, row["unit"] * (n // len(row["unit"])) + row["tail"]


def record(name, run_bytes, text_bytes, status, seconds=0.0, start=-1, end=-1):
    print(f"{name}\t{run_bytes}\t{text_bytes}\t{status}\t{seconds:.6g}\t{start}\t{end}", flush=True)


def broken(engine, name, length):
    print(f"patho.py {engine}: ERROR: row '{name}' is broken: no match in its text of {length} bytes",
          file=sys.stderr)


# ---- Python's re -----------------------------------------------------------

def search_re(regex, text, each):
    """One search, or (each) every match in turn: the last match, or None."""
    if not each:
        return regex.search(text)
    m = None
    for m in regex.finditer(text):
        pass
    return m


def time_in_child(out, regex, text, args, each):
    # The interpreter leaves SIGALRM at its default action, which ends the
    # process even inside the C matcher.
    signal.setitimer(signal.ITIMER_REAL, args.limit)
    start = time.perf_counter()
    m = search_re(regex, text, each)
    signal.setitimer(signal.ITIMER_REAL, 0)
    runs, spent = 1, time.perf_counter() - start
    if m is None:
        os.write(out, b"nomatch 0 -1 -1")
    else:
        while spent < args.min_time:
            search_re(regex, text, each)
            runs += 1
            spent = time.perf_counter() - start
        os.write(out, f"ok {spent / runs:.6g} {m.start()} {m.end()}".encode())
    os._exit(0)


def time_search_re(regex, text, args, each):
    rfd, wfd = os.pipe()
    sys.stdout.flush()
    pid = os.fork()
    if pid == 0:
        os.close(rfd)
        time_in_child(wfd, regex, text, args, each)
    os.close(wfd)
    with os.fdopen(rfd, "rb") as f:
        got = f.read().decode()
    _, w = os.waitpid(pid, 0)
    if got and os.WIFEXITED(w) and os.WEXITSTATUS(w) == 0:
        status, seconds, start, end = got.split()
        return status, float(seconds), int(start), int(end)
    alarmed = os.WIFSIGNALED(w) and os.WTERMSIG(w) == signal.SIGALRM
    return ("limit" if alarmed else "failed"), 0.0, -1, -1


def run_re(args):
    bad = 0
    for row in read_rows(args.table):
        try:
            regex = re.compile(row["perl"].encode("latin-1"))
        except re.error as e:
            print(f"patho.py re: ERROR: row '{row['name']}': {e}", file=sys.stderr)
            regex = None
        stopped = False
        for n, text in texts(row):
            if regex is None:
                record(row["name"], n, len(text), "error")
                continue
            if stopped:
                record(row["name"], n, len(text), "skipped")
                continue
            status, seconds, start, end = time_search_re(regex, text.encode("latin-1"), args, row["each"])
            stopped = status != "ok"
            if status == "nomatch":
                broken("re", row["name"], len(text))
                bad += 1
            record(row["name"], n, len(text), status, seconds, start, end)
    return 1 if bad else 0


# ---- whole processes: ripgrep and the filter --------------------------------

def time_runs(cmd, args, stdin_path=None, capture=False):
    """Seconds per run of cmd, runs repeated up to min_time; each run may take
    up to the limit. Returns (status, seconds, output of the first run)."""
    runs, spent, first = 0, 0.0, None
    while runs == 0 or spent < args.min_time:
        stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
        try:
            t0 = time.perf_counter()
            p = subprocess.run(cmd, stdin=stdin, stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                               stderr=subprocess.PIPE, timeout=args.limit)
            spent += time.perf_counter() - t0
        except subprocess.TimeoutExpired:
            return "limit", 0.0, None
        finally:
            if stdin_path:
                stdin.close()
        if p.returncode not in (0, 1):
            sys.stderr.write(f"patho.py: {' '.join(cmd[:2])}... exited {p.returncode}: "
                             f"{p.stderr.decode(errors='replace')[:300]}\n")
            return "failed", 0.0, None
        if first is None:
            first = (p.returncode, p.stdout)
        runs += 1
    return "ok", spent / runs, first


def run_rg(args):
    rg = shutil.which(args.rg)
    if rg is None:
        print(f"patho.py rg: {args.rg} is not installed", file=sys.stderr)
        return 3
    bad = 0
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "line.txt")
        for row in read_rows(args.table):
            stopped = False
            for n, text in texts(row):
                if row["rg"] == "-":
                    record(row["name"], n, len(text), "none")
                    continue
                if stopped:
                    record(row["name"], n, len(text), "skipped")
                    continue
                with open(path, "wb") as f:
                    f.write(text.encode("latin-1") + b"\n")
                # The offset of each match, without its text: the start is
                # compared with the other engines'.
                cmd = [rg, "--no-config", "--only-matching", "--byte-offset", "--replace", "",
                       "--no-line-number", "--no-filename", "--color", "never",
                       "--regex-size-limit", "1G", "--dfa-size-limit", "1G", "-e", row["rg"], path]
                status, seconds, first = time_runs(cmd, args, capture=True)
                start = -1
                if status == "ok":
                    rc, out = first
                    if rc != 0 or not out:
                        status = "nomatch"
                    else:
                        # A row of every match is compared at its last one.
                        found = out.split(b"\n")[-2 if row["each"] else 0]
                        start = int(found.split(b":", 1)[0])
                stopped = status != "ok"
                if status == "nomatch":
                    broken("rg", row["name"], len(text))
                    bad += 1
                record(row["name"], n, len(text), status, seconds, start, -1)
    return 1 if bad else 0


def filter_commands(args):
    """The one filter job, in each tool that is here: every match of the
    pattern replaced by itself in brackets."""
    tools = [("trovex", [args.trovex, FILTER_PATTERN, FILTER_MASK])]
    if shutil.which("perl"):
        tools.append(("perl", ["perl", "-pe", "s/x.*y|x/[$&]/g"]))
    tools.append(("Python", [sys.executable, "-c",
                             'import re, sys; r = re.compile(rb"x.*y|x"); '
                             'sys.stdout.buffer.writelines(r.sub(rb"[\\g<0>]", line) for line in sys.stdin.buffer)']))
    if shutil.which(args.rg):
        tools.append(("ripgrep", [shutil.which(args.rg), "--no-config", "--passthru", "--no-line-number",
                                  "--color", "never", "--replace", "[$0]", "-e", FILTER_PATTERN, "-"]))
    return tools


def run_filter(args):
    if not os.access(args.trovex, os.X_OK):
        sys.exit(f"patho.py filter: no trovex at {args.trovex}")
    bad = 0
    sizes = args.sizes.split()
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "line.txt")
        for tool, cmd in filter_commands(args):
            name = tool
            shown = [os.path.basename(cmd[0])] + cmd[1:]
            print(f"# command\t{tool}\t{shlex.join(shown)}", flush=True)
            stopped = False
            for size in sizes:
                n = bytes_of(size)
                if stopped:
                    record(name, n, n + 1, "skipped")
                    continue
                with open(path, "wb") as f:
                    f.write(b"x" * n + b"\n")
                status, seconds, _ = time_runs(cmd, args, stdin_path=path)
                if status == "ok":
                    # Checked after the timing, which bounds this run's time.
                    with open(path, "rb") as stdin:
                        try:
                            out = subprocess.run(cmd, stdin=stdin, stdout=subprocess.PIPE,
                                                 stderr=subprocess.DEVNULL, timeout=args.limit * 2).stdout
                        except subprocess.TimeoutExpired:
                            out = b""
                    if out != b"[x]" * n + b"\n":
                        print(f"patho.py filter: ERROR: {tool} wrote {len(out)} bytes, not {3 * n + 1} "
                              f"of [x]", file=sys.stderr)
                        status = "wrong"
                        bad += 1
                stopped = status != "ok"
                record(name, n, n + 1, status, seconds)
    return 1 if bad else 0


# ---- one long line through trovex, with its peak memory ----------------------

# (pattern, ripgrep's pattern or None, unit, tail, what the unit and the
# tail become under FILTER_MASK): one line of the unit repeated to each size,
# then the tail. The first holds no match, so that the whole line is one
# failed search; the second is the text of bench/patho's row of the same
# pattern, grown into one line, its match at the end; the filter row has a
# match at every byte; the back-reference row is outside ripgrep's syntax.
# ripgrep runs as `rg --passthru -r '[$0]'`, so that both write the line.
LINE_ROWS = [
    (".*.*=.*=", ".*.*=.*=", "x", "=y", "x", "=y"),
    ("(a|aa)*bc", "(a|aa)*bc", "a", "bxbc", "a", "bx[bc]"),
    (FILTER_PATTERN, FILTER_PATTERN, "x", "", "[x]", ""),
    (r"(a)[a-z]*[a-z]*[a-z]*[0-9]x\1", None, "a", "1y1x", "a", "1y1x"),
]
LINE_SIZES = "1M 4M 16M 64M"
GNU_TIME = "/usr/bin/time"


def time_line(cmd, line_path, out_path, report_path, no_match_status=0):
    """One run under GNU time: (status, seconds, peak resident bytes). The run
    is ended by timeout(1) inside time, so that its peak is still reported.
    no_match_status: what the command exits with when nothing matched
    (ripgrep's 1), a success too."""
    with open(line_path, "rb") as stdin, open(out_path, "wb") as stdout:
        t0 = time.perf_counter()
        p = subprocess.run(cmd, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE)
        seconds = time.perf_counter() - t0
    with open(report_path, encoding="latin-1") as f:
        peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read())
    status = {0: "ok", no_match_status: "ok", 124: "limit"}.get(p.returncode, "failed")
    if status == "failed":
        sys.stderr.write(f"patho.py lines: {shlex.join(cmd)} exited {p.returncode}: "
                         f"{p.stderr.decode(errors='replace')[:300]}\n")
    return status, seconds, int(peak.group(1)) * 1024 if peak else -1


def run_lines(args):
    if not os.access(args.trovex, os.X_OK):
        sys.exit(f"patho.py lines: no trovex at {args.trovex}")
    if not os.access(GNU_TIME, os.X_OK):
        sys.exit(f"patho.py lines: no {GNU_TIME} (Debian's package time)")
    rg = shutil.which(args.rg) if args.rg else None
    sizes = [bytes_of(size) for size in args.sizes.split()]
    out = ["#### One long line through trovex: time and peak memory", "",
           f"One run per size: `{GNU_TIME} -v timeout {args.limit:g} trovex PATTERN '{FILTER_MASK}' "
           "< line > file`, the output checked after it; the time is the run's wall clock, the memory "
           "its maximum resident set size (MB = 10^6 bytes). ripgrep the same, right after it, on the same "
           "file: `rg --passthru -r '[$0]' PATTERN`, its output checked against trovex's"
           + ("" if rg else f" (not run: {args.rg} is not installed)")
           + ". The exponent: from the largest size that ran to the largest that ran at most a sixteenth of it.",
           "",
           "| pattern | line | run | " + " | ".join(size_label(n) for n in sizes) + " | exponent |",
           "|---|---|---|" + "---:|" * len(sizes) + "---:|"]
    bad = 0
    with tempfile.TemporaryDirectory() as tmp:
        line_path, out_path, report_path = (os.path.join(tmp, f) for f in ("line", "out", "time"))
        for pattern, rg_pattern, unit, tail, unit_out, tail_out in LINE_ROWS:
            engines = [("trovex", [args.trovex, pattern, FILTER_MASK])]
            if rg and rg_pattern:
                engines.append(("ripgrep", [rg, "--passthru", "--no-line-number", "--color", "never", "-r", "[$0]",
                                            "-e", rg_pattern]))
            recs = {name: {} for name, _ in engines}
            cells = {name: [] for name, _ in engines}
            ratios, stopped, given_up = [], False, set()
            for n in sizes:
                if stopped:
                    for name, _ in engines:
                        cells[name].append("–")
                    ratios.append("–")
                    continue
                times = n // len(unit)
                with open(line_path, "wb") as f:
                    f.write((unit * times + tail + "\n").encode("latin-1"))
                want = (unit_out * times + tail_out + "\n").encode("latin-1")
                took = {}
                for name, cmd in engines:
                    if name in given_up:
                        cells[name].append("–")
                        continue
                    timed = [GNU_TIME, "-v", "-o", report_path, "timeout", f"{args.limit:g}"] + cmd
                    status, seconds, peak = time_line(timed, line_path, out_path, report_path,
                                                      1 if name == "ripgrep" else 0)
                    if status == "ok":
                        with open(out_path, "rb") as f:
                            if f.read() != want:
                                print(f"patho.py lines: ERROR: {name} {pattern} on {n} bytes: wrong output",
                                      file=sys.stderr)
                                status = "wrong"
                                bad += 1
                    recs[name][n] = dict(text=n + len(tail), status=status, seconds=seconds)
                    if status != "ok":
                        given_up.add(name)
                    if name == "trovex":
                        stopped = status != "ok"
                    if status == "ok":
                        took[name] = seconds
                    mb = f"{peak / 1e6:.0f} MB"
                    cells[name].append({"ok": f"{duration(seconds)}, {mb}",
                                        "limit": f"over {args.limit:g} s, {mb} by then"}
                                       .get(status, f"**{status.upper()}**"))
                    print(f"patho.py lines: {name} {pattern} at {size_label(n)}: {cells[name][-1]}",
                          file=sys.stderr, flush=True)
                ratios.append(f"{took['trovex'] / took['ripgrep']:.2f}" if len(took) == 2 and took["ripgrep"] > 0
                              else "–")
            line = f"n × `{unit}`" + (f", then `{tail}`" if tail else "")
            shown = pattern.replace("|", "\\|")
            for name, _ in engines:
                out.append(f"| `{shown}` | {line} | {name} | " + " | ".join(cells[name])
                           + f" | {growth_cell(wide_growth(recs[name], sizes, least=0))} |")
            if len(engines) == 2:
                out.append(f"| `{shown}` | {line} | trovex/ripgrep | " + " | ".join(ratios) + " | |")
    print("\n".join(out), flush=True)
    return 1 if bad else 0


# ---- tables ------------------------------------------------------------------

def read_records(path):
    """The records by row name and run bytes, and the commands that a
    filter run's records name."""
    recs, commands = {}, {}
    with open(path, encoding="latin-1") as f:
        for line in f:
            cols = line.rstrip("\n").split("\t")
            if len(cols) == 3 and cols[0] == "# command":
                commands[cols[1]] = cols[2]
                continue
            if len(cols) != 7 or cols[3] not in STATUSES:
                continue
            name, run_bytes, text_bytes, status, seconds, start, end = cols
            recs.setdefault(name, {})[int(run_bytes)] = dict(
                text=int(text_bytes), status=status, seconds=float(seconds), start=int(start), end=int(end))
    return recs, commands


def size_label(n):
    if n % (1024 * 1024) == 0:
        return f"{n // (1024 * 1024)}M"
    if n % 1024 == 0:
        return f"{n // 1024}K"
    return str(n)


def duration(s):
    if s < 1e-3:
        return f"{s * 1e6:.3g} µs"
    if s < 1:
        return f"{s * 1e3:.3g} ms"
    return f"{s:.3g} s"


def has_backref(pattern):
    """Whether a pattern of the library's syntax refers to a capture: a
    backslash and a digit 1-9 outside a set (a set takes no escapes, and a
    ']' first in it is a member)."""
    i = 0
    while i < len(pattern):
        c = pattern[i]
        if c == "[":
            j = i + 1
            j += pattern.startswith("^", j)
            j += pattern.startswith("]", j)
            close = pattern.find("]", j)
            i = len(pattern) if close < 0 else close + 1
            continue
        if c == "\\" and i + 1 < len(pattern):
            if pattern[i + 1] in "123456789":
                return True
            i += 1
        i += 1
    return False


def exponent(a, b):
    return math.log(b["seconds"] / a["seconds"]) / math.log(b["text"] / a["text"])


def timed(rec):
    return rec is not None and rec["status"] == "ok" and rec["seconds"] > 0


def growth(recs, sizes):
    """The exponent from the smallest to the largest size timed, and each
    step's between neighbouring sizes both timed."""
    ran = [recs[n] for n in sizes if timed(recs.get(n))]
    if len(ran) < 2:
        return None, []
    return exponent(ran[0], ran[-1]), [exponent(a, b) for a, b in zip(ran, ran[1:])]


def wide_growth(recs, sizes, least=64 * 1024):
    """The exponent over a wide span, with its two sizes: from the largest size
    timed, if it is at least `least`, to the largest timed at most a
    sixteenth of it (over one 4x step noise moves it by tenths)."""
    ran = [n for n in sizes if timed(recs.get(n))]
    if not ran or ran[-1] < least:
        return None
    below = [n for n in ran if 16 * n <= ran[-1]]
    return (exponent(recs[below[-1]], recs[ran[-1]]), below[-1], ran[-1]) if below else None


def growth_cell(g):
    return "–" if g is None else f"{g[0]:.2f} ({size_label(g[1])}→{size_label(g[2])})"


def ratio_cell(recs, other):
    """recs' time over other's at the largest size both timed."""
    both = [n for n in recs if timed(recs[n]) and timed(other.get(n))]
    if not both:
        return "–"
    n = max(both)
    return f"{recs[n]['seconds'] / other[n]['seconds']:.3g} at {size_label(n)}"


def cell(rec, limit):
    if rec is None:
        return ""
    return {"ok": lambda: duration(rec["seconds"]), "limit": lambda: f"> {limit:g} s",
            "skipped": lambda: f"> {limit:g} s", "nomatch": lambda: "**NO MATCH**",
            "wrong": lambda: "**WRONG OUTPUT**", "failed": lambda: "**FAILED**", "none": lambda: "–",
            "error": lambda: "**ERROR**", "cap": lambda: "cap ‡"}[rec["status"]]()


def largest_timed(recs, sizes):
    ran = [n for n in sizes if timed(recs.get(n))]
    return size_label(ran[-1]) if ran else None


def engine_table(title, names, recs, limit, backrefs, no_pattern_note, first="row"):
    grid = sorted({n for name in names for n in recs.get(name, {})})
    out = [f"#### {title}", "",
           f"| {first} | " + " | ".join(size_label(n) for n in grid)
           + " | smallest→largest | two largest ≥ 16× apart | step by step |",
           "|---|" + "---:|" * len(grid) + "---:|---:|---|"]
    for name in names:
        r = recs.get(name, {})
        mark = " †" if name in backrefs else ""
        if r and all(x["status"] == "none" for x in r.values()):
            out.append(f"| {name}{mark} | " + " | ".join("–" if n in r else "" for n in grid)
                       + f" | {no_pattern_note} | | |")
            continue
        whole, steps = growth(r, grid)
        out.append(f"| {name}{mark} | " + " | ".join(cell(r.get(n), limit) for n in grid) + " | "
                   + (f"{whole:.2f}" if whole is not None else "–") + " | "
                   + growth_cell(wide_growth(r, grid)) + " | "
                   + " ".join(f"{s:.2f}" for s in steps) + " |")
    return out


def shown_pattern(pattern, most=60):
    """A pattern for a table cell: '|' escaped, a long one cut short."""
    if len(pattern) > most:
        pattern = pattern[:most - 3] + "..."
    return pattern.replace("|", "\\|")


def summary_table(rows, engines, limit, backrefs):
    varnek, re2 = dict(engines).get("VARNEK", {}), dict(engines).get("RE2", {})
    out = ["| row | pattern | " + " | ".join(e for e, _ in engines)
           + " | VARNEK, two largest ≥ 16× apart | VARNEK/RE2 |",
           "|---|---|" + "---|" * len(engines) + "---:|---:|"]
    for row in rows:
        name = row["name"]
        cells = []
        for _, recs in engines:
            r = recs.get(name, {})
            sizes = sorted(r)
            if not r or all(x["status"] == "none" for x in r.values()):
                cells.append("–")
                continue
            whole, _ = growth(r, sizes)
            top = largest_timed(r, sizes)
            bad = [x["status"] for x in r.values() if x["status"] in ("nomatch", "failed", "error")]
            if bad:
                cells.append(f"**{bad[0].upper()}**")
            elif top is None:
                cells.append(f"> {limit:g} s at {size_label(sizes[0])}")
            elif whole is None:
                cells.append(f"{top} only, then > {limit:g} s")
            else:
                last = r[sizes[-1]]["status"]
                capped = any(x["status"] == "cap" for x in r.values())
                more = ", then cap ‡" if capped else f", then > {limit:g} s" if last != "ok" else ""
                cells.append((f"{whole:.2f}" if whole is not None else "–") + f" to {top}{more}")
        pattern = shown_pattern(row["pattern"])
        mark = " †" if name in backrefs else ""
        v = varnek.get(name, {})
        cells += [growth_cell(wide_growth(v, sorted(v))), ratio_cell(v, re2.get(name, {}))]
        out.append(f"| {name}{mark} | `{pattern}` | " + " | ".join(cells) + " |")
    return out


def disagreements(rows, engines):
    notes = []
    for row in rows:
        name = row["name"]
        sizes = sorted({n for _, recs in engines for n in recs.get(name, {})})
        for n in sizes:
            seen = []
            for engine, recs in engines:
                rec = recs.get(name, {}).get(n)
                if rec and rec["status"] == "nomatch":
                    notes.append(f"- {name}, {size_label(n)}: **{engine} found no match: a broken row**")
                if rec and rec["status"] == "ok":
                    seen.append((engine, rec["start"], rec["end"]))
            starts = {s for _, s, _ in seen}
            ends = {e for _, _, e in seen if e >= 0}
            if len(starts) > 1 or len(ends) > 1:
                notes.append(f"- {name}, {size_label(n)}: " + ", ".join(
                    f"{e} [{s}, {'?' if t < 0 else t})" for e, s, t in seen))
    return notes


def load(records):
    """ENGINE=RECORDS arguments: each engine's records, and the filter runs'."""
    engines, filters = [], []
    for record in records:
        engine, _, path = record.partition("=")
        recs, commands = read_records(path)
        if engine == "filter":
            filters.append((recs, commands))
        else:
            engines.append((engine, recs))
    return engines, filters


SHAPE_SUFFIX = ", its group for the reference"


def beside_shapes(rows, engines):
    """Each back-reference row's time at 1M beside its row of the same shape
    without the reference (named after it), in VARNEK's records."""
    recs = dict(engines).get("VARNEK")
    by_name = {r["name"]: r for r in rows}
    pairs = [(r, by_name[r["name"] + SHAPE_SUFFIX]) for r in rows
             if has_backref(r["pattern"]) and r["name"] + SHAPE_SUFFIX in by_name]
    if recs is None or not pairs:
        return []
    size = bytes_of("1M")
    out = ["#### Back-references beside the same shape without them", "",
           "VARNEK's time at 1M of each row with a back-reference, its growth over a wide span, and the "
           "same of its row of the same shape on the same text, the reference replaced by its group's own "
           "pattern.", "",
           "| row | pattern | at 1M | growth | without the reference | at 1M | growth | ratio |",
           "|---|---|---:|---:|---|---:|---:|---:|"]
    for ref, shape in pairs:
        a, b = recs.get(ref["name"], {}), recs.get(shape["name"], {})
        sizes = [bytes_of(x) for x in ref["sizes"]]
        ratio = (f"{a[size]['seconds'] / b[size]['seconds']:.3g}" if timed(a.get(size)) and timed(b.get(size))
                 else "–")
        out.append(f"| {ref['name']} | `{shown_pattern(ref['pattern'], 40)}` | {cell(a.get(size), 0)} | "
                   f"{growth_cell(wide_growth(a, sizes))} | `{shown_pattern(shape['pattern'], 40)}` | "
                   f"{cell(b.get(size), 0)} | {growth_cell(wide_growth(b, sizes))} | {ratio} |")
    out.append("")
    return out


def run_table(args):
    rows = read_rows(args.patterns)
    names = [r["name"] for r in rows]
    backrefs = {r["name"] for r in rows if has_backref(r["pattern"])}
    engines, filters = load(args.records)
    lines = ["#### Growth exponent per engine", "",
             "The exponent of the time of one search against the text's length, from the smallest size "
             "to the largest that ran within the limit (1 is linear, 2 quadratic), and that largest size "
             "in bytes of the repeated run. VARNEK's exponent over a wide span: from the largest "
             "size timed, at least 64K, to the largest timed at most a sixteenth of it (the two sizes in "
             "brackets). VARNEK/RE2: the ratio of their times at the largest size both timed.", ""]
    lines += summary_table(rows, engines, args.limit, backrefs)
    lines.append("")
    if backrefs:
        lines.append("† back-references: `pat_linear` says 0, outside the linear-time guarantee; no RE2 entry.")
    each = [r["name"] for r in rows if r["each"]]
    if each:
        lines.append("Every match, each search from the last match's end (VARNEK through `pat_search`, perl by "
                     "`m//g`, Python by `finditer`, RE2 by `RE2::Match` from an offset): the time is the whole "
                     "loop's, the match the last one; rows: " + ", ".join(each) + ".")
    if any(x["status"] == "cap" for _, recs in engines for r in recs.values() for x in r.values()):
        lines.append("‡ perl stops a repeated group at its recursion limit (65534 iterations) with a warning: "
                     "past it the search is another one, so the row is not grown further.")
    lines.append("")
    for engine, recs in engines:
        lines += engine_table(f"{engine}: time per search, by bytes of the repeated run", names, recs,
                              args.limit, backrefs, "no pattern in its syntax")
        lines.append("")
    for recs, commands in filters:
        lines += engine_table(f"Whole filter runs: `{FILTER_PATTERN}` → `{FILTER_MASK}` on one line of "
                              f"n `x`, time per run, by n", list(recs), recs, args.limit, set(), "", "tool")
        lines += ["", "Each run: `COMMAND < line > /dev/null`, its output checked once after the timing:", ""]
        lines += [f"- {tool}: `{command}`" for tool, command in commands.items()]
        lines.append("")
    lines += beside_shapes(rows, engines)
    notes = disagreements(rows, engines)
    lines.append("#### Matches")
    lines.append("")
    if notes:
        lines.append("Every size of a row should match, and at the same place in every engine; not so here "
                     "(engine [start, end)):")
        lines += notes
    else:
        lines.append("Every engine that timed a size found the same match there (ripgrep: the same start).")
    print("\n".join(lines))
    return 0


# ---- the picture -------------------------------------------------------------

COLOURS = {"VARNEK": "#d62728", "perl": "#1f77b4", "Python": "#2ca02c", "RE2": "#9467bd", "ripgrep": "#8c564b"}


def curve(recs):
    """(text bytes, seconds) of each size timed, and the text bytes of each
    size that went over the limit."""
    ordered = [recs[n] for n in sorted(recs)]
    return ([(r["text"], r["seconds"]) for r in ordered if timed(r)],
            [r["text"] for r in ordered if r["status"] == "limit"])


def run_plot(args):
    """One log-log panel per row, time per search against the text's length,
    every panel on the same axes so that rows compare at a glance; a cross
    where an engine went over the limit."""
    rows = read_rows(args.patterns)
    engines, _ = load(args.records)
    curves = {(row["name"], engine): curve(recs.get(row["name"], {})) for row in rows for engine, recs in engines}
    xs = [x for ok, over in curves.values() for x in [x for x, _ in ok] + over]
    ys = [y for ok, _ in curves.values() for _, y in ok] + [args.limit]
    x0, x1 = math.log10(min(xs)), math.log10(max(xs))
    y0, y1 = math.floor(math.log10(min(ys))), math.ceil(math.log10(max(ys)))
    cols, w, h = 4, 290, 190                   # panels a line, and each panel's size
    left, top, pw, ph = 46, 20, w - 54, h - 42  # where a panel's frame sits in it
    legend = 30
    width, height = cols * w, legend + math.ceil(len(rows) / cols) * h
    svg = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="10">', f'<rect width="{width}" height="{height}" fill="white"/>']
    for i, (engine, _) in enumerate(engines):
        svg.append(f'<rect x="{10 + 90 * i}" y="10" width="14" height="4" fill="{COLOURS.get(engine, "black")}"/>'
                   f'<text x="{28 + 90 * i}" y="16">{html.escape(engine)}</text>')
    svg.append(f'<text x="{10 + 90 * len(engines)}" y="16">time per search against bytes of text, log-log; '
               f'× where it took over {args.limit:g} s</text>')
    for i, row in enumerate(rows):
        fx, fy = (i % cols) * w + left, legend + (i // cols) * h + top  # the frame's corner

        def px(x):
            return fx + (math.log10(x) - x0) / (x1 - x0) * pw

        def py(y):
            return fy + (y1 - math.log10(y)) / (y1 - y0) * ph

        svg.append(f'<text x="{fx}" y="{fy - 7}" font-weight="bold">{html.escape(row["name"])}</text>')
        svg.append(f'<rect x="{fx}" y="{fy}" width="{pw}" height="{ph}" fill="none" stroke="#999"/>')
        for e in range(y0, y1 + 1):
            y = py(10.0 ** e)
            svg.append(f'<line x1="{fx}" x2="{fx + pw}" y1="{y:.1f}" y2="{y:.1f}" stroke="#eee"/>')
            if e % 3 == 0:
                svg.append(f'<text x="{fx - 3}" y="{y + 3:.1f}" text-anchor="end">{duration(10.0 ** e)}</text>')
        n = 16
        while n <= 10 ** x1:
            x = px(n)
            svg.append(f'<line x1="{x:.1f}" x2="{x:.1f}" y1="{fy}" y2="{fy + ph}" stroke="#eee"/>'
                       f'<text x="{x:.1f}" y="{fy + ph + 12}" text-anchor="middle">{size_label(n)}</text>')
            n *= 16
        for k, (engine, _) in enumerate(engines):
            ok, over = curves[row["name"], engine]
            colour = COLOURS.get(engine, "black")
            points = [(px(x), py(y)) for x, y in ok]
            line = " ".join(f"{x:.1f},{y:.1f}" for x, y in points)
            svg.append(f'<polyline points="{line}" fill="none" stroke="{colour}" stroke-width="1.5"/>')
            svg += [f'<circle cx="{x:.1f}" cy="{y:.1f}" r="1.8" fill="{colour}"/>' for x, y in points]
            # Each engine's cross a little higher, so that none hides another's.
            svg += [f'<text x="{px(x):.1f}" y="{py(args.limit) + 4 - 5 * k:.1f}" fill="{colour}" '
                    f'text-anchor="middle" font-size="12">×</text>' for x in over]
    svg.append("</svg>")
    with open(args.out, "w", encoding="utf-8") as f:
        f.write("\n".join(svg) + "\n")
    return 0


# ---- where one search's instructions go ----------------------------------------

# The parts of a search, by the source file of the function that spent the
# instructions (its own cost, not what it called): the flat program's and the
# walk's trials before the series first spends its credit are one part, told
# apart by a dump of callgrind's counters where the series takes the start
# filter, and again where it takes the memo.
PROFILE_PARTS = (("automaton", ("starts.cpp",)),
                 ("memo", ("memo.cpp", "bitmap.cpp", "bitmap.h", "summaries.cpp", "summaries.h", "open_table.h",
                           "blocks.cpp")),
                 ("walk", ("walk.cpp",)),
                 ("driver", ("search.cpp", "program.cpp", "program_run.h", "scan.cpp", "scan_blocks.h",
                             "scan_prefix.h", "scan_tuples.h", "scan_ranges.h", "line_starts.cpp", "replace_all.cpp")))


def callgrind_self(paths):
    """Each function's own Ir over callgrind's dumps, in order: a list, one
    dict per dump, of (function's file, function) -> Ir."""
    dumps = []
    files, fns = {}, {}

    def name(table, value):
        m = re.match(r"\((\d+)\)(?: (.*))?$", value)
        if not m:
            return value
        if m.group(2) is not None:
            table[m.group(1)] = m.group(2)
        return table.get(m.group(1), "?")

    for path in paths:
        costs, fl, fn, skip = {}, "?", "?", False
        with open(path, encoding="latin-1") as f:
            for line in f:
                if line.startswith("fl="):
                    fl = name(files, line[3:].rstrip("\n"))
                elif line.startswith(("fi=", "fe=", "cfi=", "cfl=")):
                    name(files, line.split("=", 1)[1].rstrip("\n"))
                elif line.startswith("fn="):
                    fn = name(fns, line[3:].rstrip("\n"))
                elif line.startswith("cfn="):
                    name(fns, line[4:].rstrip("\n"))
                elif line.startswith("calls="):
                    skip = True  # the next cost line is the call's inclusive cost
                elif line[:1].isdigit() or line[:1] in "+-*":
                    if skip:
                        skip = False
                        continue
                    parts = line.split()
                    if len(parts) >= 2:
                        key = (os.path.basename(fl), fn)
                        costs[key] = costs.get(key, 0) + int(parts[1])
        dumps.append(costs)
    return dumps


def profile_row(args, row):
    """One row's search at args.size under callgrind: (row, text bytes,
    Ir before the filter, Ir of each part after it, the filter and the memo
    taken, top functions)."""
    n = bytes_of(args.size)
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "cg")
        cmd = ["valgrind", "--tool=callgrind", "--collect-atstart=no", "--toggle-collect=*profiled_search*",
               "--dump-before=*change_memo*", f"--callgrind-out-file={out}", args.patho, "--once", row["name"],
               args.size, args.table]
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if p.returncode != 0:
            return dict(row=row, error=p.stderr.decode(errors="replace")[-300:])
        # Dumps out.1, out.2, ... before each change of the memo, then out at the end.
        numbered = sorted(glob.glob(out + ".*"), key=lambda x: int(x.rsplit(".", 1)[1]))
        dumps = callgrind_self(numbered + [out])
    text = n + len(row["tail"])
    # Before the filter: the walk's trials (walk.cpp), or the flat program's,
    # inline in the driver, and whatever else the first look costs.
    credit = {"program": 0, "walk": 0}
    for (fl, _), ir in dumps[0].items():
        credit["walk" if fl == "walk.cpp" else "program"] += ir
    after = {}
    for costs in dumps[1:]:
        for key, ir in costs.items():
            after[key] = after.get(key, 0) + ir
    parts = {part: 0 for part, _ in PROFILE_PARTS}
    parts["other"] = 0
    for (fl, _), ir in after.items():
        part = next((part for part, fls in PROFILE_PARTS if fl in fls), "other")
        parts[part] += ir
    top = sorted(after.items() if after else dumps[0].items(), key=lambda kv: -kv[1])[:2]
    return dict(row=row, text=text, credit=credit, memos=len(dumps) - 1, parts=parts, top=top)


def short_function(fn):
    fn = re.sub(r"\(anonymous namespace\)::", "", fn)
    fn = re.sub(r"^(?:short |bool |int |void |unsigned )", "", fn)
    fn = fn.split("(", 1)[0]
    return "`" + fn.replace("varnek::", "") + "`"


def run_profile(args):
    rows = read_rows(args.table)
    if args.row:
        rows = [r for r in rows if r["name"] in args.row]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda r: profile_row(args, r), rows))
    out = [f"Instructions (Ir) per byte of text, of one search at {args.size}, where they go. Before the "
           "filter: everything until the series first spends its credit and takes the start filter, by the "
           "flat program (with the driver) or by the walk; after it, by the source file of the function that "
           "spent them (the automaton's pass is starts.cpp). Taken: 1 where the search took the filter, 2 "
           "where it took the memo after it, 0 where it took neither. The last column: the two functions "
           "that spent most, with their share of the whole.",
           "",
           f"| row | pattern | Ir at {args.size} | Ir/byte | before the filter: program | before the filter: "
           "walk | automaton | memo | walk | driver | other | taken | most of it |",
           "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"]
    for r in results:
        row = r["row"]
        pattern = shown_pattern(row["pattern"], 40)
        if "error" in r:
            out.append(f"| {row['name']} | `{pattern}` | **FAILED** | | | | | | | | | | |")
            print(f"patho.py profile: {row['name']}: {r['error']}", file=sys.stderr)
            continue
        total = sum(r["credit"].values()) + sum(r["parts"].values())

        def per_byte(ir):
            return f"{ir / r['text']:.1f}" if ir else "0"

        tops = "; ".join(f"{short_function(fn)} {100 * ir / total:.0f} %" for (_, fn), ir in r["top"])
        out.append(f"| {row['name']} | `{pattern}` | {total:,} | {total / r['text']:.1f} | "
                   + " | ".join(per_byte(r["credit"][part]) for part in ("program", "walk")) + " | "
                   + " | ".join(per_byte(r["parts"][part]) for part in ("automaton", "memo", "walk", "driver", "other"))
                   + f" | {r['memos']} | {tops} |")
    print("\n".join(out), flush=True)
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    for name in ("re", "rg", "filter"):
        p = sub.add_parser(name)
        p.add_argument("--limit", type=float, default=2.0)
        p.add_argument("--min-time", type=float, default=0.2)
        p.add_argument("--rg", default="rg")
        if name == "filter":
            p.add_argument("--trovex", required=True)
            p.add_argument("--sizes", default=FILTER_SIZES)
        else:
            p.add_argument("table", nargs="?", default="bench/patho/patterns.tsv")
    p = sub.add_parser("lines")
    p.add_argument("--limit", type=float, default=60.0)
    p.add_argument("--trovex", required=True)
    p.add_argument("--rg", default="rg")
    p.add_argument("--sizes", default=LINE_SIZES)
    for name in ("table", "plot"):
        p = sub.add_parser(name)
        p.add_argument("--patterns", default="bench/patho/patterns.tsv")
        p.add_argument("--limit", type=float, default=2.0)
        if name == "plot":
            p.add_argument("--out", required=True)
        p.add_argument("records", nargs="+", metavar="ENGINE=RECORDS")
    p = sub.add_parser("profile")
    p.add_argument("--patho", required=True)
    p.add_argument("--size", default="1M")
    p.add_argument("--jobs", type=int, default=4)
    p.add_argument("--row", action="append", help="a row's name; every row where none is given")
    p.add_argument("table", nargs="?", default="bench/patho/patterns.tsv")
    args = ap.parse_args()
    sys.exit({"profile": run_profile, "re": run_re, "rg": run_rg, "filter": run_filter, "lines": run_lines,
              "table": run_table,
              "plot": run_plot}[args.cmd](args))


if __name__ == "__main__":
    main()
