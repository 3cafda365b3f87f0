"""Run inside a private mount namespace: a sweep into a nearly full tmpfs.

Usage: python disk_full_driver.py SCRATCH MOUNTPOINT -- SWEEP ARGS...

Runs the sweep once with --seed 777 into SCRATCH/first (ordinary disk),
mounts a tmpfs on MOUNTPOINT just big enough for that run plus the new run's
small files, copies the first run in, and runs the sweep again with
--seed 778 into it: the new observables.png cannot fit.  Prints one JSON
document describing what happened and what is on the tmpfs (which vanishes
with the namespace).
"""

import hashlib
import json
import os
import shutil
import subprocess
import sys

PAGE = 4096


def pages(n):
    return -(-n // PAGE)


def sweep(args, out, seed):
    # --force: the second run replaces the first on purpose
    return subprocess.run([sys.executable, "-m", "quenlat"] + args +
                          ["--seed", str(seed), "--output", out, "--force"],
                          capture_output=True, text=True, timeout=120)


def describe(out):
    files = {}
    for name in sorted(os.listdir(out)):
        with open(os.path.join(out, name), "rb") as fh:
            files[name] = hashlib.sha256(fh.read()).hexdigest()
    return files


def main():
    scratch, mnt = sys.argv[1], sys.argv[2]
    args = sys.argv[sys.argv.index("--") + 1:]
    first = os.path.join(scratch, "first")
    p1 = sweep(args, first, 777)
    if p1.returncode != 0:
        print(json.dumps({"setup_failed": p1.stderr}))
        return
    sizes = {name: os.path.getsize(os.path.join(first, name)) for name in os.listdir(first)}
    used = sum(pages(s) for s in sizes.values())
    # room for every file but the first figure
    room = sum(pages(sizes[n]) for n in ("timeseries.h5", "results.csv", "results.json",
                                         "correlation.png")) + 4
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={(used + room) * PAGE}", "tmpfs", mnt],
                   check=True, timeout=10)
    out = os.path.join(mnt, "out")
    shutil.copytree(first, out)
    before = describe(out)
    p2 = sweep(args, out, 778)
    manifest = None
    if os.path.exists(os.path.join(out, "manifest.json")):
        with open(os.path.join(out, "manifest.json")) as fh:
            manifest = json.load(fh)
    print(json.dumps({"manifest": manifest, "sizes": sizes, "room_pages": room, "before": before,
                      "returncode": p2.returncode, "stderr": p2.stderr,
                      "after": describe(out), "out": out}))


if __name__ == "__main__":
    main()
