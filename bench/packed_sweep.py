#!/usr/bin/env python
"""Sweeps of many tasks of one side: multispin against multispin-packed.

A sweep packs its multispin-packed tasks of one side and schedule into one
lattice (up to 64 per lattice); multispin runs each task alone. Both run
the same updates (tau_int alike), so the ratio of their wall times is the
ratio of their times to a given error. Printed per L: multispin's time over
multispin-packed's for 16 tasks, with a measurement every sweep (E, m, the
Fourier part and the series, as a command-line sweep measures) and with one
every 20th sweep. On one thread (OMP_NUM_THREADS=1), one process:

    OMP_NUM_THREADS=1 python bench/packed_sweep.py [--tasks 16] [--repeats 3]

The limit of --algorithm auto's use of multispin-packed
(quenlat/sweep/auto_algorithm.py, PACKED_MAX_L) rests on this table.
"""

import argparse
import statistics
import time

from mpi4py import MPI  # noqa: F401  (the engine's sweep needs MPI started)

from quenlat import _engine


def seconds(algorithm, L, tasks, every):
    n = max(20, int(4e6 / (L * L)))
    batch = [dict(algorithm=algorithm, L=L, T=2.9 + 0.01 * i, seed=i, measurements=n // every,
                  measure_every=every, equilibration=n // 10, series=True) for i in range(tasks)]
    start = time.perf_counter()
    _engine.run_sweep(batch, "none")
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tasks", type=int, default=16)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--L", type=int, nargs="+", default=[4, 8, 16, 32, 64, 128])
    args = parser.parse_args()
    print("%5s  %28s  %28s" % ("L", "every sweep: multispin/packed", "every 20th: multispin/packed"))
    for L in args.L:
        ratios = []
        for every in (1, 20):
            r = [seconds("multispin", L, args.tasks, every) / seconds("multispin-packed", L, args.tasks, every)
                 for _ in range(args.repeats)]
            ratios.append(statistics.median(r))
        print("%5d  %28.2f  %28.2f" % (L, *ratios), flush=True)


if __name__ == "__main__":
    main()
