"""``quenlat fss``: an answer planned for a time budget.

A coarse pass over the two smallest sizes finds where U crosses; then every
size runs at temperatures placed around that crossing, spaced by the width
of its energy histogram (quenlat.reweighting.fss_plan), each size a sweep of
its own in OUTPUT/L_<L>/ (with its checkpoint, its files and its
`quenlat report`), an equal share of the budget left: a fifth of its
planned steps first, then grown to fill its share at its own speed
(quenlat.cli.fss_study); last, all sizes are reweighted together, the
table of T_c, 1/nu, gamma/nu and beta/nu is printed against the exact
values, which nothing before the table uses (quenlat.output.fss_table), and
fss.csv, fss.json and fss.png are written.

The plan is kept in OUTPUT/plan.json, so a long study is a batch job:
Ctrl-C or SIGTERM stops it with one line and exit status 130, every sweep's
state saved, and --resume OUTPUT goes on where it stopped.  --reanalyse does
the last step alone, on the sweeps already in OUTPUT, and names the sizes
short of their plan.  Under mpirun every rank runs every sweep; rank 0
alone decides, writes and prints.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import shlex
import signal
from typing import Any, Dict, List, Optional, Tuple

from .._version import __version__
from ..analysis.sweep_analysis import analyse_sweep
from ..output.errors import WriteFailed
from ..output.figure import or_left_out
from ..output.fss_plot import plot_fss
from ..output.fss_table import best_T_c, scaling_notes, table_lines
from ..output.lock import DirectoryLock
from ..output.occupant import occupant
from ..output.regular_file import read_json
from ..output.staging import StagedFiles
from ..output.study_plan import PLAN_NAME, StudyPlanError, finished_steps, read_plan, spent_seconds
from ..output.tables import clean_json, fss_csv_bytes
from ..reweighting.sweep_fss import fit_rows
from ..sweep import by_name
from ..sweep.engine import couplings_tuple
from ..sweep.errors import MPIUnavailable, SweepError
from ..sweep.lattice_words import couplings_text, is_default_lattice, lattice_words
from ..sweep.options import OPTIONS
from ..sweep.into_directory import Rank, check_output_dir
from ..sweep.mpienv import launcher_rank, world
from ..text.plural import plural
from . import sweep as sweep_command
from .errors import RUN_STATUS, RunError, UsageError, say_error, say_warning
from .fss_study import SERIES_LIMIT, agreed, new_plan, run_study, study_algorithm, study_lattice

__all__ = ["add_parser", "run"]

DEFAULT_SIZES = [16, 32, 64]
DEFAULT_MINUTES = 5.0
DEFAULT_REPLICAS = 2
DEFAULT_SEED = 1
DEFAULT_OUTPUT = "quenlat-fss"
_STUDY_OPTIONS = {"sizes": "--L", "minutes": "--minutes", "replicas": "--replicas", "seed": "--seed",
                  "output": "--output", "lattice": "--lattice", "J": "--J"}
"""The options that make a study, which --resume takes from its plan instead."""
_STUDY_FILES = ("fss.csv", "fss.json", "fss.png")
"""The analysis's files next to manifest.json: one not written by this analysis goes."""


def add_parser(sub, sizes_action, couplings_action) -> None:
    fss = sub.add_parser(
        "fss", help="plan, run and analyse a finite-size scaling study for a time budget",
        description="Find T_c and the critical exponents 1/nu, gamma/nu and beta/nu: a coarse pass "
                    "around the lattice's exact T_c locates the crossing of the Binder cumulants, then "
                    "every size runs around that crossing (Wolff clusters), and all runs are reweighted "
                    "together. Each size is a sweep of its own in OUTPUT/L_<L>/; the plan is in "
                    "OUTPUT/plan.json.")
    fss.add_argument("--L", dest="sizes", nargs="+", action=sizes_action, metavar="L", default=None,
                     help="lattice sizes, commas or spaces (default: "
                          f"{' '.join(map(str, DEFAULT_SIZES))})")
    fss.add_argument("--lattice", default=None, choices=list(OPTIONS["lattice"].choices()),
                     help=f"lattice kind, L x L cells on a torus, as quenlat sweep takes it "
                          f"(default: {OPTIONS['lattice'].default})")
    fss.add_argument("--J", dest="J", nargs="+", action=couplings_action, metavar="J", default=None,
                     help="ferromagnetic couplings, every J > 0: one for every bond, or one per bond "
                          f"direction separated by commas, as quenlat sweep takes them "
                          f"(default: {OPTIONS['J'].default:g})")
    fss.add_argument("--minutes", type=float, default=None,
                     help="wall-time budget of the whole study, the coarse pass included "
                          f"(default: {DEFAULT_MINUTES:g})")
    fss.add_argument("--replicas", type=int, default=None,
                     help=f"independent runs per temperature (default: {DEFAULT_REPLICAS})")
    fss.add_argument("--seed", type=int, default=None, help=f"base seed (default: {DEFAULT_SEED})")
    fss.add_argument("--output", default=None, metavar="DIR",
                     help="directory of the study: plan.json, coarse/, L_<L>/, fss.csv, fss.json, fss.png "
                          f"(default: {DEFAULT_OUTPUT})")
    fss.add_argument("--force", action="store_true",
                     help="start again in a directory that holds an earlier study, replacing its sweeps "
                          "(default: off)")
    fss.add_argument("--resume", default=None, metavar="DIR",
                     help="go on with the study in DIR where it stopped, by its plan: finished sweeps are "
                          "kept, an interrupted one goes on from its checkpoint (default: a new study)")
    fss.add_argument("--quiet", action="store_true",
                     help="print only the table (default: off)")
    fss.add_argument("--reanalyse", action="store_true",
                     help="run nothing: analyse the sweeps already in DIR/L_<L>/ again, say which sizes "
                          "are short of their plan, and rewrite fss.csv, fss.json and fss.png (default: off)")


