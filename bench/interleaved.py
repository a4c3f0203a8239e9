#!/usr/bin/env python3
"""The filter kit's commands for some cases, timed round-robin on one CPU.

The kit times all runs of one tool, then all of the next; on a shared machine
whose speed changes with the CPU and the moment, one tool can meet a slow
spell that the next does not. Here every round runs each tool once, each
pinned to the same CPU, so every tool meets the same machine. Output goes
through a pipe, as in the kit (ripgrep behaves differently when its output is
/dev/null). sed and the Python peer are left out: they are far behind the
others in every case. `cat` runs in every round too, as the floor that
reading and writing the bytes set.

  bench/interleaved.py [--other TROVEX_B] KIT_DIR TROVEX CPU [ROUNDS] [CASE,CASE,...]

KIT_DIR holds cases.tsv and corpus/ (make_corpus.py). One warm-up round, then
ROUNDS (15) timed ones. Prints per case the fastest and the median time of
each tool, trovex's time over the best peer's and over cat's by each, and,
with --other, the other build's time over trovex's (an A/B of two builds on
the same machine).
"""
import os
import statistics
import subprocess
import sys
import time

PEERS = ('perl', 'rg', 'sd')  # columns 6, 7 and 8 of cases.tsv
MANY = 'digits,every_pos,backref,date_swap,case_mask'


def cases(kit):
    rows = {}
    with open(os.path.join(kit, 'cases.tsv')) as f:
        for line in f:
            if line.startswith('#') or line.startswith('name\t'):
                continue
            fields = line.rstrip('\n').split('\t')
            rows[fields[0]] = fields
    return rows


def quoted(s):
    return "'" + s.replace("'", "'\\''") + "'"


def timed(cmd, corpus, cpu, kit):
    with open(corpus, 'rb') as inp:
        start = time.perf_counter()
        p = subprocess.Popen(['taskset', '-c', cpu, 'bash', '-c', 'exec ' + cmd], stdin=inp,
                             stdout=subprocess.PIPE, cwd=kit, env=dict(os.environ, LC_ALL='C'))
        while p.stdout.read(1 << 20):
            pass
        p.wait()
        return time.perf_counter() - start


def main():
    args = sys.argv[1:]
    other = None
    if len(args) >= 2 and args[0] == '--other':
        other, args = os.path.realpath(args[1]), args[2:]
    if len(args) < 3:
        sys.exit(__doc__)
    kit, trovex, cpu = args[0], os.path.realpath(args[1]), args[2]
    rounds = int(args[3]) if len(args) > 3 else 15
    rows = cases(kit)
    for name in (args[4] if len(args) > 4 else MANY).split(','):
        f = rows[name]
        corpus = os.path.join(kit, 'corpus', f[1] + '.txt')
        cmds = {'trovex': trovex + ' ' + quoted(f[2]) + ' ' + quoted(f[3])}
        if other is not None:
            cmds['other'] = other + ' ' + quoted(f[2]) + ' ' + quoted(f[3])
        cmds['cat'] = 'cat'
        for tool, cmd in zip(('sed',) + PEERS, f[4:8]):
            if tool in PEERS and cmd != '-':
                cmds[tool] = cmd
        times = {t: [] for t in cmds}
        for r in range(rounds + 1):
            for t, cmd in cmds.items():
                s = timed(cmd, corpus, cpu, kit)
                if r > 0:
                    times[t].append(s)
        fast = {t: min(v) for t, v in times.items()}
        mid = {t: statistics.median(v) for t, v in times.items()}
        peers = [t for t in cmds if t in PEERS]
        bf = min(peers, key=fast.get)
        bm = min(peers, key=mid.get)
        cells = ', '.join(f'{t} {fast[t] * 1000:.1f} / {mid[t] * 1000:.1f} ms' for t in cmds)
        line = (f'{name}: {cells} | trovex/best {fast["trovex"] / fast[bf]:.2f} ({bf}) by the fastest, '
                f'{mid["trovex"] / mid[bm]:.2f} ({bm}) by the medians | trovex/cat '
                f'{fast["trovex"] / fast["cat"]:.2f} and {mid["trovex"] / mid["cat"]:.2f}')
        if other is not None:
            line += f' | other/trovex {fast["other"] / fast["trovex"]:.2f} and {mid["other"] / mid["trovex"]:.2f}'
        print(line, flush=True)


if __name__ == '__main__':
    main()
