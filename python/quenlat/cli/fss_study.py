"""Running a `quenlat fss` study, step by step, each step kept in its plan.

1. The plan (plan.json) is written before the first sweep.
2. The coarse pass (OUTPUT/coarse/) finds T* and C; every size's
   temperatures and planned steps follow and are written to the plan.
3. Every size, smallest first, in OUTPUT/L_<L>/: a part of its planned
   steps first, whose wall time gives its speed; its final steps, to fill
   an equal share of the budget left, go into the plan; then the sweep
   grows to them (a grown sweep is the sweep made at once).

A study that is stopped goes on from its plan: a step whose results are
complete is not run again, an interrupted sweep goes on from its
checkpoint, a sweep not begun starts.  The budget counts the wall time of
every session (the plan's sessions).

Under mpirun every rank runs the same sweeps: rank 0 decides each step and
writes the plan, the others are told what it decided (agreed()), or why
there is nothing to do, so that none is left waiting.
"""

from __future__ import annotations

import json
import os
import time
from typing import Any, Callable, Dict, List, Tuple

from .._version import __version__
from ..output.errors import StoreError, WriteFailed
from ..output.study_plan import PLAN_KIND, spent_seconds, sweep_stage, write_plan
from ..reweighting.fss_plan import (COARSE_SHARE, MIN_STEPS, coarse_specific_heat, coarse_temperatures,
                                    plan_sizes)
from ..exact.critical import critical_temperature
from ..sweep import by_name, engine
from ..sweep.engine import Couplings
from ..sweep.errors import SweepError, as_option
from ..text.notation import value_error
from ..text.plural import plural
from .errors import say_warning

__all__ = ["STUDY_ALGORITHMS", "ANALYSIS_SHARE", "CHECKPOINT_MINUTES", "FIRST_GUESS", "PROBE_SHARE", "SERIES_LIMIT", "agreed",
           "new_plan", "run_study", "study_algorithm", "study_lattice", "study_sweep_options"]

STUDY_ALGORITHMS = ("wolff-philox", "wolff")
"""The algorithm of every run of a study, the first of these that runs the
lattice and couplings: Wolff clusters from the counter-based stream, the
fastest near T_c, where it runs (the square with J = 1), else the Wolff
clusters of every lattice and coupling."""
ANALYSIS_SHARE = 0.05
"""The part of the budget kept for reweighting and fitting all sizes at the end."""
PROBE_SHARE = 0.2
"""The part of a size's planned steps run first, to measure its speed."""
SERIES_LIMIT = 1 << 20
"""Measurements each run keeps for the reweighting: thinned beyond that."""
CHECKPOINT_MINUTES = 5.0
"""How often every sweep of a study saves its tasks' states: a study killed
outright (not stopped by a signal, which saves them) loses at most this much."""
FIRST_GUESS = {("wolff-philox", "square"): 2e-8, ("wolff", "square"): 4e-8, ("wolff", "triangular"): 1e-7,
               ("wolff", "honeycomb"): 4e-8}
"""Seconds per site update of a study's runs near T_c on one core, by
(algorithm, lattice), before anything has been measured: the coarse pass's
steps are planned from it, and it measures the speed the rest is planned
from.  Wolff clusters of the general lattices cost about twice the square's
counter-based ones per site, five times on the triangular lattice (six
neighbours to try)."""


def study_algorithm(lattice: str, J: Couplings) -> str:
    """The first of STUDY_ALGORITHMS that runs this lattice with these couplings."""
    return next(name for name in STUDY_ALGORITHMS if engine.runs_lattice(name, lattice, J))


def study_lattice(plan: Dict[str, Any]) -> Tuple[str, Couplings]:
    """(lattice, J) of a study: a plan made before there were other lattices is the square's with J = 1."""
    J = plan.get("J", 1.0)
    return str(plan.get("lattice", engine.DEFAULT_LATTICE)), tuple(J) if isinstance(J, list) else J


def study_sweep_options(plan: Dict[str, Any]) -> Dict[str, Any]:
    """The options every sweep of the study shares."""
    lattice, J = study_lattice(plan)
    return dict(replicas=plan["replicas"], seed=plan["seed"], algorithm=plan["algorithm"], progress="none",
                series_limit=SERIES_LIMIT, checkpoint_every=CHECKPOINT_MINUTES, lattice=lattice, J=J)


