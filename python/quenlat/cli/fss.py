"""``quenlat fss``: an answer planned for a time budget.

A coarse pass over the two smallest sizes finds where U crosses; then every
size runs at temperatures placed around that crossing, spaced by the width
of its energy histogram (quenlat.reweighting.fss_plan), each size a sweep of
its own in OUTPUT/L_<L>/ (with its checkpoint, its files and its
`quenlat report`), an equal share of the budget left: a fifth of its
planned steps first, then grown to fill its share at its own speed; last,
all sizes are reweighted together and the table of
T_c, 1/nu, gamma/nu and beta/nu is printed against the exact values, which
nothing before the table uses.  --reanalyse does the last step alone, on
the sweeps already in OUTPUT.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import time
from typing import Dict, List

from ..text.notation import value_error
from ..text.plural import plural
from .errors import RUN_STATUS, UsageError, say_error

__all__ = ["add_parser", "run"]

DEFAULT_SIZES = [16, 32, 64]
DEFAULT_MINUTES = 5.0
DEFAULT_OUTPUT = "quenlat-fss"
ALGORITHM = "wolff-philox"
"""Every run of a study: Wolff clusters from the counter-based stream, the fastest near T_c."""
ANALYSIS_SHARE = 0.05
"""The part of the budget kept for reweighting and fitting all sizes at the end."""
PROBE_SHARE = 0.2
"""The part of a size's planned steps run first, to measure its speed."""
SERIES_LIMIT = 1 << 20
"""Measurements each run keeps for the reweighting: thinned beyond that."""
TABLE = (("T_c", "T_c_from_binder_crossings"), ("1/nu", "inverse_nu"), ("gamma/nu", "gamma_over_nu_peak"),
         ("gamma/nu", "gamma_over_nu_at_T_ref"), ("beta/nu", "beta_over_nu"))
"""The rows of the table: the parameter and the fit it comes from."""


def add_parser(sub, sizes_action) -> None:
    fss = sub.add_parser(
        "fss", help="plan, run and analyse a finite-size scaling study for a time budget",
        description="Find T_c and the critical exponents 1/nu, gamma/nu and beta/nu: a coarse pass "
                    "locates the crossing of the Binder cumulants, then every size runs around it "
                    "(Wolff clusters), and all runs are reweighted together. "
                    "Each size is a sweep of its own in OUTPUT/L_<L>/.")
    fss.add_argument("--L", dest="sizes", nargs="+", action=sizes_action, metavar="L",
                     default=list(DEFAULT_SIZES),
                     help="lattice sizes, commas or spaces (default: "
                          f"{' '.join(map(str, DEFAULT_SIZES))})")
    fss.add_argument("--minutes", type=float, default=DEFAULT_MINUTES,
                     help="wall-time budget of the whole study, the coarse pass included "
                          "(default: %(default)s)")
    fss.add_argument("--replicas", type=int, default=2,
                     help="independent runs per temperature (default: %(default)s)")
    fss.add_argument("--seed", type=int, default=1, help="base seed (default: %(default)s)")
    fss.add_argument("--output", default=DEFAULT_OUTPUT, metavar="DIR",
                     help="directory of the study: coarse/, L_<L>/, fss.csv, fss.json "
                          "(default: %(default)s)")
    fss.add_argument("--force", action="store_true",
                     help="replace an earlier study's sweeps in DIR (default: off)")
    fss.add_argument("--quiet", action="store_true",
                     help="print only the table (default: off)")
    fss.add_argument("--reanalyse", action="store_true",
                     help="run nothing: analyse the sweeps already in DIR/L_<L>/ again and rewrite "
                          "fss.csv and fss.json (default: off)")


def _sweep(**options):
    from .. import api

    return api.sweep(plots=False, **options)


def run(args: argparse.Namespace) -> int:
    from ..output.errors import WriteFailed
    from ..sweep.errors import SweepError
    from ..sweep.mpienv import world

    sizes = sorted(set(args.sizes))
    if len(sizes) < 2:
        raise UsageError("quenlat fss needs at least two lattice sizes (--L)")
    if not (args.minutes > 0 and math.isfinite(args.minutes)):
        raise UsageError(f"--minutes must be a positive number, got {args.minutes}")
    budget = 60.0 * args.minutes
    start = time.perf_counter()
    comm = world()
    rank0 = comm.Get_rank() == 0
    workers = comm.Get_size() * _threads()
    output = os.path.abspath(args.output)

    def say(text: str) -> None:
        if rank0 and not args.quiet:  # one voice under mpirun
            print(text, flush=True)

    if args.reanalyse:
        if not rank0:
            return 0
        earlier = _earlier(output)
        results, plan, wall_time = _stored(output, sizes), earlier.get("plan", []), earlier.get("wall_time_s")
        minutes = earlier.get("minutes", args.minutes)
    else:
        try:
            results, plan = _run_study(args, sizes, budget, start, comm, rank0, workers, output, say)
            wall_time, minutes = None, args.minutes
        except SweepError as exc:
            say_error(str(exc), rank0)
            return RUN_STATUS
        if not rank0:
            return 0
    try:
        _analyse(results, plan, sizes, minutes, output, start, wall_time, say)
    except WriteFailed as exc:
        say_error(str(exc), True)
        return RUN_STATUS
    return 0


