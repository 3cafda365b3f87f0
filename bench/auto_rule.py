"""Measure what the choice of --algorithm auto rests on: for every candidate
algorithm, its integrated autocorrelation times and its time per unit over a
grid of (L, T, h), and from them its time to a given error.

The time to reach an error eps on a mean is (2 tau_int / n) var / eps^2
measurements' worth of units, so at one (L, T, h) the algorithms compare by

    cost = seconds per unit x 2 tau_int (in units),

the seconds spent per effectively independent measurement.  tau_int is
the package's own Gamma-method estimate (quenlat.analysis.point) of the
slowest of the energy, |m|, the signed m and m^2 (the signed m is what a
single-spin update cannot carry between the two phases below T_c: at h = 0
a run whose <m> lies more than STUCK_Z errors from the exact 0 is "stuck",
its cost infinite, as no run length gives it the right error bar); the
ratio printed is cost / the least cost at that point (1.00 for the best).  Runs are single-threaded
(OMP_NUM_THREADS=1, as a sweep of many tasks runs each task on one thread);
only the measured units are timed.  The thresholds of
quenlat.sweep.auto_algorithm were read from this table; the last column
says what the rule picks, and its ratio, so that a change of the engine's
speed that moves a boundary shows.

    OMP_NUM_THREADS=1 python bench/auto_rule.py [--L 16 32 64] [--units 20000]
        [--temps 1.5 2.0 ... 4.0] [--fields 0 0.1] [--json FILE]
"""

import argparse
import json
import math
import os
import time

from quenlat import _engine
from quenlat.analysis.point import analyse_runs
from quenlat.sweep.auto_algorithm import choose_algorithm
from quenlat.sweep.engine import RUN_BINS, even_sides_only

QUANTITIES = ("energy", "abs_m", "m", "m2")
STUCK_Z = 4.0
"""At h = 0, a run whose signed <m> is further than this many errors from 0
has not crossed between the two phases: its cost counts as infinite."""


def measure(algorithm, L, T, h, units, seed):
    """(seconds per unit, tau_int in units of the slowest quantity, approximate?)."""
    run = _engine.Run(algorithm, L, T, seed=seed, measurements=units, equilibration=max(1000, units // 10),
                      h=h, correlation_every=1 << 30, bins=RUN_BINS)
    run.advance(run.equilibration)
    start = time.perf_counter()
    run.advance()
    seconds = time.perf_counter() - start
    point = analyse_runs([run.results()], L, T)
    taus = [point.tau[q] for q in QUANTITIES]
    slowest = max(taus, key=lambda t: t.tau)
    m, m_error = point.mean["magnetization"], point.error["magnetization"]
    return seconds / units, max(0.5, slowest.tau), bool(slowest.approximate), \
        {q: point.tau[q].tau for q in QUANTITIES}, m / m_error if m_error > 0 else math.inf


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--L", type=int, nargs="+", default=[16, 32, 64, 33])
    parser.add_argument("--temps", type=float, nargs="+",
                        default=[1.5, 2.0, 2.2, 2.269, 2.4, 2.5, 2.6, 2.8, 3.0, 4.0])
    parser.add_argument("--fields", type=float, nargs="+", default=[0.0, 0.1])
    parser.add_argument("--units", type=int, default=20000, help="measured units per run")
    parser.add_argument("--algorithms", nargs="+", default=list(_engine.ALGORITHMS),
                        choices=list(_engine.ALGORITHMS))
    parser.add_argument("--json", help="also write every measurement to this file")
    args = parser.parse_args()
    print(f"units per run {args.units}, OMP_NUM_THREADS = {os.environ.get('OMP_NUM_THREADS', 'unset')}; "
          "cost = us per unit x 2 tau_int; ratio = cost / least cost ('~' tau only a bound, "
          "'stuck' at h = 0 <m> off 0 by more than STUCK_Z errors)")
    head = "".join(f"{a[:12]:>22}" for a in args.algorithms)
    rows = []
    for h in args.fields:
        for L in args.L:
            print(f"\nh = {h:g}, L = {L}\n{'T':>6}{head}   auto")
            for T in args.temps:
                cells = {}
                for k, algorithm in enumerate(args.algorithms):
                    if even_sides_only(algorithm) and L % 2:
                        continue
                    per_unit, tau, approx, taus, m_z = measure(algorithm, L, T, h, args.units, 7 + k)
                    # at h = 0 <m> = 0 exactly: a run stuck in one phase has no error bar worth the name
                    stuck = h == 0.0 and abs(m_z) > STUCK_Z
                    cells[algorithm] = {"us_per_unit": per_unit * 1e6, "tau": tau, "approximate": approx,
                                        "cost_us": math.inf if stuck else per_unit * 1e6 * 2 * tau,
                                        "taus": taus, "m_z": m_z, "stuck": stuck}
                best = min(c["cost_us"] for c in cells.values())
                line = f"{T:>6.3f}"
                for algorithm in args.algorithms:
                    c = cells.get(algorithm)
                    if c is None:
                        line += f"{'-':>22}"
                        continue
                    c["ratio"] = c["cost_us"] / best
                    ratio = "stuck" if c["stuck"] else f"{c['ratio']:.2f}"
                    text = (f"{c['us_per_unit']:.3g}us t{'~' if c['approximate'] else ''}{c['tau']:.3g}"
                            f" {ratio}")
                    line += f"{text:>22}"
                picked = choose_algorithm(L, T, h)
                line += f"   {picked} {cells[picked]['ratio']:.2f}" if picked in cells else f"   {picked}"
                print(line, flush=True)
                rows.append({"L": L, "T": T, "h": h, "auto": picked, "algorithms": cells})
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"units": args.units, "rows": rows}, f, indent=1)


if __name__ == "__main__":
    main()