def new_plan(sizes: List[int], minutes: float, replicas: int, seed: int, workers: int,
             lattice: str = engine.DEFAULT_LATTICE, J: Couplings = 1.0) -> Dict[str, Any]:
    """The plan of a new study, before the coarse pass: its sizes, budget,
    lattice, couplings and algorithm, and the coarse pass's temperatures and steps."""
    # 1. coarse pass: where do the smallest sizes' U cross, and how wide are the histograms?
    coarse_sizes = sizes[:2]
    temps = coarse_temperatures(coarse_sizes[1], critical_temperature(lattice, J), lattice)
    algorithm = study_algorithm(lattice, J)
    updates = COARSE_SHARE * 60.0 * minutes * workers / (len(temps) * replicas
                                                         * sum(engine.sites(L, lattice) for L in coarse_sizes))
    steps = max(500, min(20000, int(updates / FIRST_GUESS[algorithm, lattice])))
    return {"kind": PLAN_KIND, "version": __version__, "created": time.strftime("%Y-%m-%dT%H:%M:%S%z"),
            "sizes": list(sizes), "minutes": float(minutes), "replicas": int(replicas), "seed": int(seed),
            "lattice": lattice, "J": J, "algorithm": algorithm, "workers": int(workers),
            "coarse": {"sizes": coarse_sizes, "temps": temps, "steps": steps},
            "T_star": None, "runs": [], "sessions": []}


def agreed(comm, decide: Callable[[], Any]) -> Any:
    """decide() on rank 0 and its value on every rank; its failure, one line,
    raised as SweepError on every rank."""
    value = problem = None
    if comm.Get_rank() == 0:
        try:
            value = decide()
        except (SweepError, WriteFailed, StoreError) as exc:
            problem = str(exc)
        except Exception as exc:  # a bug: one line on every rank rather than ranks left waiting
            problem = f"internal error: {type(exc).__name__}: {exc}"
    value, problem = comm.bcast((value, problem), root=0)
    if problem is not None:
        raise SweepError(problem)
    return value


class _Session:
    """This session of the study: its entry in the plan's sessions, kept up to date on rank 0."""

    def __init__(self, plan: Dict[str, Any], output: str, comm):
        self.plan, self.output, self.comm = plan, output, comm
        self.start = time.perf_counter()
        if comm.Get_rank() == 0:
            plan["sessions"].append({"started": time.strftime("%Y-%m-%dT%H:%M:%S%z"), "wall_time_s": 0.0,
                                     "mpi_size": comm.Get_size()})

    def save(self) -> None:
        """The plan with this session's wall time so far, to its file (rank 0)."""
        if self.comm.Get_rank() == 0:
            self.plan["sessions"][-1]["wall_time_s"] = time.perf_counter() - self.start
            write_plan(self.output, self.plan)

    def spent(self) -> float:
        self.plan["sessions"][-1]["wall_time_s"] = time.perf_counter() - self.start
        return spent_seconds(self.plan)


def _sweep_seconds(directory: str) -> float:
    """The wall time of a finished sweep over all its sessions, from its results.json."""
    path = os.path.join(directory, "results.json")
    try:
        with open(path, encoding="utf-8") as fh:
            doc = json.load(fh)
        seconds = float(doc.get("wall_time_all_sessions_s") or doc["wall_time_sweep_s"])
    except (OSError, ValueError, KeyError, TypeError) as exc:
        raise SweepError(f"cannot read the wall time of the sweep in {directory} ({exc})") from None
    return max(seconds, 1e-3)


def _run(comm, plan: Dict[str, Any], stage: str, where: str, sweep: Dict[str, Any]):
    """One sweep of the study as its directory stands: 'saved' goes on from
    its checkpoint (grown to sweep's steps), 'new' starts (its directory is
    the study's own, so whatever a killed run left there goes); its Results
    on rank 0."""
    try:
        if stage == "saved":
            planned = by_name.plan(dict(steps=sweep["steps"], progress="none", plots=False), "quenlat fss",
                                   resume=where)
        else:
            planned = by_name.plan(dict(output=where, force=True, plots=False,
                                        **study_sweep_options(plan), **sweep), "quenlat fss")
        return by_name.run(planned, as_option)
    except (ValueError, TypeError) as exc:  # the sweep's own check of its options
        raise SweepError(str(exc)) from None


def run_study(plan: Dict[str, Any], output: str, comm, say: Callable[[str], None]) -> Dict[int, Any]:
    """Every sweep of the study that is not done yet; the Results by size on rank 0."""
    session = _Session(plan, output, comm)
    try:
        return _steps(plan, output, comm, say, session)
    except KeyboardInterrupt:
        try:  # the session's time counts against the budget when the study goes on
            session.save()
        except WriteFailed as exc:
            say_warning(f"{exc}; this session's time is not counted against the budget")
        raise


