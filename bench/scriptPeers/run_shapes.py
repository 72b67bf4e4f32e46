#!/usr/bin/env python3
"""Small tables and new strings in the shapes people write, beside Lua 5.4
(tables: peak resident memory) and Python 3.11 (strings: wall time).

Each shape is one short program per language (below), written to a
temporary folder and run as a whole process. The runs go round ours, the
peer and (with --base) a second build of ours in turn, --runs times, each
round starting one column further (rounds.py says why); each
column is the median, the ratio the median of the per-round ratios. Memory
is the child's peak resident size (ru_maxrss of wait4), so start-up is in
both figures. Every program prints a checksum; ours must print the peer's
(for the float-text shapes only its count line, since 32-bit floats print
other digits) and a mismatch is flagged with exit status 1.

    bench/scriptPeers/run_shapes.py [--runs 5] [--cpu N] [--only tables|strings]
        [--nuvel build/bench/nuvel_run] [--base path/to/other/nuvel_run]
"""
import argparse
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

from rounds import round_order

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
N = 1000000

# name: (nut body, lua body, peer body for the strings). Each table program
# keeps N small tables in an array and prints a sum over them.
TABLES = {
    "literal {x = i, y = i * 2}": (
        "local a = []\nfor (local i = 0; i < N; i++) a.append({x = i, y = i * 2})\n"
        "local s = 0\nforeach (t in a) s += t.x + t.y\nprint(s + \"\\n\")\n",
        "local a = {}\nfor i = 0, N - 1 do a[#a + 1] = {x = i, y = i * 2} end\n"
        "local s = 0\nfor _, t in ipairs(a) do s = s + t.x + t.y end\nprint(s)\n"),
    "grown: t = {}; t.x = i; t.y = i": (
        "local a = []\nfor (local i = 0; i < N; i++) { local t = {}; t.x <- i; t.y <- i; a.append(t) }\n"
        "local s = 0\nforeach (t in a) s += t.x + t.y\nprint(s + \"\\n\")\n",
        "local a = {}\nfor i = 0, N - 1 do local t = {}; t.x = i; t.y = i; a[#a + 1] = t end\n"
        "local s = 0\nfor _, t in ipairs(a) do s = s + t.x + t.y end\nprint(s)\n"),
    "keys from variables {[kx] = i, [ky] = i}": (
        "local kx = \"x\", ky = \"y\"\nlocal a = []\n"
        "for (local i = 0; i < N; i++) a.append({[kx] = i, [ky] = i})\n"
        "local s = 0\nforeach (t in a) s += t[kx] + t[ky]\nprint(s + \"\\n\")\n",
        "local kx, ky = \"x\", \"y\"\nlocal a = {}\n"
        "for i = 0, N - 1 do a[#a + 1] = {[kx] = i, [ky] = i} end\n"
        "local s = 0\nfor _, t in ipairs(a) do s = s + t[kx] + t[ky] end\nprint(s)\n"),
    "t[k] <- v on an empty table": (
        "local kx = \"x\", ky = \"y\"\nlocal a = []\n"
        "for (local i = 0; i < N; i++) { local t = {}; t[kx] <- i; t[ky] <- i; a.append(t) }\n"
        "local s = 0\nforeach (t in a) s += t[kx] + t[ky]\nprint(s + \"\\n\")\n",
        "local kx, ky = \"x\", \"y\"\nlocal a = {}\n"
        "for i = 0, N - 1 do local t = {}; t[kx] = i; t[ky] = i; a[#a + 1] = t end\n"
        "local s = 0\nfor _, t in ipairs(a) do s = s + t[kx] + t[ky] end\nprint(s)\n"),
    "instances of a two-field class": (
        "class P { x = 0; y = 0; constructor(a, b) { this.x = a; this.y = b } }\nlocal a = []\n"
        "for (local i = 0; i < N; i++) a.append(P(i, i))\n"
        "local s = 0\nforeach (t in a) s += t.x + t.y\nprint(s + \"\\n\")\n",
        "local P = {}\nP.__index = P\n"
        "local function new(x, y) return setmetatable({x = x, y = y}, P) end\nlocal a = {}\n"
        "for i = 0, N - 1 do a[#a + 1] = new(i, i) end\n"
        "local s = 0\nfor _, t in ipairs(a) do s = s + t.x + t.y end\nprint(s)\n"),
    "two-element arrays [i, i]": (
        "local a = []\nfor (local i = 0; i < N; i++) a.append([i, i])\n"
        "local s = 0\nforeach (t in a) s += t[0] + t[1]\nprint(s + \"\\n\")\n",
        "local a = {}\nfor i = 0, N - 1 do a[#a + 1] = {i, i} end\n"
        "local s = 0\nfor _, t in ipairs(a) do s = s + t[1] + t[2] end\nprint(s)\n"),
}

# name: (expression in ours, in Python, whether the text can differ). The
# expression sees i (an integer), f (a float, i + 0.25) and s (a short text).
STRING_EXPRS = {
    '"k" + i': ('"k" + i', '"k" + str(i)', False),
    'i + "k"': ('i + "k"', 'str(i) + "k"', False),
    '"k" + f (float)': ('"k" + f', '"k" + str(f)', True),
    'format("<%04x>", i)': ('format("<%04x>", i)', '"<%04x>" % i', False),
    'format("%d:%s", i, s)': ('format("%d:%s", i, s)', '"%d:%s" % (i, s)', False),
    'format("%.2f", f)': ('format("%.2f", f)', '"%.2f" % f', True),
    'i.tostring()': ('i.tostring()', 'str(i)', False),
}