def _given(args: argparse.Namespace) -> List[str]:
    return [flag for dest, flag in _STUDY_OPTIONS.items() if getattr(args, dest) is not None]


def _checked(args: argparse.Namespace) -> Tuple[str, Optional[Dict[str, Any]], List[int], float]:
    """(the study's directory, its plan where it has one, sizes, budget in
    minutes) of the arguments, checked on every rank before MPI starts;
    args.lattice and args.J set to the study's."""
    if args.resume is not None:
        conflicts = _given(args) + [flag for flag, on in (("--force", args.force),
                                                          ("--reanalyse", args.reanalyse)) if on]
        if conflicts:
            raise UsageError(f"--resume takes the study's settings from its plan; drop {', '.join(conflicts)}")
        output = os.path.abspath(args.resume)
        try:
            plan = read_plan(output)
        except StudyPlanError as exc:
            raise UsageError(str(exc)) from None
        if plan is None:
            raise UsageError(f"{output} holds no plan.json of a quenlat fss study: nothing to resume "
                             f"(start one with: quenlat fss --output {shlex.quote(args.resume)})")
        args.lattice, args.J = study_lattice(plan)
        return output, plan, sorted(plan["sizes"]), float(plan["minutes"])
    args.lattice = args.lattice or OPTIONS["lattice"].default
    args.J = OPTIONS["J"].default if args.J is None else args.J
    if not all(j > 0 for j in couplings_tuple(args.J)):
        raise UsageError(f"quenlat fss studies ferromagnetic couplings, every J > 0 (m is then the order "
                         f"parameter); got J = {couplings_text(args.J)}")
    output = os.path.abspath(args.output or DEFAULT_OUTPUT)
    plan = None
    if args.reanalyse:
        try:
            plan = read_plan(output)
        except StudyPlanError as exc:
            raise UsageError(str(exc)) from None
    sizes = sorted(set(args.sizes or (plan["sizes"] if plan else DEFAULT_SIZES)))
    if len(sizes) < 2:
        raise UsageError("quenlat fss needs at least two lattice sizes (--L)")
    minutes = args.minutes if args.minutes is not None else DEFAULT_MINUTES
    if not (minutes > 0 and math.isfinite(minutes)):
        raise UsageError(f"--minutes must be a positive number, got {minutes}")
    if not args.reanalyse:
        _check_sweep_options(sizes, args)
    return output, plan, sizes, minutes


def _check_sweep_options(sizes: List[int], args: argparse.Namespace) -> None:
    """The study's sweep options checked as `quenlat sweep` checks them, before anything runs."""
    try:
        by_name.plan(dict(L=sizes, temps=[2.0], steps=1000, algorithm=study_algorithm(args.lattice, args.J),
                          series_limit=SERIES_LIMIT, lattice=args.lattice, J=args.J,
                          replicas=DEFAULT_REPLICAS if args.replicas is None else args.replicas,
                          seed=DEFAULT_SEED if args.seed is None else args.seed), "quenlat fss")
    except (ValueError, TypeError) as exc:
        raise UsageError(str(exc)) from None


def _study_occupant(directory: str) -> Optional[str]:
    """What of an earlier study, or of a sweep, the directory holds; None if nothing."""
    if not os.path.isdir(directory):
        return None
    if os.path.exists(os.path.join(directory, PLAN_NAME)):
        return f"a finite-size study ({PLAN_NAME})"
    names = os.listdir(directory)
    if "fss.json" in names or "coarse" in names or any(n.startswith("L_") for n in names):
        return "an earlier finite-size study"
    return occupant(directory)