def _run_study(args, sizes, budget, start, comm, rank0, workers, output, say):
    """The coarse pass and every size's sweep: (results by size, the plan)."""
    from ..reweighting.fss_plan import (COARSE_SHARE, MIN_STEPS, coarse_specific_heat, coarse_temperatures,
                                        plan_sizes)
    from ..sweep.errors import SweepError

    # a long series: the reweighting is the whole point here (20 MB per run at most)
    common = dict(replicas=args.replicas, seed=args.seed, force=args.force, progress="none",
                  series_limit=SERIES_LIMIT)
    # 1. coarse pass: where do the smallest sizes' U cross, and how wide are the histograms?
    coarse_sizes = sizes[:2]
    coarse_temps = coarse_temperatures(coarse_sizes[1])
    coarse_updates = COARSE_SHARE * budget * workers / (len(coarse_temps) * args.replicas
                                                        * sum(L * L for L in coarse_sizes))
    per_update = 2e-8  # a first guess, corrected by the coarse pass's own time
    coarse_steps = max(500, min(20000, int(coarse_updates / per_update)))
    say(f"quenlat fss: L = {' '.join(map(str, sizes))}, {args.minutes:g} minutes, "
        f"{plural(workers, 'worker')}; coarse pass: L = {coarse_sizes[0]} {coarse_sizes[1]}, "
        f"{len(coarse_temps)} temperatures {coarse_temps[0]:g} .. {coarse_temps[-1]:g}, "
        f"{coarse_steps} steps")
    t0 = time.perf_counter()
    coarse = _sweep(L=coarse_sizes, temps=coarse_temps, steps=coarse_steps, algorithm=ALGORITHM,
                    output=os.path.join(output, "coarse"), **common)
    spent = time.perf_counter() - t0
    problem = T_star = C = None
    if rank0:
        fss = coarse.finite_size
        crossing = fss.scaling.T_ref if fss.scaling is not None else None
        if crossing is None or not crossing.found:
            problem = ("the coarse pass found no crossing of U between "
                       f"L = {coarse_sizes[0]} and {coarse_sizes[1]}; give larger sizes or a longer --minutes")
    # every rank learns the plan, or why there is none, so that none is left waiting
    problem = comm.bcast(problem, root=0)
    if problem is not None:
        raise SweepError(problem)
    if rank0:
        updates = coarse_steps * len(coarse_temps) * args.replicas * sum(L * L for L in coarse_sizes)
        per_update = spent * workers / updates
        C = coarse_specific_heat(fss.curves, crossing.value)
        say(f"coarse pass: U crosses at T* = {value_error(crossing.value, crossing.error)} ({spent:.0f} s)")
        T_star = crossing.value
    # 2. every size around T*, smallest first, each an equal share of the
    # budget left
    results, done = {}, []
    for k, L in enumerate(sizes):
        p = share = None
        if rank0:
            left = budget * (1.0 - ANALYSIS_SHARE) - (time.perf_counter() - start)
            share = max(left, 1.0) / (len(sizes) - k)
            p = plan_sizes([L], T_star, C, share, per_update, args.replicas, workers)[0]
        p = comm.bcast(p, root=0)  # every rank runs the same sweeps
        where = os.path.join(output, f"L_{p.L}")
        # a probe of the planned length first: speeds per site differ between
        # sizes, so the size's own speed says how far to grow it (a grown
        # sweep is the sweep made at once)
        probe = max(MIN_STEPS, int(PROBE_SHARE * p.steps))
        say(f"L = {p.L}: {len(p.temps)} temperatures {p.temps[0]:g} .. {p.temps[-1]:g}, "
            f"{min(probe, p.steps)} steps x {plural(args.replicas, 'replica')} to measure its speed")
        t0 = time.perf_counter()
        results[p.L] = _sweep(L=[p.L], temps=p.temps, steps=min(probe, p.steps), algorithm=ALGORITHM,
                              output=where, **common)
        spent = time.perf_counter() - t0
        steps = None
        if rank0:
            steps = min(probe, p.steps)
            per_update = spent * workers / (steps * len(p.temps) * args.replicas * L * L)
            steps += int(max(share - spent, 0.0) * steps / spent)
        steps = comm.bcast(steps, root=0)
        if steps > min(probe, p.steps):
            say(f"L = {p.L}: grown to {steps} steps")
            results[p.L] = _sweep(resume=where, steps=steps)
        done.append({"L": p.L, "temps": p.temps, "steps": steps})
    return results, done


