#!/usr/bin/env python3
"""The demo game's files from a fixed seed, so every run makes the same
bytes: a tiny program (bin/demogame.sh) that prints "Demo game <version>
running" and exits 0, and a few MiB of data files so progress is visible.
Version 1.1 differs from 1.0 in one file only: data/main.pak, whose first
line is the version the program prints.
  makegame.py <folder> <version>"""
import os
import random
import shutil
import sys

folder, version = sys.argv[1], sys.argv[2]
shutil.rmtree(folder, ignore_errors=True)
os.makedirs(os.path.join(folder, "bin"))
os.makedirs(os.path.join(folder, "data"))
with open(os.path.join(folder, "bin", "demogame.sh"), "w") as f:
    f.write('#!/bin/sh\n'
            '# The demo game: tells which version it is and ends.\n'
            'here=$(cd "$(dirname "$0")/.." && pwd)\n'
            'line="Demo game $(head -n 1 "$here/data/main.pak") running"\n'
            'echo "$line"\n'
            'exit 0\n')
rng = random.Random(20261216)
for index, size in enumerate([3 << 20, 2 << 20, 1 << 20, 300000]):
    with open(os.path.join(folder, "data", "level%d.bin" % (index + 1)), "wb") as f:
        f.write(rng.randbytes(size))
pak = random.Random("main.pak " + version)
with open(os.path.join(folder, "data", "main.pak"), "wb") as f:
    f.write(version.encode() + b"\n" + pak.randbytes(512 * 1024))