def _advice(output: str) -> str:
    """How to go on after an interrupt."""
    if os.path.exists(os.path.join(output, PLAN_NAME)):
        return (f"the study's plan and its sweeps' saved states are in {output}; go on with: "
                f"quenlat fss --resume {shlex.quote(output)}")
    return "nothing was started"


def run(args: argparse.Namespace) -> int:
    output, plan, sizes, minutes = _checked(args)

    signal.signal(signal.SIGINT, sweep_command.interrupt_once)
    signal.signal(signal.SIGTERM, sweep_command.interrupt_once)  # a batch job's time limit: save, then end
    if args.reanalyse:
        try:
            return _reanalyse(output, plan, sizes, args.quiet)
        except KeyboardInterrupt as exc:  # the earlier files stay until the new ones replace them all
            return sweep_command.interrupted(exc)
    try:
        comm = world()
        Rank.value, Rank.comm, Rank.control = comm.Get_rank(), comm, comm.Dup()
        rank0 = comm.Get_rank() == 0

        def say(text: str) -> None:
            if rank0 and not args.quiet:  # one voice under mpirun
                print(text, flush=True)

        return _study(args, output, plan, sizes, minutes, comm, say)
    except (RunError, MPIUnavailable) as exc:
        say_error(str(exc), Rank.value == 0)
        return RUN_STATUS
    except KeyboardInterrupt as exc:
        return sweep_command.interrupted(exc, _advice(output) if Rank.value == 0 else "")
    except Exception as exc:  # a bug: one line, and no rank left waiting
        if os.environ.get("QUENLAT_TRACEBACK"):
            raise
        say_error(f"internal error: {type(exc).__name__}: {exc} (set QUENLAT_TRACEBACK=1 to see the traceback)")
        if Rank.comm is not None and Rank.comm.Get_size() > 1:
            Rank.comm.Abort(1)
        return RUN_STATUS


def _study(args, output, plan, sizes, minutes, comm, say):
    """Lock the study's directory, run what is left of the study, analyse it; the exit status."""
    rank0 = comm.Get_rank() == 0
    lock = DirectoryLock(output)

    def claim():
        problem = check_output_dir(output) or lock.acquire()
        if problem:
            raise SweepError(problem)
        there = _study_occupant(output)
        if plan is None and there is not None and not args.force:
            raise SweepError(f"{output} already holds {there}; give --resume {shlex.quote(output)} to go on "
                             "with a study, --force to start again, or another --output")
        return plan if plan is not None else new_plan(sizes, minutes, _default(args.replicas, DEFAULT_REPLICAS),
                                                      _default(args.seed, DEFAULT_SEED), comm.Get_size() * _threads(),
                                                      args.lattice, args.J)

    try:
        try:
            study = agreed(comm, claim)
        except SweepError as exc:
            raise RunError(str(exc)) from None
        workers = study["workers"]
        lattice, J = study_lattice(study)
        say(f"quenlat fss: L = {' '.join(map(str, study['sizes']))}, {study['minutes']:g} minutes, "
            f"{plural(workers, 'worker')}"
            + ("" if is_default_lattice(lattice, J) else f", {lattice_words(lattice, J)}, {study['algorithm']}")
            + (f"; resumed from {output}" if args.resume else ""))
        if args.resume and comm.Get_size() * _threads() != workers:
            say(f"note: the study was planned for {plural(workers, 'worker')}; its steps stay as planned")
        try:
            results = run_study(study, output, comm, say)
        except SweepError as exc:
            raise RunError(str(exc)) from None
        if not rank0:
            return 0
        try:
            _analyse(results, study, output, [], say)
        except WriteFailed as exc:
            say_error(str(exc), True)
            return RUN_STATUS
        return 0
    finally:
        lock.release()


def _default(value, default):
    return default if value is None else value


def _reanalyse(output: str, plan: Optional[Dict[str, Any]], sizes: List[int], quiet: bool) -> int:
    """The sweeps in OUTPUT analysed again, on rank 0 alone; the sizes short of the plan named."""
    if launcher_rank() != 0:
        return 0
    if plan is None:  # a study of an earlier version: its plan is in its fss.json
        earlier = _earlier(output)
        plan = {"sizes": sizes, "minutes": earlier.get("minutes"), "runs": earlier.get("plan", []),
                "wall_time_s": earlier.get("wall_time_s")}
    results, short = _stored(output, sizes, plan)
    if short:
        say_warning("short of the study's plan, analysed as they stand: "
                    + "; ".join(s["text"] for s in short)
                    + (f"; go on with: quenlat fss --resume {shlex.quote(output)}" if "sessions" in plan else ""))

    def say(text: str) -> None:
        if not quiet:
            print(text, flush=True)
    try:
        _analyse(results, plan, output, short, say)
    except WriteFailed as exc:
        say_error(str(exc), True)
        return RUN_STATUS
    return 0


