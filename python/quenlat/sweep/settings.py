"""A sweep's settings, checked: from the options as the command line or
quenlat.sweep() give them, or from a file (a checkpoint, results.json,
timeseries.h5).  SettingsError names the options by their names, for each
front end to write in its own words."""

from __future__ import annotations

import math
import os
from types import SimpleNamespace
from typing import Any, List, Optional

from ..text.plural import plural
from . import engine
from .auto_algorithm import AUTO_ALGORITHM, algorithm_choices, choose_algorithm
from .engine import (AUTO, COUNT_MAX, DEFAULT_LATTICE, algorithm_names, algorithm_parameters, coupling_count,
                     couplings_tuple, even_sides_only, lattice_kinds, max_side, runs_lattice, sides_run_by)
from .lattice_words import couplings_text
from .errors import GridError, SettingsError
from .grid import check_label_collisions, parse_temperatures
from .plan import MAX_TASKS, SEED_RULES, Settings, shared_replica_seed

__all__ = ["settings_from_options", "settings_from_dict", "checkpoint_minutes", "temperatures",
           "ALLOWED_WITH_RESUME", "CHECKPOINT_MINUTES"]

ALLOWED_WITH_RESUME = {"command", "resume", "checkpoint_every", "plots", "progress", "quiet", "no_states"}
"""What may differ in a resumed sweep: how it runs, not what it computes."""

CHECKPOINT_MINUTES = (1.0 / 60.0, 7 * 24 * 60.0)
"""--checkpoint-every from one second to one week: shorter, the engine would do
nothing but rewrite the checkpoint; longer is no checkpoint at all."""


def checkpoint_minutes(value: Any, where: Optional[str] = None) -> float:
    """A checkpoint interval in minutes within CHECKPOINT_MINUTES; SettingsError
    otherwise, naming the option checkpoint_every, or where."""
    least, most = CHECKPOINT_MINUTES
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise SettingsError(lambda o: f"{where or o('checkpoint_every')} must be a number of minutes, "
                                      f"got {value!r}")
    if not least <= value <= most:  # NaN fails too
        raise SettingsError(lambda o: f"{where or o('checkpoint_every')} must be between {least:.6g} "
                                      f"(one second) and {most:g} "
                                      f"(one week) minutes, got {value!r}")
    return float(value)


def _count(value: int, option: str, least: int) -> int:
    """A whole-number option within [least, COUNT_MAX]; SettingsError otherwise."""
    if value < least:
        raise SettingsError(lambda o: f"{o(option)} must be at least {least}, got {value}")
    if value > COUNT_MAX:
        raise SettingsError(lambda o: f"{o(option)} must be at most {COUNT_MAX}")
    return value


def _series_limit(value: int, series: bool) -> int:
    """0 (every measurement) or an even count >= 2, and only with --series."""
    if not series:
        return 0  # nothing is kept: no limit to record
    if value != 0 and not (2 <= value <= COUNT_MAX and value % 2 == 0):
        raise SettingsError(lambda o: f"{o('series_limit')} must be 0 (every measurement) or an even number "
                                      f"from 2 to {COUNT_MAX}, got {value}")
    return value


def _clusters_per_step(text: str, algorithm: str):
    """'auto' or a whole number >= 1; only Wolff takes anything but 'auto'
    (and --algorithm auto, for the tasks where it chooses Wolff)."""
    value = text.strip().lower()
    if value != AUTO:
        try:
            n = int(value)
        except ValueError:
            raise SettingsError(lambda o: f"{o('clusters_per_step')} must be 'auto' or a whole number, "
                                          f"got '{text}'") from None
        if not 1 <= n <= COUNT_MAX:
            raise SettingsError(lambda o: f"{o('clusters_per_step')} must be between 1 and {COUNT_MAX}, "
                                          f"got {n}")
        value = n
    if value != AUTO and algorithm != AUTO_ALGORITHM and "clusters_per_step" not in algorithm_parameters(algorithm):
        owners = [a for a in algorithm_names() if "clusters_per_step" in algorithm_parameters(a)]
        raise SettingsError(lambda o: f"{o('clusters_per_step')} applies to {o('algorithm')} "
                                      f"{' or '.join(owners + [AUTO_ALGORITHM])} only")
    return value


def _lattice(lattice: Any, J: Any):
    """The lattice kind and its couplings, checked: a kind the engine knows,
    and one finite coupling or one per bond direction of that kind (a float,
    or a tuple of floats)."""
    kinds = lattice_kinds()
    if lattice not in kinds:
        raise SettingsError(lambda o: f"{o('lattice')} must be one of {', '.join(kinds)}, got {lattice!r}")
    values = couplings_tuple(J)
    directions = coupling_count(lattice)
    if len(values) not in (1, directions):
        raise SettingsError(lambda o: f"{o('J')} takes one coupling for every bond or {directions}, one per "
                                      f"bond direction, on the {lattice} lattice; got {len(values)}: "
                                      f"{', '.join(f'{j:g}' for j in values)}")
    if not all(math.isfinite(j) for j in values):
        raise SettingsError(lambda o: f"{o('J')} must be finite numbers, got {couplings_text(J)}")
    return lattice, (values[0] if len(values) == 1 else values)