def string_programs():
    """(name, nut, py, texts may differ) for every expression kept and discarded, and the loop."""
    out = []
    for name, (nut, py, differs) in STRING_EXPRS.items():
        for kept in (True, False):
            nut_use = "a.append(v)" if kept else "n += v.len()"
            py_use = "a.append(v)" if kept else "n += len(v)"
            nut_src = ("local a = [], n = 0, s = \"ab\"\n"
                       f"for (local i = 0; i < N; i++) {{ local f = i + 0.25; local v = {nut}; {nut_use} }}\n"
                       "foreach (v in a) n += v.len()\nprint(a.len() + \"\\n\")\nprint(n + \"\\n\")\n")
            py_src = ("def main():\n    a = []; n = 0; s = \"ab\"\n    for i in range(N):\n"
                      f"        f = i + 0.25; v = {py}; {py_use}\n"
                      "    for v in a: n += len(v)\n    print(len(a)); print(n)\nmain()\n")
            out.append((f"{name}, {'kept' if kept else 'discarded'}", nut_src, py_src, differs))
    out.append(("concatenation in a loop (5 parts)",
                "local a = []\nfor (local i = 0; i < N / 5; i++) { local v = \"r\"; "
                "for (local j = 0; j < 5; j++) v += j; a.append(v) }\n"
                "local n = 0\nforeach (v in a) n += v.len()\nprint(a.len() + \"\\n\")\nprint(n + \"\\n\")\n",
                "def main():\n    a = []\n    for i in range(N // 5):\n        v = \"r\"\n"
                "        for j in range(5): v += str(j)\n        a.append(v)\n"
                "    n = 0\n    for v in a: n += len(v)\n    print(len(a)); print(n)\nmain()\n", False))
    return out


def run(cmd, path):
    """(seconds, peak RSS KB, output) of one whole process."""
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        start = time.perf_counter()
        proc = subprocess.Popen(cmd + [path], stdout=out, stderr=err)
        # Reaped here rather than by Popen: wait4 gives this child's own peak.
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        if proc.returncode != 0:
            return None, None, f"exit {proc.returncode}: {err.read().strip()[:200]}"
        return elapsed, usage.ru_maxrss, out.read()



def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cpu", type=int)
    ap.add_argument("--only", choices=["tables", "strings"])
    ap.add_argument("--nuvel", default=os.path.join(ROOT, "build", "bench", "nuvel_run"))
    ap.add_argument("--base", help="a second nuvel_run to run in the same rounds")
    args = ap.parse_args()
    pin = ["taskset", "-c", str(args.cpu)] if args.cpu is not None else []
    ours = [("ours", pin + shlex.split(args.nuvel))]
    if args.base:
        ours.append(("base", pin + shlex.split(args.base)))
    failed = False
    with tempfile.TemporaryDirectory() as tmp:
        cases = []
        if args.only != "strings":
            for name, (nut, lua) in TABLES.items():
                cases.append(("tables", name, nut, lua, "lua", ["lua5.4"], False))
        if args.only != "tables":
            for name, nut, py, differs in string_programs():
                cases.append(("strings", name, nut, py, "py", ["/usr/bin/python3.11"], differs))
        print("| shape | ours | base | peer | ours/peer | base/peer |")
        print("|---|---|---|---|---|---|")
        for idx, (kind, name, nut, peer_src, ext, peer_cmd, differs) in enumerate(cases):
            paths = {}
            for key, src, e in (("nut", nut, "nut"), ("peer", peer_src, ext)):
                paths[key] = os.path.join(tmp, f"c{idx}.{e}")
                with open(paths[key], "w") as f:
                    f.write(f"local N = {N}\n" + src if e != "py" else f"N = {N}\n" + src)
            cols = ours + [("peer", pin + peer_cmd)]
            figures = {c: [] for c, _ in cols}
            outputs = {}
            for r in range(args.runs):
                for col, cmd in round_order(cols, r):
                    secs, rss, out = run(cmd, paths["peer" if col == "peer" else "nut"])
                    if secs is None:
                        print(f"{name}: {col} failed: {out}", file=sys.stderr)
                        failed = True
                        continue
                    figures[col].append(rss if kind == "tables" else secs)
                    outputs[col] = out.split()
            want = outputs.get("peer", [])[:1] if differs else outputs.get("peer")
            for col, _ in ours:
                got = outputs.get(col, [])[:1] if differs else outputs.get(col)
                if got != want:
                    print(f"{name}: {col} printed {got}, the peer {want}", file=sys.stderr)
                    failed = True

            def fmt(col):
                v = figures.get(col)
                if not v:
                    return "-"
                m = statistics.median(v)
                return f"{m / 1024:.1f} MB" if kind == "tables" else f"{m * 1000:.0f} ms"

            def ratio(col):
                pairs = list(zip(figures.get(col, []), figures["peer"]))
                return f"{statistics.median(a / b for a, b in pairs):.2f}×" if pairs else "-"

            print(f"| {name} | {fmt('ours')} | {fmt('base')} | {fmt('peer')} | {ratio('ours')} | {ratio('base')} |",
                  flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
