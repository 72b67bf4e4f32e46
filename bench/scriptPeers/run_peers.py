#!/usr/bin/env python3
"""Times the script workloads in our VM beside Lua 5.4, LuaJIT (interpreter
only, -joff) and Python 3.11, and prints one table.

Each runtime runs each workload file from workloads/ as a whole process; the
best of --runs wall times counts. Every workload prints a checksum, and a
runtime whose checksum differs from Lua's is flagged, so all columns did the
same work. Our VM runs through the command given with --nuvel (or the
KELVARN_NUVEL_RUN variable), which gets the .nut file as its one argument;
until script source can be compiled there is none and its column says n/a.

    bench/scriptPeers/run_peers.py [--runs 3] [--nuvel 'build/bench/nuvel_run']
"""
import argparse
import os
import shlex
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WORKLOADS = ["fib", "arith", "methods", "strings", "tables", "sort"]


def runtimes(nuvel_cmd):
    found = []
    if nuvel_cmd:
        found.append(("nuvel", shlex.split(nuvel_cmd), "nut"))
    else:
        found.append(("nuvel", None, "nut"))
    for name, cmd, ext in (("lua5.4", ["lua5.4"], "lua"), ("luajit -joff", ["luajit", "-joff"], "lua"),
                           ("python3.11", ["/usr/bin/python3.11"], "py")):
        exe = cmd[0]
        if os.path.isabs(exe) and os.access(exe, os.X_OK) or shutil.which(exe):
            found.append((name, cmd, ext))
        else:
            found.append((name, None, ext))
    return found


def time_one(cmd, path, runs):
    best, out = None, None
    for _ in range(runs):
        start = time.perf_counter()
        proc = subprocess.run(cmd + [path], capture_output=True, text=True, timeout=600)
        elapsed = time.perf_counter() - start
        if proc.returncode != 0:
            return None, "failed: " + (proc.stderr.strip().splitlines() or ["exit %d" % proc.returncode])[-1]
        out = proc.stdout.strip()
        best = elapsed if best is None else min(best, elapsed)
    return best, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--nuvel", default=os.environ.get("KELVARN_NUVEL_RUN", ""))
    args = ap.parse_args()
    rts = runtimes(args.nuvel)
    rows = []
    for w in WORKLOADS:
        row = {"workload": w}
        reference = None
        for name, cmd, ext in rts:
            if cmd is None:
                row[name] = "n/a"
                continue
            t, out = time_one(cmd, os.path.join(HERE, "workloads", w + "." + ext), args.runs)
            if t is None:
                row[name] = out
                continue
            if name == "lua5.4":
                reference = out
            mark = "" if reference is None or out == reference else " (checksum %s)" % out
            row[name] = "%.3f s%s" % (t, mark)
            row[name + "#t"] = t
        rows.append(row)
    names = [n for n, _, _ in rts]
    header = ["workload"] + names + ["nuvel / lua5.4"]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for r in rows:
        ratio = "n/a"
        if "nuvel#t" in r and "lua5.4#t" in r:
            ratio = "%.2fx" % (r["nuvel#t"] / r["lua5.4#t"])
        print("| " + " | ".join([r["workload"]] + [r[n] for n in names] + [ratio]) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
