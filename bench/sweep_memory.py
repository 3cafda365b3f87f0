"""Peak memory of a whole `quenlat sweep` process against the number of tasks and L.

Each case runs `python -m quenlat sweep` in a child process (one rank, the
end-of-sweep analysis and files included) and reads the child's peak resident
set size from the kernel. Rank 0 is the process that holds every task's
final state, so this is the figure that grows with the sweep.

    python bench/sweep_memory.py [--cases 100x8 1000x8 10000x8 160x256]
"""

import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time


def peak_of_sweep(tasks, L, directory):
    temps = f"2.0:3.0:{tasks}"
    argv = [sys.executable, "-m", "quenlat", "sweep", "--L", str(L), "--temps", temps, "--replicas", "1",
            "--steps", "100", "--equil-sweeps", "10", "--no-plots", "--output", os.path.join(directory, "out")]
    start = time.perf_counter()
    # a fresh interpreter per case: RUSAGE_CHILDREN keeps the largest child's peak
    probe = [sys.executable, "-c",
             "import resource, subprocess, sys; subprocess.run(sys.argv[1:], check=True, "
             "stdout=subprocess.DEVNULL); print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)"] + argv
    out = subprocess.run(probe, capture_output=True, text=True, env=dict(os.environ, OMP_NUM_THREADS="1"))
    if out.returncode != 0:
        raise SystemExit(out.stderr)
    return int(out.stdout.split()[-1]) / 1024.0, time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cases", nargs="+", default=["100x8", "1000x8", "10000x8", "160x256"],
                        help="TASKSxL per case")
    args = parser.parse_args()
    print(f"{'tasks':>7} {'L':>5} {'peak RSS MiB':>13} {'MiB per task':>13} {'seconds':>8}")
    for case in args.cases:
        tasks, L = (int(x) for x in case.split("x"))
        with tempfile.TemporaryDirectory() as d:
            peak, seconds = peak_of_sweep(tasks, L, d)
        print(f"{tasks:>7} {L:>5} {peak:13.0f} {peak / tasks:13.3f} {seconds:8.1f}")


if __name__ == "__main__":
    main()