def _runnable(algorithm: str, L: int, temps: List[float], h: float, lattice: str, J) -> None:
    """SettingsError unless an algorithm runs (L, lattice, J): the one asked
    for, or with auto one it picks at every T."""
    where = f"{lattice} lattice with J = {couplings_text(J)}"
    if algorithm != AUTO_ALGORITHM:
        if not runs_lattice(algorithm, lattice, J):
            others = [a for a in algorithm_names() if runs_lattice(a, lattice, J)]
            instead = (f"; choose {' or '.join(others)} (or auto)" if others
                       else "; no algorithm of this engine runs it")
            raise SettingsError(lambda o: f"{o('algorithm')} {algorithm} does not run the {where}{instead}")
        return
    able = [a for a in sides_run_by(L) if runs_lattice(a, lattice, J)]
    for T in temps:
        if choose_algorithm(L, T, h, lattice, J) is None:
            # only cluster algorithms run it, and auto leaves them to frustrated couplings
            why = (f" but {' and '.join(able)}, which frustrated couplings defeat," if able else "")
            raise SettingsError(lambda o: f"no algorithm{why} runs the {where} at L={L}; "
                                          f"choose other {o('J')} or {o('lattice')}"
                                          + (f", or {o('algorithm')} {able[0]}" if able else ""))


def settings_from_options(args):
    """Settings from the options (any object with them as attributes, by their
    settings' names: sizes, temps, ...), checked; SettingsError otherwise."""
    # the plan's size first, before any work per task
    temps = temperatures(args.temps)
    _count(args.replicas, "replicas", 1)
    tasks = len(args.sizes) * args.replicas * len(temps)
    if tasks > MAX_TASKS:
        raise SettingsError(f"{len(args.sizes)} lattice sizes x {plural(args.replicas, 'replica')} x "
                            f"{len(temps)} temperatures make {tasks} tasks; a sweep runs at most "
                            f"{MAX_TASKS}")
    if not math.isfinite(args.field):
        raise SettingsError(lambda o: f"{o('field')} must be a finite number, got {args.field}")
    lattice, J = _lattice(args.lattice, args.J)
    sizes: List[int] = []
    seen = set()
    largest = max(max_side(name) for name in algorithm_names())
    for L in args.sizes:
        if L < 2 or L > largest:
            raise SettingsError(f"lattice size L={L} must be between 2 and {largest}")
        if L in seen:
            raise SettingsError(f"lattice size L={L} given twice")
        seen.add(L)
        if args.algorithm != AUTO_ALGORITHM and even_sides_only(args.algorithm) and L % 2:
            raise SettingsError(lambda o: f"{o('algorithm')} {args.algorithm} needs even lattice sizes "
                                          f"(its two sublattices alternate around the torus), got L={L}")
        able = sides_run_by(L)
        if not able:
            raise SettingsError(f"no algorithm runs an odd lattice size above "
                                f"{max(max_side(n) for n in algorithm_names() if not even_sides_only(n))}, "
                                f"got L={L}; choose an even size")
        if args.algorithm != AUTO_ALGORITHM and args.algorithm not in able:
            raise SettingsError(lambda o: f"{o('algorithm')} {args.algorithm} runs lattice sizes up to "
                                          f"{max_side(args.algorithm)}, got L={L}; choose {o('algorithm')} {' or '.join(able)} (or auto)")
        _runnable(args.algorithm, L, temps, float(args.field), lattice, J)
        sizes.append(L)
    _count(args.steps, "steps", 1)
    _count(args.measure_every, "measure_every", 1)
    _count(args.equil_sweeps, "equil_sweeps", 0)
    clusters = _clusters_per_step(args.clusters_per_step, args.algorithm)
    if not 0 <= args.seed < engine.SEED_SPACE:
        raise SettingsError(lambda o: f"{o('seed')} must be between 0 and {engine.SEED_SPACE - 1}")
    rule = getattr(args, "seed_rule", SEED_RULES[-1])  # a new sweep takes the newest rule
    if rule not in SEED_RULES:
        raise SettingsError(f"the seed rule must be one of {', '.join(map(str, SEED_RULES))}, got {rule!r}")
    shared = shared_replica_seed(args.seed, sizes, args.replicas, temps) if rule == 2 else None
    if shared:
        raise SettingsError(lambda o: f"two replicas of L={shared[0]} T={shared[1]:g} would share a seed; "
                                      f"choose another {o('seed')}")
    interval = args.snapshot_interval
    if interval is None:
        interval = max(1, args.steps // 4)
    _count(interval, "snapshot_interval", 1)
    if args.snapshots:
        try:
            check_label_collisions(temps)
        except GridError as exc:
            raise SettingsError(lambda o, problem=str(exc): f"{o('temps')}: {problem}") from None
    if not args.output or not args.output.strip():
        raise SettingsError(lambda o: f"{o('output')} must not be empty")
    if "\0" in args.output:
        raise SettingsError(lambda o: f"{o('output')} must not contain a NUL byte, which no file name can")
    return Settings(
        sizes=sizes,
        temps=temps,
        steps=args.steps,
        equil_sweeps=args.equil_sweeps,
        algorithm=args.algorithm,
        seed=args.seed,
        replicas=args.replicas,
        snapshots=bool(args.snapshots),
        snapshot_interval=interval,
        output=os.path.abspath(args.output),
        measure_every=args.measure_every,
        clusters_per_step=clusters,
        h=float(args.field) + 0.0,  # -0.0 is no field
        seed_rule=rule,
        series=bool(getattr(args, "series", False)),
        series_limit=_series_limit(getattr(args, "series_limit", 0), bool(getattr(args, "series", False))),
        lattice=lattice,
        J=J,
    )


_FIELDS = {
    # name: (JSON types taken, what the field must be)
    "sizes": ((list,), "a list of lattice sizes"),
    "temps": ((list,), "a list of temperatures"),
    "steps": ((int,), "a whole number"),
    "equil_sweeps": ((int,), "a whole number"),
    "algorithm": ((str,), "an algorithm's name"),
    "seed": ((int,), "a whole number"),
    "replicas": ((int,), "a whole number"),
    "snapshots": ((bool,), "true or false"),
    "snapshot_interval": ((int,), "a whole number"),
    "output": ((str,), "a path"),
    "measure_every": ((int,), "a whole number"),
    "clusters_per_step": ((int, str), "'auto' or a whole number"),
    "h": ((int, float), "a number"),
    "seed_rule": ((int,), "1 or 2"),
    "series": ((bool,), "true or false"),
    "series_limit": ((int,), "a whole number"),
    "lattice": ((str,), "a lattice kind"),
    "J": ((int, float, list, tuple), "a number or a list of numbers"),
}
_OPTIONAL = {"measure_every": 1, "clusters_per_step": "auto", "h": 0.0, "seed_rule": 1, "series": False,
             "series_limit": 0, "lattice": DEFAULT_LATTICE, "J": 1.0}
"""Settings that sweeps before them did not write, with the value those sweeps ran with."""


def _typed(name: str, value: Any) -> bool:
    kinds, _ = _FIELDS[name]
    if isinstance(value, bool):  # a JSON true is no number
        return bool in kinds
    if not isinstance(value, kinds):
        return False
    if name == "sizes":
        return all(isinstance(v, int) and not isinstance(v, bool) for v in value)
    if name in ("temps", "J") and isinstance(value, (list, tuple)):
        return all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in value) and \
            (name == "temps" or len(value) > 1)
    return True


