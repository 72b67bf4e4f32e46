#!/usr/bin/env python3
"""Times the script workloads in our VM beside Lua 5.4, LuaJIT (interpreter
only, -joff) and Python 3.11, and prints one table.

Each runtime runs each workload file from workloads/ as a whole process,
--runs times; the runs go round the runtimes in turn, each round starting
one further (rounds.py says why), so a change of the machine's load falls on
every column alike. The table shows each column's
median wall time; a ratio is the median of the per-round ratios (each
round's runs lie next to each other in time, so a load swing between rounds
cancels out), printed beside the ratio of the medians, and the target is
judged on the per-round ratio. --cpu N pins every runtime to core N
(taskset), all alike.
Every workload prints a checksum; a runtime whose checksum differs from the
one most runtimes printed is flagged and the exit status is 1, so all columns
did the same work. Our VM runs through the command given with --nuvel (or the
KELVARN_NUVEL_RUN variable; by default build/bench/nuvel_run of this tree),
which gets the .nut file as its one argument. The load average is printed
before and after, and the speed target is checked at the end.

    bench/scriptPeers/run_peers.py [--runs 5] [--cpu N] [--nuvel 'build/bench/nuvel_run']
"""
import argparse
import collections
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# Also when loaded from elsewhere (scripts/bench-report loads run_peers by path).
sys.path.insert(0, HERE)
from rounds import round_order  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(HERE))
WORKLOADS = ["fib", "arith", "methods", "strings", "tables", "sort"]
OURS = "nuvel"


def runtimes(nuvel_cmd, cpu):
    pin = ["taskset", "-c", str(cpu)] if cpu is not None else []
    found = [(OURS, pin + shlex.split(nuvel_cmd) if nuvel_cmd else None, "nut")]
    for name, cmd, ext in (("lua5.4", ["lua5.4"], "lua"), ("luajit -joff", ["luajit", "-joff"], "lua"),
                           ("python3.11", ["/usr/bin/python3.11"], "py")):
        exe = cmd[0]
        usable = os.access(exe, os.X_OK) if os.path.isabs(exe) else shutil.which(exe) is not None
        found.append((name, pin + cmd if usable else None, ext))
    return found


def round_ratio(times, ours, peer):
    """Median over the rounds of ours / peer within the same round."""
    pairs = list(zip(times[ours], times[peer]))
    return statistics.median(a / b for a, b in pairs) if pairs else None


def run_once(cmd, path):
    """(seconds, checksum) or (None, failure text)."""
    start = time.perf_counter()
    try:
        proc = subprocess.run(cmd + [path], capture_output=True, text=True, timeout=600)
    except subprocess.TimeoutExpired:
        return None, "timed out"
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        return None, "failed: " + (proc.stderr.strip().splitlines() or ["exit %d" % proc.returncode])[-1]
    return elapsed, proc.stdout.strip()


def measure(rts, workload, runs):
    """Per runtime: the list of times (one per round, in round order) and the
    checksum, or a failure text."""
    times = {name: [] for name, cmd, _ in rts if cmd}
    outs, failed = {}, {}
    for r in range(runs):
        for name, cmd, ext in round_order(rts, r):
            if cmd is None or name in failed:
                continue
            t, out = run_once(cmd, os.path.join(HERE, "workloads", workload + "." + ext))
            if t is None:
                failed[name] = out
                continue
            if name in outs and outs[name] != out:
                failed[name] = "checksum changed between runs: %s, then %s" % (outs[name], out)
                continue
            outs[name] = out
            times[name].append(t)
    return times, outs, failed


def loadavg():
    try:
        return " ".join(open("/proc/loadavg").read().split()[:3])
    except OSError:
        return "unknown"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cpu", type=int, default=None, help="pin every runtime to this core (taskset)")
    default_nuvel = os.path.join(ROOT, "build", "bench", "nuvel_run")
    ap.add_argument("--nuvel", default=os.environ.get("KELVARN_NUVEL_RUN",
                                                      default_nuvel if os.access(default_nuvel, os.X_OK) else ""))
    args = ap.parse_args()
    if args.cpu is not None and shutil.which("taskset") is None:
        ap.error("--cpu needs taskset")
    rts = runtimes(args.nuvel, args.cpu)
    names = [n for n, _, _ in rts]
    print("load average before: %s; median of %d runs, wall seconds%s"
          % (loadavg(), args.runs, "; every runtime on core %d" % args.cpu if args.cpu is not None else ""))
    rows, mismatch = [], False
    for w in WORKLOADS:
        times, outs, failed = measure(rts, w, args.runs)
        common = collections.Counter(outs.values()).most_common(1)
        agreed = common[0][0] if common else None
        row = {"workload": w, "medians": {}, "times": times, "failed": failed}
        for name, cmd, _ in rts:
            if cmd is None:
                row[name] = "n/a"
            elif name in failed:
                row[name] = failed[name]
            else:
                med = statistics.median(times[name])
                row["medians"][name] = med
                mark = ""
                if outs[name] != agreed:
                    mark = " (checksum %s, others %s)" % (outs[name], agreed)
                    mismatch = True
                row[name] = "%.3f s%s" % (med, mark)
        rows.append(row)
    header = ["workload"] + names + ["nuvel / lua5.4 per round (of medians)",
                                     "nuvel / python3.11 per round (of medians)"]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    verdict = {"as_fast_as_lua": 0, "measured": 0, "worst_lua": None, "slower_than_python": []}
    for r in rows:
        m = r["medians"]
        ratios, per_round = [], {}
        for peer in ("lua5.4", "python3.11"):
            if OURS in m and peer in m:
                per_round[peer] = round_ratio(r["times"], OURS, peer)
                ratios.append("%.2fx (%.2fx)" % (per_round[peer], m[OURS] / m[peer]))
            else:
                ratios.append("n/a")
        if "lua5.4" in per_round:
            q = per_round["lua5.4"]
            verdict["measured"] += 1
            verdict["as_fast_as_lua"] += q <= 1.0
            verdict["worst_lua"] = q if verdict["worst_lua"] is None else max(verdict["worst_lua"], q)
        if per_round.get("python3.11", 0) >= 1.0:
            verdict["slower_than_python"].append(r["workload"])
        print("| " + " | ".join([r["workload"]] + [r[n] for n in names] + ratios) + " |")
    print("load average after: %s" % loadavg())
    if verdict["measured"]:
        print("per-round ratios: as fast as Lua 5.4 on %d of %d; worst %.2fx Lua 5.4; slower than Python 3.11 on: %s"
              % (verdict["as_fast_as_lua"], verdict["measured"], verdict["worst_lua"],
                 ", ".join(verdict["slower_than_python"]) or "none"))
    return 1 if mismatch else 0


if __name__ == "__main__":
    sys.exit(main())
