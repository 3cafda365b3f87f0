#!/usr/bin/env python
"""Peak memory of a whole `quenlat sweep` process against its memory check's estimate.

Each case runs `python -m quenlat sweep` in a child process (one rank, the
end-of-sweep analysis, its files and the final checkpoint included) and
reads the child's peaks from the kernel as it exits: the address space
(VmPeak, what `ulimit -v` bounds) and the resident set (VmHWM). Rank 0 is
the process that holds every task's state, so these are the figures that
grow with the sweep. Beside them, what the sweep's memory check asks for:
the same command under an address-space limit too small for it is refused
up front, and the refusal names the bytes it needs and the address space
the process had taken before (the limit less what was left). "fits" is
that base plus the estimate: a sweep whose peak stays below it completes
under any limit the check lets through.

    python bench/sweep_memory.py [--cases 100x8 1000x8 10000x8 160x256]
    python bench/sweep_memory.py --cases 160x16 --replicas 16 --steps 52000 \\
        --extra=--series-limit=0 --extra=--algorithm=multispin-packed --extra=--checkpoint-every=0.05
"""

import argparse
import os
import re
import resource
import subprocess
import sys
import tempfile
import time

# Runs quenlat's command line, then prints the process's peaks from
# /proc/self/status on its way out (an exit status of its own included).
_PROBE = """
import atexit, runpy, sys
def peaks():
    with open("/proc/self/status") as f:
        values = dict(line.split(":", 1) for line in f if line.startswith(("VmPeak", "VmHWM")))
    sys.stderr.write("PEAKS %s %s\\n" % (values["VmPeak"].split()[0], values["VmHWM"].split()[0]))
atexit.register(peaks)
sys.argv = ["quenlat"] + sys.argv[1:]
runpy.run_module("quenlat", run_name="__main__")
"""

_SIZE = r"([0-9.]+) (GiB|MiB)"
_REFUSAL = re.compile(r"needs about " + _SIZE + r".*address-space limit left: " + _SIZE)
_STEP = 64 << 20  # limits tried: 5, 6, .. 16 of these, the first above the start that refuses
_MIB = float(1 << 20)


def mib(value, unit):
    return float(value) * (1024.0 if unit == "GiB" else 1.0)


def sweep_argv(tasks, L, args, directory):
    return ["sweep", "--L", str(L), "--temps", f"2.0:3.0:{tasks // args.replicas}", "--replicas",
            str(args.replicas), "--steps", str(args.steps), "--equil-sweeps", "10", "--no-plots",
            "--progress", "none", "--output", os.path.join(directory, "out")] + list(args.extra)


def estimate(argv):
    """(base, need) in MiB from the refusal under a limit far too small, or None."""
    for limit in range(5 * _STEP, 17 * _STEP, _STEP):
        def lower():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        out = subprocess.run([sys.executable, "-m", "quenlat"] + argv, capture_output=True, text=True,
                             preexec_fn=lower, timeout=300, env=dict(os.environ, OMP_NUM_THREADS=_threads()))
        found = _REFUSAL.search(out.stderr)
        if found:
            need, left = mib(*found.group(1, 2)), mib(*found.group(3, 4))
            return limit / _MIB - left, need
    return None


def _threads():
    return os.environ.get("OMP_NUM_THREADS", "1")


def peaks(argv):
    """(VmPeak, VmHWM) in MiB of the whole sweep, and its seconds."""
    start = time.perf_counter()
    out = subprocess.run([sys.executable, "-c", _PROBE] + argv, capture_output=True, text=True,
                         env=dict(os.environ, OMP_NUM_THREADS=_threads()))
    if out.returncode != 0:
        raise SystemExit(out.stderr)
    vm, rss = (int(x) / 1024.0 for x in re.search(r"PEAKS (\d+) (\d+)", out.stderr).groups())
    return vm, rss, time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cases", nargs="+", default=["100x8", "1000x8", "10000x8", "160x256"],
                        help="TASKSxL per case")
    parser.add_argument("--replicas", type=int, default=1)
    parser.add_argument("--steps", type=int, default=100)
    parser.add_argument("--extra", action="append", default=[], help="another sweep option, as --extra=--opt=value")
    args = parser.parse_args()
    print(f"OMP_NUM_THREADS={_threads()}")
    print(f"{'tasks':>7} {'L':>5} {'base MiB':>9} {'estimate':>9} {'fits MiB':>9} {'VmPeak':>9} "
          f"{'peak RSS':>9} {'RSS/task':>9} {'seconds':>8}")
    for case in args.cases:
        tasks, L = (int(x) for x in case.split("x"))
        with tempfile.TemporaryDirectory() as d:
            found = estimate(sweep_argv(tasks, L, args, d))
        with tempfile.TemporaryDirectory() as d:
            vm, rss, seconds = peaks(sweep_argv(tasks, L, args, d))
        base, need = found if found else (float("nan"), float("nan"))
        print(f"{tasks:>7} {L:>5} {base:9.0f} {need:9.0f} {base + need:9.0f} {vm:9.0f} {rss:9.0f} "
              f"{rss / tasks:9.3f} {seconds:8.1f}", flush=True)


if __name__ == "__main__":
    main()