def _stored(output: str, sizes: List[int], plan: Dict[str, Any]):
    """The finished sweeps of a study, by size, and the sizes short of the
    plan ({L, steps, planned, text}); UsageError with fewer than two to analyse."""
    planned = {r.get("L"): r for r in plan.get("runs", []) if isinstance(r, dict)}
    results, short = {}, []
    for L in sizes:
        where = os.path.join(output, f"L_{L}")
        done = finished_steps(where)
        want = planned.get(L, {}).get("steps")
        if done is None:
            short.append({"L": L, "steps": 0, "planned": want, "text": f"L = {L} has no results yet"})
            continue
        if isinstance(want, int) and done < want:
            short.append({"L": L, "steps": done, "planned": want,
                          "text": f"L = {L} has {done} of its {want} planned steps"
                                  + ("" if planned[L].get("final", True) else " (its speed not yet measured)")})
        results[L] = by_name.load(where)
    if len(results) < 2:
        missing = [s["L"] for s in short if s["steps"] == 0]
        raise UsageError(f"no sweep of L = {' '.join(map(str, missing))} in {output}: "
                         + ("go on with the study: quenlat fss --resume " + shlex.quote(output)
                            if "sessions" in plan else "run the study first, without --reanalyse"))
    return results, short


def _earlier(output: str) -> Dict:
    """The earlier analysis's fss.json, for its plan and wall time; {} if unreadable."""
    try:
        doc = read_json(os.path.join(output, "fss.json"))
        return doc if isinstance(doc, dict) else {}
    except (OSError, ValueError):
        return {}


def _wall_time(plan: Dict[str, Any]) -> Optional[float]:
    if isinstance(plan.get("sessions"), list):
        return spent_seconds(plan)
    return plan.get("wall_time_s")


def _analyse(results, plan, output, short, say) -> None:
    """All sizes reweighted together, as a sweep of them all would be: the
    table, then fss.csv, fss.json and fss.png (a figure that cannot be drawn
    is left out, noted) replaced together."""
    records = [r for res in results.values() for r in res._runs.values()]
    every = {res._settings.measure_every for res in results.values()}
    analysed = analyse_sweep(records, every.pop() if len(every) == 1 else 1)
    finite = analysed.finite_size
    print("\n".join(table_lines(finite)), flush=True)
    runs = [{k: r[k] for k in ("L", "temps", "steps") if k in r} for r in plan.get("runs", [])]
    doc = clean_json({"sizes": sorted(results), "lattice": finite.lattice, "J": finite.J,
                      "exact_T_c": finite.exact_T_c, "minutes": plan.get("minutes"), "wall_time_s": _wall_time(plan),
                      "plan": runs, "short_of_plan": [{k: s[k] for k in ("L", "steps", "planned")} for s in short],
                      "T_c": best_T_c(finite), "fits": fit_rows(finite, 0.0), "notes": scaling_notes(finite),
                      "reason": None if finite.available else finite.reason})
    left_out: Dict[str, str] = {}
    staged = StagedFiles(output)
    files = [("fss.json", lambda fh: fh.write((json.dumps(doc, indent=2, allow_nan=False) + "\n").encode())
              and None)]
    if finite.available:
        files += [("fss.csv", lambda fh: fh.write(fss_csv_bytes(finite, 0.0)) and None),
                  ("fss.png", or_left_out("fss.png", lambda fh: plot_fss(finite, analysed.points, fh), left_out))]
    try:
        for name, write in files:
            staged.stage(name, write)
    except BaseException:
        staged.discard()
        raise
    # every file replaces the earlier ones together, or none does
    staged.commit({"package": "quenlat", "version": __version__, "kind": "finite-size study"}, stale=_STUDY_FILES)
    for name, why in left_out.items():
        say(f"{name} left out: {why}")
    wall, sessions = _wall_time(plan), len(plan.get("sessions") or [])
    say("files: " + ", ".join(os.path.join(output, n) for n in _STUDY_FILES if n in staged.committed)
        + ("" if wall is None else f"; the study ran {wall:.0f} s" + (f" in {sessions} sessions" if sessions > 1 else "")))


def _threads() -> int:
    from .. import _engine

    return int(_engine.openmp_threads())