def _steps(plan: Dict[str, Any], output: str, comm, say: Callable[[str], None], session: "_Session") -> Dict[int, Any]:
    budget = 60.0 * plan["minutes"] * (1.0 - ANALYSIS_SHARE)
    workers, replicas = plan["workers"], plan["replicas"]
    agreed(comm, session.save)  # the plan is on disk before the first sweep

    coarse, where = plan["coarse"], os.path.join(output, "coarse")
    stage = agreed(comm, lambda: sweep_stage(where, coarse["steps"]))
    done = None
    if stage != "done":
        say(f"coarse pass: L = {' '.join(map(str, coarse['sizes']))}, {len(coarse['temps'])} temperatures "
            f"{coarse['temps'][0]:g} .. {coarse['temps'][-1]:g}, {coarse['steps']} steps"
            + (", going on from its checkpoint" if stage == "saved" else ""))
        done = _run(comm, plan, stage, where, dict(L=coarse["sizes"], temps=coarse["temps"], steps=coarse["steps"]))

    def place() -> List[Dict[str, Any]]:
        """T* from the coarse pass, and every size's temperatures and planned steps, once."""
        if plan["T_star"] is None:
            fss = (done if done is not None else by_name.load(where)).finite_size
            crossing = fss.scaling.T_ref if fss.scaling is not None else None
            if crossing is None or not crossing.found:
                raise SweepError("the coarse pass found no crossing of U between L = "
                                 f"{coarse['sizes'][0]} and {coarse['sizes'][1]}; give larger sizes or a "
                                 "longer --minutes")
            lattice = study_lattice(plan)[0]
            updates = coarse["steps"] * len(coarse["temps"]) * replicas * sum(engine.sites(L, lattice)
                                                                              for L in coarse["sizes"])
            per_update = _sweep_seconds(where) * workers / updates
            C = coarse_specific_heat(fss.curves, crossing.value)
            sized = plan_sizes(plan["sizes"], crossing.value, C, max(budget - session.spent(), 1.0), per_update,
                               replicas, workers, lattice)
            plan["T_star"] = {"value": crossing.value, "error": crossing.error}
            plan["runs"] = [{"L": p.L, "temps": p.temps, "steps": p.steps,
                             "probe_steps": min(max(MIN_STEPS, int(PROBE_SHARE * p.steps)), p.steps),
                             "final": False} for p in sized]
            session.save()
        say(f"coarse pass: U crosses at T* = {value_error(plan['T_star']['value'], plan['T_star']['error'])}")
        return plan["runs"]

    runs = agreed(comm, place)
    results: Dict[int, Any] = {}
    for k, run in enumerate(runs):
        L, where = run["L"], os.path.join(output, f"L_{run['L']}")
        got = None
        if not run["final"]:
            # a part of the planned steps first: speeds per site differ between
            # sizes, so the size's own speed says how far to grow it
            stage = agreed(comm, lambda: sweep_stage(where, run["probe_steps"]))
            if stage != "done":
                say(f"L = {L}: {len(run['temps'])} temperatures {run['temps'][0]:g} .. {run['temps'][-1]:g}, "
                    f"{run['probe_steps']} steps x {plural(replicas, 'replica')} to measure its speed"
                    + (", going on from its checkpoint" if stage == "saved" else ""))
                got = _run(comm, plan, stage, where, dict(L=[L], temps=run["temps"], steps=run["probe_steps"]))

            def final(k=k) -> Dict[str, Any]:
                entry = plan["runs"][k]  # the plan's own: what agreed() hands out are copies
                probe, seconds = entry["probe_steps"], _sweep_seconds(where)
                # the share of the time left as it stood before this size began
                share = (max(budget - session.spent(), 0.0) + seconds) / (len(runs) - k)
                entry["steps"] = probe + int(max(share - seconds, 0.0) * probe / seconds)
                entry["final"] = True
                session.save()
                return entry

            run = runs[k] = agreed(comm, final)
        stage = agreed(comm, lambda: sweep_stage(where, run["steps"]))
        if stage != "done":
            say(f"L = {L}: " + ("grown to " if got is not None else
                                "going on from its checkpoint to " if stage == "saved" else "")
                + f"{run['steps']} steps")
            got = _run(comm, plan, stage, where, dict(L=[L], temps=run["temps"], steps=run["steps"]))
        if comm.Get_rank() == 0:
            results[L] = got if got is not None else by_name.load(where)
    agreed(comm, session.save)
    return results
