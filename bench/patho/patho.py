#!/usr/bin/env python3
"""The pathological-time benchmark's other engines, and its tables.

  patho.py re      [--limit S] [--min-time S] [TSV]     Python's re
  patho.py rg      [--limit S] [--min-time S] [--rg RG] [TSV]
  patho.py filter  [--limit S] [--min-time S] --trovex TROVEX [--sizes ...]
  patho.py table   --patterns TSV [--limit S] ENGINE=RECORDS ...

The engines print the records of patho.cpp; `table` turns the records of
every engine into markdown. A benchmark, not a test: no figure is checked.
"""
import argparse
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
            if len(cols) != 7:
                sys.exit(f"patho.py: a row needs 7 columns: {line}")
            name, pattern, perl, rg, unit, tail, sizes = cols
            rows.append(dict(name=name, pattern=pattern, perl=perl, rg=rg, unit=unit, tail=tail,
                             sizes=sizes.split()))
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

def time_in_child(out, regex, text, args):
    # The interpreter leaves SIGALRM at its default action, which ends the
    # process even inside the C matcher.
    signal.setitimer(signal.ITIMER_REAL, args.limit)
    start = time.perf_counter()
    m = regex.search(text)
    signal.setitimer(signal.ITIMER_REAL, 0)
    runs, spent = 1, time.perf_counter() - start
    if m is None:
        os.write(out, b"nomatch 0 -1 -1")
    else:
        while spent < args.min_time:
            regex.search(text)
            runs += 1
            spent = time.perf_counter() - start
        os.write(out, f"ok {spent / runs:.6g} {m.start()} {m.end()}".encode())
    os._exit(0)


def time_search_re(regex, text, args):
    rfd, wfd = os.pipe()
    sys.stdout.flush()
    pid = os.fork()
    if pid == 0:
        os.close(rfd)
        time_in_child(wfd, regex, text, args)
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
            status, seconds, start, end = time_search_re(regex, text.encode("latin-1"), args)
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
                        start = int(out.split(b":", 1)[0])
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


def growth(recs, sizes):
    """The exponent from the smallest to the largest size timed, and each
    step's between neighbouring sizes both timed."""
    timed = [recs[n] for n in sizes if n in recs and recs[n]["status"] == "ok" and recs[n]["seconds"] > 0]
    if len(timed) < 2:
        return None, []
    return exponent(timed[0], timed[-1]), [exponent(a, b) for a, b in zip(timed, timed[1:])]


def cell(rec, limit):
    if rec is None:
        return ""
    return {"ok": lambda: duration(rec["seconds"]), "limit": lambda: f"> {limit:g} s",
            "skipped": lambda: f"> {limit:g} s", "nomatch": lambda: "**NO MATCH**",
            "wrong": lambda: "**WRONG OUTPUT**", "failed": lambda: "**FAILED**", "none": lambda: "–",
            "error": lambda: "**ERROR**", "cap": lambda: "cap ‡"}[rec["status"]]()


def largest_timed(recs, sizes):
    timed = [n for n in sizes if n in recs and recs[n]["status"] == "ok"]
    return size_label(timed[-1]) if timed else None


def engine_table(title, names, recs, limit, backrefs, no_pattern_note, first="row"):
    grid = sorted({n for name in names for n in recs.get(name, {})})
    out = [f"### {title}", "",
           f"| {first} | " + " | ".join(size_label(n) for n in grid) + " | smallest→largest | step by step |",
           "|---|" + "---:|" * len(grid) + "---:|---|"]
    for name in names:
        r = recs.get(name, {})
        mark = " †" if name in backrefs else ""
        if r and all(x["status"] == "none" for x in r.values()):
            out.append(f"| {name}{mark} | " + " | ".join("–" if n in r else "" for n in grid)
                       + f" | {no_pattern_note} | |")
            continue
        whole, steps = growth(r, grid)
        out.append(f"| {name}{mark} | " + " | ".join(cell(r.get(n), limit) for n in grid) + " | "
                   + (f"{whole:.2f}" if whole is not None else "–") + " | "
                   + " ".join(f"{s:.2f}" for s in steps) + " |")
    return out


def summary_table(rows, engines, limit, backrefs):
    out = ["| row | pattern | " + " | ".join(e for e, _ in engines) + " |",
           "|---|---|" + "---|" * len(engines)]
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
        pattern = row["pattern"].replace("|", "\\|")
        mark = " †" if name in backrefs else ""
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


def run_table(args):
    rows = read_rows(args.patterns)
    names = [r["name"] for r in rows]
    backrefs = {r["name"] for r in rows if has_backref(r["pattern"])}
    engines, filters = [], []
    for record in args.records:
        engine, _, path = record.partition("=")
        recs, commands = read_records(path)
        if engine == "filter":
            filters.append((recs, commands))
        else:
            engines.append((engine, recs))
    lines = ["### Growth exponent per engine", "",
             "The exponent of the time of one search against the text's length, from the smallest size "
             "to the largest that ran within the limit (1 is linear, 2 quadratic), and that largest size "
             "in bytes of the repeated run.", ""]
    lines += summary_table(rows, engines, args.limit, backrefs)
    lines.append("")
    if backrefs:
        lines.append("† back-references: outside the linear-time guarantee, expected to stay super-linear.")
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
    notes = disagreements(rows, engines)
    lines.append("### Matches")
    lines.append("")
    if notes:
        lines.append("Every size of a row should match, and at the same place in every engine; not so here "
                     "(engine [start, end)):")
        lines += notes
    else:
        lines.append("Every engine that timed a size found the same match there (ripgrep: the same start).")
    print("\n".join(lines))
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
    p = sub.add_parser("table")
    p.add_argument("--patterns", default="bench/patho/patterns.tsv")
    p.add_argument("--limit", type=float, default=2.0)
    p.add_argument("records", nargs="+", metavar="ENGINE=RECORDS")
    args = ap.parse_args()
    sys.exit({"re": run_re, "rg": run_rg, "filter": run_filter, "table": run_table}[args.cmd](args))


if __name__ == "__main__":
    main()
