"""Wall time to a target standard error of the Binder cumulant U4, per algorithm.

One run per algorithm at (L, T), advanced in slices; after each slice the
run's bins are analysed as a sweep's are (Gamma method,
quenlat.analysis.point) and the clock stops once the error of U4 is at or
below the target. Only the simulation is timed (the equilibration included),
not the analysis. The algorithms compared are run in one process, one after
the other, so the ratio between them is the figure to read on a shared
machine.

    python bench/time_to_error.py [--L 64] [--T 2.269185] [--target 0.002]
                                  [--algorithms wolff swendsen-wang] [--repeats 3]

time_to_error() takes any chain that advances and gives a Run.results()-like
dict; bins_from_series() makes that dict from a plain series of E and m, bin
by bin as the engine bins its measurements, so that another program's chain
(bench/peer_table.py) is judged by the same estimator.
"""

import argparse
import json
import math
import os
import statistics
import time

import numpy as np

from quenlat import _engine
from quenlat.analysis.flags import MIN_TAUS
from quenlat.analysis.point import analyse_runs
from quenlat.sweep.engine import RUN_BINS
from quenlat.exact.onsager import T_C


class EngineChain:
    """A run of quenlat._engine measuring E and m every unit, nothing else."""

    def __init__(self, algorithm, L, T, seed, equilibration, lattice="square"):
        self.run = _engine.Run(algorithm, L, T, seed=seed, measurements=1 << 40, equilibration=equilibration,
                               correlation_every=1 << 30, bins=RUN_BINS, lattice=lattice)
        self.equilibration = equilibration

    def equilibrate(self):
        """(wall, CPU) seconds of the equilibration (Wolff's warm-up included)."""
        return self.advance(self.equilibration)

    def advance(self, n):
        """(wall, CPU) seconds of n more units."""
        c0, t0 = time.process_time(), time.perf_counter()
        self.run.advance(n)
        return time.perf_counter() - t0, time.process_time() - c0

    @property
    def measurements_done(self):
        return self.run.measurements_done

    def results(self):
        return self.run.results()


def bin_size_for(n, bins=RUN_BINS):
    """The engine's bin size after n measurements: its bins merge pairwise
    whenever there would be more than `bins` complete ones."""
    size = 1
    while n // size > bins:
        size *= 2
    return size


def bins_from_series(energy, m, L, T, h=0.0, bins=RUN_BINS, lattice="square"):
    """A Run.results()-like dict of the bins of a series of measurements.

    energy holds the lattice total E of every measurement, m the
    magnetisation per site. The bins are those the engine would keep of the
    same measurements (complete bins only, of bin_size_for(n)); no Fourier
    measurement is made, so S(k_min) has no weight."""
    energy = np.asarray(energy, dtype=np.float64)
    m = np.asarray(m, dtype=np.float64)
    if energy.shape != m.shape:
        raise ValueError(f"{len(energy)} energies but {len(m)} magnetisations")
    size = bin_size_for(len(m), bins)
    nb = len(m) // size

    def binned(x):
        return x[:nb * size].reshape(nb, size).mean(axis=1)

    m2 = m * m
    return {
        "L": L, "T": T, "h": h, "lattice": lattice,
        "measurements": len(m), "bin_size": size,
        "bin_abs_m": binned(np.abs(m)), "bin_m": binned(m), "bin_m2": binned(m2), "bin_m4": binned(m2 * m2),
        "bin_energy": binned(energy), "bin_energy2": binned(energy * energy),
        "bin_structure_factor": np.full(nb, np.nan), "bin_correlation_measurements": np.zeros(nb),
        "equilibration_units": np.zeros(0), "equilibration_energy": np.zeros(0),
    }


MIN_MEASUREMENTS = 10000
"""No error counts from a shorter run, whatever its tau_int seemed to be."""