def _stored(output: str, sizes: List[int]):
    """The sweeps of an earlier study, by size."""
    from .. import api

    missing = [L for L in sizes if not os.path.isdir(os.path.join(output, f"L_{L}"))]
    if missing:
        raise UsageError(f"no sweep of L = {' '.join(map(str, missing))} in {output}: "
                         "run the study first, without --reanalyse")
    return {L: api.load(os.path.join(output, f"L_{L}")) for L in sizes}


def _earlier(output: str) -> Dict:
    """The earlier analysis's fss.json, for its plan and wall time; {} if unreadable."""
    from ..output.regular_file import read_json

    try:
        doc = read_json(os.path.join(output, "fss.json"))
        return doc if isinstance(doc, dict) else {}
    except (OSError, ValueError):
        return {}


def _analyse(results, plan, sizes, minutes, output, start, wall_time, say) -> None:
    """All sizes reweighted together: the table, fss.csv and fss.json (with
    the study's budget and wall time: this run's, or the earlier one's when
    analysed again)."""
    from .. import __version__
    from ..output.staging import StagedFiles
    from ..output.tables import clean_json, fss_csv_bytes
    from ..reweighting import run_samples
    from ..reweighting.curves import reweighter
    from ..reweighting.finite_size import finite_size_scaling
    from ..reweighting.sweep_fss import SweepFiniteSize, fit_rows

    reweighters = {}
    for L, res in results.items():
        runs = [run_samples(r.results, res.tau["energy"][0, list(res.temps).index(r.T)])
                for r in res._runs.values()]
        reweighters[L] = reweighter(runs, min(20, min(len(r.bond_energy) for r in runs)))
    scaling = finite_size_scaling(reweighters)
    finite = SweepFiniteSize(True, scaling=scaling)
    rows = fit_rows(finite, 0.0)
    print("\n".join(_table(rows)))
    if wall_time is None:
        wall_time = time.perf_counter() - start
    doc = clean_json({"sizes": sizes, "minutes": minutes, "wall_time_s": wall_time, "plan": plan, "fits": rows,
                      "notes": scaling.notes})
    # both files replace the earlier ones together, or neither does
    staged = StagedFiles(output)
    for name, data in (("fss.csv", fss_csv_bytes(finite, 0.0)),
                       ("fss.json", (json.dumps(doc, indent=2, allow_nan=False) + "\n").encode())):
        staged.stage(name, lambda fh, data=data: fh.write(data) and None)
    staged.commit({"package": "quenlat", "version": __version__, "kind": "finite-size study"})
    say(f"files: {os.path.join(output, 'fss.csv')}, {os.path.join(output, 'fss.json')}; "
        f"{time.perf_counter() - start:.0f} s in all")


def _threads() -> int:
    from .. import _engine

    return int(_engine.openmp_threads())


def _table(rows: List[Dict]) -> List[str]:
    by_fit = {r["fit"]: r for r in rows}
    lines = [f"{'quantity':<9} {'value':>16} {'exact':>10} {'dev/err':>8} {'chi2/dof':>9} {'sizes':>9}  from"]
    for parameter, fit in TABLE:
        r = by_fit.get(fit)
        if r is None:
            lines.append(f"{parameter:<9} {'-':>16} {'':>10} {'':>8} {'':>9} {'':>9}  {fit}: not found")
            continue
        chi = f"{r['chi2_dof']:.2f}" if math.isfinite(r["chi2_dof"]) else "-"
        dev = f"{r['deviation']:+.2f}" if math.isfinite(r["deviation"]) else "-"
        sizes = f"{r['L_min']}-{r['L_max']}"
        lines.append(f"{parameter:<9} {value_error(r['value'], r['error']):>16} {r['exact']:>10.6g} "
                     f"{dev:>8} {chi:>9} {sizes:>9}  {fit}")
    return lines