def settings_from_dict(values: Any, output: str):
    """Settings stored in a file (Settings.to_dict() of a sweep, as JSON), checked
    by the same rules as the command line's options; output becomes the given
    directory.  SettingsError naming the first bad setting."""
    if not isinstance(values, dict):
        raise SettingsError(f"the settings are {type(values).__name__}, not a JSON object")
    unknown = sorted(set(values) - set(_FIELDS))
    if unknown:
        raise SettingsError(f"unknown {'setting' if len(unknown) == 1 else 'settings'} "
                            f"{', '.join(map(repr, unknown))}")
    given = dict(_OPTIONAL)
    given.update(values)
    given["output"] = output
    for name, (_, what) in _FIELDS.items():
        if name not in given:
            raise SettingsError(f"the setting '{name}' is missing")
        if not _typed(name, given[name]):
            raise SettingsError(f"the setting '{name}' must be {what}, got {given[name]!r}"[:300])
    if given["algorithm"] not in algorithm_choices():
        raise SettingsError(f"the setting 'algorithm' must be one of {', '.join(algorithm_choices())}, "
                            f"got {given['algorithm']!r}"[:300])
    try:
        temps = ",".join(repr(float(t)) for t in given["temps"])
        field = float(given["h"])
        J = couplings_tuple(given["J"])
    except OverflowError:
        raise SettingsError("a temperature, the field or a coupling is too large a number") from None
    # the command line's own checks, on the words that would give these values
    args = SimpleNamespace(
        sizes=list(given["sizes"]), temps=temps,
        steps=given["steps"], measure_every=given["measure_every"],
        equil_sweeps=given["equil_sweeps"], clusters_per_step=str(given["clusters_per_step"]),
        algorithm=given["algorithm"], replicas=given["replicas"], seed=given["seed"],
        snapshot_interval=given["snapshot_interval"], snapshots=given["snapshots"],
        field=field, output=output, seed_rule=given["seed_rule"], series=given["series"],
        series_limit=given["series_limit"], lattice=given["lattice"], J=J[0] if len(J) == 1 else J)
    if not args.sizes:
        raise SettingsError("the setting 'sizes' is empty")
    return settings_from_options(args)


def temperatures(text: str) -> List[float]:
    """The temperatures of a grid (quenlat.sweep.grid); SettingsError naming temps otherwise."""
    try:
        return parse_temperatures(text)
    except GridError as exc:
        raise SettingsError(lambda o, problem=str(exc): f"{o('temps')}: {problem}") from None