def time_to_error(chain, L, T, target, cap_s=600.0, slice_units=2000):
    """Advance chain until the Gamma-method error of U4 is at or below target,
    or until its simulation has taken cap_s seconds of wall time.

    An error counts only from a run of MIN_MEASUREMENTS measurements and
    MIN_TAUS tau_int of its slowest quantity on (the length below which the
    package flags a point as too short): before that the estimate of the
    error is itself unreliable (a few thousand sweeps of single-spin
    Metropolis at T_c and L = 64 show a tau_int ten times too small), and
    stopping at the first that falls below the target would favour the runs
    that happen to underestimate it.

    Returns the wall and CPU seconds of the simulation (equilibration
    included), the measurements, U4 and its error, tau_int of the energy and
    of the slowest quantity in measurements, whether the target was
    reached, and the time it would take (the simulated time itself where
    reached): otherwise the production time scaled by (error / target)^2, the
    error of a mean falling like 1/sqrt(n), or to MIN_TAUS tau_int if that is
    longer."""
    eq_wall, eq_cpu = chain.equilibrate()
    wall, cpu = eq_wall, eq_cpu
    while True:
        w, c = chain.advance(slice_units)
        wall, cpu = wall + w, cpu + c
        with np.errstate(divide="ignore", invalid="ignore"):  # the first bins of a short run
            point = analyse_runs([chain.results()], L, T)
        error = point.error["binder"]
        n = chain.measurements_done
        tau = point.tau_max if math.isfinite(point.tau_max) else 0.0
        reached = error <= target and n >= max(MIN_TAUS * tau, MIN_MEASUREMENTS)
        if reached or wall >= cap_s or not math.isfinite(error):
            scale = 1.0 if reached else max((error / target) ** 2, MIN_TAUS * tau / n, MIN_MEASUREMENTS / n)
            return {"wall_s": wall, "cpu_s": cpu, "measurements": n, "error": error,
                    "u4": point.mean["binder"], "tau_energy": point.tau["energy"].tau, "tau_max": tau,
                    "reached": reached,
                    "equilibration_wall_s": eq_wall,
                    "estimated_wall_s": eq_wall + (wall - eq_wall) * scale,
                    "estimated_cpu_s": eq_cpu + (cpu - eq_cpu) * scale}
        # the error falls like 1/sqrt(n): take the next slice to about the
        # target, and no further than the time left
        need = max(n * ((error / target) ** 2 - 1.0), MIN_TAUS * tau - n, MIN_MEASUREMENTS - n)
        per_unit = max(wall - eq_wall, 1e-9) / n
        left = (cap_s - wall) / per_unit
        slice_units = int(min(max(need * 0.6, slice_units), 4 * n, max(left, 1.0))) + 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--L", type=int, default=64)
    parser.add_argument("--T", type=float, default=T_C)
    parser.add_argument("--target", type=float, default=0.002)
    parser.add_argument("--algorithms", nargs="+", default=["wolff", "swendsen-wang"],
                        choices=list(_engine.ALGORITHMS))
    parser.add_argument("--repeats", type=int, default=3, help="independent seeds per algorithm")
    parser.add_argument("--cap", type=float, default=600.0, help="seconds of simulation per run at most")
    args = parser.parse_args()
    rows = {}
    print(f"L = {args.L}, T = {args.T:.6f}, target SE(U4) = {args.target}, "
          f"OMP_NUM_THREADS = {os.environ.get('OMP_NUM_THREADS', 'unset')}")
    for algorithm in args.algorithms:
        times = []
        for r in range(args.repeats):
            chain = EngineChain(algorithm, args.L, args.T, 1000 + r, equilibration=1000)
            got = time_to_error(chain, args.L, args.T, args.target, cap_s=args.cap)
            times.append(got["estimated_wall_s"])
            mark = "" if got["reached"] else f" (capped at {got['wall_s']:.2f} s: scaled to the target)"
            print(f"  {algorithm:<14} seed {1000 + r}: {got['estimated_wall_s']:7.2f} s{mark}, "
                  f"{got['measurements']} measurements, U4 = {got['u4']:.4f}({round(got['error'] * 1e4)}), "
                  f"tau_E = {got['tau_energy']:.2f} measurements")
        rows[algorithm] = {"median_s": statistics.median(times), "min_s": min(times), "max_s": max(times)}
        print(f"{algorithm:<14} median {rows[algorithm]['median_s']:.2f} s "
              f"(min {min(times):.2f}, max {max(times):.2f})")
    print(json.dumps({"L": args.L, "T": args.T, "target": args.target, "seconds": rows}))


if __name__ == "__main__":
    main()
