#!/usr/bin/env python3
"""Times the workloads of workloads/timed/ in our VM beside Lua 5.4 and
Python 3.11, each timed inside its own process, and prints one table.

Each workload prints its checksum on the first line, then `time S`, the
processor seconds of its measured part (clock() / os.clock() /
time.process_time() around it, so process start, compile and the set-up
of the data are left out), and may print `count N`, the units of work it
did (the comparisons of a sort): then the table also sets the time per
unit beside each peer's, since the runtimes may do different numbers of
them for the same result. Runs go round the runtimes in turn (rounds.py),
--runs times; a figure is the median of the runs, a ratio the median of
the per-round ratios (each round's runs lie next to each other in time).
A runtime whose checksum differs from the others' is flagged and the exit
status is 1. --cpu N pins every runtime to core N with taskset, all alike.
--base adds a second build of ours to the same rounds.

    bench/scriptPeers/run_timed.py [--runs 5] [--cpu N] [--only cmpsort,records]
        [--peers lua5.4,python3.11] [--nuvel build/bench/nuvel_run] [--base /other/nuvel_run]
"""
import argparse
import collections
import os
import shlex
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from rounds import round_order  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(HERE))
WORKLOADS = ["cmpsort", "lambdas", "records", "fib", "loop", "tak", "instances", "closures", "textlines"]
OURS, BASE = "nuvel", "nuvel base"
PEERS = ["lua5.4", "python3.11"]


def runtimes(nuvel, base, cpu):
    pin = ["taskset", "-c", str(cpu)] if cpu is not None else []
    found = [(OURS, pin + shlex.split(nuvel), "nut")]
    if base:
        found.append((BASE, pin + shlex.split(base), "nut"))
    for name, cmd, ext in (("lua5.4", ["lua5.4"], "lua"), ("python3.11", ["/usr/bin/python3.11"], "py")):
        usable = os.access(cmd[0], os.X_OK) if os.path.isabs(cmd[0]) else shutil.which(cmd[0]) is not None
        if usable:
            found.append((name, pin + cmd, ext))
    return found


def run_once(cmd, path):
    """(checksum, seconds, count or None) or a failure text."""
    try:
        proc = subprocess.run(cmd + [path], capture_output=True, text=True, timeout=900)
    except subprocess.TimeoutExpired:
        return "timed out"
    lines = proc.stdout.strip().splitlines()
    if proc.returncode != 0 or not lines:
        return "failed: " + (proc.stderr.strip().splitlines() or ["exit %d" % proc.returncode])[-1]
    fields = dict(line.split(" ", 1) for line in lines[1:] if " " in line)
    if "time" not in fields:
        return "printed no time line"
    count = int(fields["count"]) if "count" in fields else None
    return lines[0], float(fields["time"]), count


def measure(rts, workload, runs):
    times = {name: [] for name, _, _ in rts}
    counts, outs, failed = {}, {}, {}
    for r in range(runs):
        for name, cmd, ext in round_order(rts, r):
            if name in failed:
                continue
            got = run_once(cmd, os.path.join(HERE, "workloads", "timed", workload + "." + ext))
            if isinstance(got, str):
                failed[name] = got
                continue
            out, seconds, count = got
            if name in outs and outs[name] != out:
                failed[name] = "checksum changed between runs: %s, then %s" % (outs[name], out)
                continue
            outs[name] = out
            times[name].append(seconds)
            if count is not None:
                counts.setdefault(name, []).append(count)
    return times, counts, outs, failed


def per_round(times, a, b, scale=1.0):
    pairs = list(zip(times[a], times[b]))
    return statistics.median(x / y for x, y in pairs) * scale if pairs else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cpu", type=int, default=None)
    ap.add_argument("--only", default="")
    ap.add_argument("--nuvel", default=os.environ.get("KELVARN_NUVEL_RUN",
                                                      os.path.join(ROOT, "build", "bench", "nuvel_run")))
    ap.add_argument("--base", default="")
    ap.add_argument("--peers", default=",".join(PEERS), help="the peers to run, of " + ", ".join(PEERS))
    args = ap.parse_args()
    if args.cpu is not None and shutil.which("taskset") is None:
        ap.error("--cpu needs taskset")
    rts = [r for r in runtimes(args.nuvel, args.base, args.cpu)
           if r[0] in (OURS, BASE) or r[0] in args.peers.split(",")]
    names = [n for n, _, _ in rts]
    ours = [n for n in (OURS, BASE) if n in names]
    peers = [n for n in PEERS if n in names]
    workloads = args.only.split(",") if args.only else WORKLOADS
    print("median of %d runs, processor seconds inside each process%s"
          % (args.runs, "; every runtime on core %d" % args.cpu if args.cpu is not None else ""))
    header = ["workload"] + names + ["%s / %s" % (o, p) for o in ours for p in peers]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    status = 0
    for w in workloads:
        times, counts, outs, failed = measure(rts, w, args.runs)
        agreed = collections.Counter(outs.values()).most_common(1)
        agreed = agreed[0][0] if agreed else None
        cells = [w]
        for n in names:
            if n in failed:
                cells.append(failed[n])
                status = 1
                continue
            cell = "%.3f s" % statistics.median(times[n])
            if n in counts:
                cell += ", %.1f ns per unit of %d" % (statistics.median(times[n]) * 1e9 / counts[n][-1], counts[n][-1])
            if outs.get(n) != agreed:
                cell += " (checksum %s, others %s)" % (outs.get(n), agreed)
                status = 1
            cells.append(cell)
        for o in ours:
            for p in peers:
                if o in failed or p in failed:
                    cells.append("n/a")
                    continue
                text = "%.2fx" % per_round(times, o, p)
                if o in counts and p in counts:
                    # The units may differ between runtimes (a sort's comparisons).
                    unit = per_round(times, o, p, statistics.median(counts[p]) / statistics.median(counts[o]))
                    text += ", %.2fx per unit" % unit
                cells.append(text)
        print("| " + " | ".join(cells) + " |", flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
