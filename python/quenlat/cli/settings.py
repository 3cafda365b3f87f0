"""A sweep's settings from the command line, checked, or with --resume from
its checkpoint; and the engine's checkpoint options."""

from __future__ import annotations

import argparse
import math
import os
from typing import Any, Dict, List, Sequence, Tuple

from .errors import UsageError
from .parser import sweep_parser

__all__ = ["settings_from_args", "settings_from_dict", "checkpoint_minutes", "planned_sweep",
           "given_sweep_options", "ALLOWED_WITH_RESUME", "CHECKPOINT_MINUTES"]

ALLOWED_WITH_RESUME = {"command", "resume", "checkpoint_every", "plots", "progress", "quiet", "no_states"}
"""What may differ in a resumed sweep: how it runs, not what it computes."""

CHECKPOINT_MINUTES = (1.0 / 60.0, 7 * 24 * 60.0)
"""--checkpoint-every from one second to one week: shorter, the engine would do
nothing but rewrite the checkpoint; longer is no checkpoint at all."""


def checkpoint_minutes(value: Any, where: str = "--checkpoint-every") -> float:
    """A checkpoint interval in minutes within CHECKPOINT_MINUTES; UsageError otherwise."""
    least, most = CHECKPOINT_MINUTES
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise UsageError(f"{where} must be a number of minutes, got {value!r}")
    if not least <= value <= most:  # NaN fails too
        raise UsageError(f"{where} must be between {least:.6g} (one second) and {most:g} "
                         f"(one week) minutes, got {value!r}")
    return float(value)


def _count(value: int, option: str, least: int) -> int:
    """A whole-number option within [least, COUNT_MAX]; UsageError otherwise."""
    from ..sweep.engine import COUNT_MAX

    if value < least:
        raise UsageError(f"{option} must be at least {least}, got {value}")
    if value > COUNT_MAX:
        raise UsageError(f"{option} must be at most {COUNT_MAX}")
    return value


def _series_limit(value: int, series: bool) -> int:
    """0 (every measurement) or an even count >= 2, and only with --series."""
    from ..sweep.engine import COUNT_MAX

    if not series:
        return 0  # nothing is kept: no limit to record
    if value != 0 and not (2 <= value <= COUNT_MAX and value % 2 == 0):
        raise UsageError(f"--series-limit must be 0 (every measurement) or an even number "
                         f"from 2 to {COUNT_MAX}, got {value}")
    return value


def _clusters_per_step(text: str, algorithm: str):
    """'auto' or a whole number >= 1; only Wolff takes anything but 'auto'
    (and --algorithm auto, for the tasks where it chooses Wolff)."""
    from ..sweep.auto_algorithm import AUTO_ALGORITHM
    from ..sweep.engine import AUTO, COUNT_MAX, algorithm_names, algorithm_parameters

    value = text.strip().lower()
    if value != AUTO:
        try:
            n = int(value)
        except ValueError:
            raise UsageError(f"--clusters-per-step must be 'auto' or a whole number, "
                             f"got '{text}'") from None
        if not 1 <= n <= COUNT_MAX:
            raise UsageError(f"--clusters-per-step must be between 1 and {COUNT_MAX}, got {n}")
        value = n
    if value != AUTO and algorithm != AUTO_ALGORITHM and "clusters_per_step" not in algorithm_parameters(algorithm):
        owners = [a for a in algorithm_names() if "clusters_per_step" in algorithm_parameters(a)]
        raise UsageError(f"--clusters-per-step applies to --algorithm {' or '.join(owners + [AUTO_ALGORITHM])} "
                         "only")
    return value


def settings_from_args(args: argparse.Namespace):
    """Check the parsed arguments and build Settings; UsageError on bad input."""
    from ..sweep.auto_algorithm import AUTO_ALGORITHM
    from ..sweep.engine import SEED_SPACE, algorithm_names, even_sides_only, max_side, sides_run_by
    from ..sweep.errors import GridError
    from ..sweep.grid import check_label_collisions
    from ..sweep.plan import MAX_TASKS, SEED_RULES, Settings, shared_replica_seed
    from ..text.plural import plural

    # the plan's size first, before any work per task
    temps = _temperatures(args.temps)
    _count(args.replicas, "--replicas", 1)
    tasks = len(args.sizes) * args.replicas * len(temps)
    if tasks > MAX_TASKS:
        raise UsageError(f"{len(args.sizes)} lattice sizes x {plural(args.replicas, 'replica')} x "
                         f"{len(temps)} temperatures make {tasks} tasks; a sweep runs at most "
                         f"{MAX_TASKS}")
    sizes: List[int] = []
    seen = set()
    largest = max(max_side(name) for name in algorithm_names())
    for L in args.sizes:
        if L < 2 or L > largest:
            raise UsageError(f"lattice size L={L} must be between 2 and {largest}")
        if L in seen:
            raise UsageError(f"lattice size L={L} given twice")
        seen.add(L)
        if args.algorithm != AUTO_ALGORITHM and even_sides_only(args.algorithm) and L % 2:
            raise UsageError(f"--algorithm {args.algorithm} needs even lattice sizes (its two "
                             f"sublattices alternate around the torus), got L={L}")
        able = sides_run_by(L)
        if not able:
            raise UsageError(f"no algorithm runs an odd lattice size above "
                             f"{max(max_side(n) for n in algorithm_names() if not even_sides_only(n))}, "
                             f"got L={L}; choose an even size")
        if args.algorithm != AUTO_ALGORITHM and args.algorithm not in able:
            raise UsageError(f"--algorithm {args.algorithm} runs lattice sizes up to {max_side(args.algorithm)}, "
                             f"got L={L}; choose --algorithm {' or '.join(able)} (or auto)")
        sizes.append(L)
    _count(args.steps, "--steps", 1)
    _count(args.measure_every, "--measure-every", 1)
    _count(args.equil_sweeps, "--equil-sweeps", 0)
    clusters = _clusters_per_step(args.clusters_per_step, args.algorithm)
    if not 0 <= args.seed < SEED_SPACE:
        raise UsageError(f"--seed must be between 0 and {SEED_SPACE - 1}")
    rule = getattr(args, "seed_rule", SEED_RULES[-1])  # a new sweep takes the newest rule
    if rule not in SEED_RULES:
        raise UsageError(f"the seed rule must be one of {', '.join(map(str, SEED_RULES))}, got {rule!r}")
    shared = shared_replica_seed(args.seed, sizes, args.replicas, temps) if rule == 2 else None
    if shared:
        raise UsageError(f"two replicas of L={shared[0]} T={shared[1]:g} would share a seed; "
                         "choose another --seed")
    interval = args.snapshot_interval
    if interval is None:
        interval = max(1, args.steps // 4)
    _count(interval, "--snapshot-interval", 1)
    if args.snapshots:
        try:
            check_label_collisions(temps)
        except GridError as exc:
            raise UsageError(f"--temps: {exc}") from None
    if not math.isfinite(args.field):
        raise UsageError(f"--field must be a finite number, got {args.field}")
    if not args.output or not args.output.strip():
        raise UsageError("--output must not be empty")
    if "\0" in args.output:
        raise UsageError("--output must not contain a NUL byte, which no file name can")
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
}
_OPTIONAL = {"measure_every": 1, "clusters_per_step": "auto", "h": 0.0, "seed_rule": 1, "series": False,
             "series_limit": 0}
"""Settings that sweeps before them did not write, with the value those sweeps ran with."""


def _typed(name: str, value: Any) -> bool:
    kinds, _ = _FIELDS[name]
    if isinstance(value, bool):  # a JSON true is no number
        return bool in kinds
    if not isinstance(value, kinds):
        return False
    if name == "sizes":
        return all(isinstance(v, int) and not isinstance(v, bool) for v in value)
    if name == "temps":
        return all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in value)
    return True


def settings_from_dict(values: Any, output: str):
    """Settings stored in a file (Settings.to_dict() of a sweep, as JSON), checked
    by the same rules as the command line's options; output becomes the given
    directory.  UsageError naming the first bad setting."""
    from ..sweep.auto_algorithm import algorithm_choices

    if not isinstance(values, dict):
        raise UsageError(f"the settings are {type(values).__name__}, not a JSON object")
    unknown = sorted(set(values) - set(_FIELDS))
    if unknown:
        raise UsageError(f"unknown {'setting' if len(unknown) == 1 else 'settings'} "
                         f"{', '.join(map(repr, unknown))}")
    given = dict(_OPTIONAL)
    given.update(values)
    given["output"] = output
    for name, (_, what) in _FIELDS.items():
        if name not in given:
            raise UsageError(f"the setting '{name}' is missing")
        if not _typed(name, given[name]):
            raise UsageError(f"the setting '{name}' must be {what}, got {given[name]!r}"[:300])
    if given["algorithm"] not in algorithm_choices():
        raise UsageError(f"the setting 'algorithm' must be one of {', '.join(algorithm_choices())}, "
                         f"got {given['algorithm']!r}"[:300])
    try:
        temps = ",".join(repr(float(t)) for t in given["temps"])
        field = float(given["h"])
    except OverflowError:
        raise UsageError("a temperature or the field is too large a number") from None
    # the command line's own checks, on the words that would give these values
    args = argparse.Namespace(
        sizes=list(given["sizes"]), temps=temps,
        steps=given["steps"], measure_every=given["measure_every"],
        equil_sweeps=given["equil_sweeps"], clusters_per_step=str(given["clusters_per_step"]),
        algorithm=given["algorithm"], replicas=given["replicas"], seed=given["seed"],
        snapshot_interval=given["snapshot_interval"], snapshots=given["snapshots"],
        field=field, output=output, seed_rule=given["seed_rule"], series=given["series"],
        series_limit=given["series_limit"])
    if not args.sizes:
        raise UsageError("the setting 'sizes' is empty")
    return settings_from_args(args)


def given_sweep_options(parser: argparse.ArgumentParser, words: Sequence[str]) -> Dict[str, str]:
    """The sweep options written on the command line that a resumed sweep does
    not take as they are, {setting: first spelling}, defaults left out: the
    words parsed again with every default suppressed."""
    sweep = sweep_parser(parser)
    saved = {a.dest: a.default for a in sweep._actions}
    try:
        for action in sweep._actions:
            action.default = argparse.SUPPRESS
        given = vars(parser.parse_args(list(words)))
    finally:
        for action in sweep._actions:
            action.default = saved[action.dest]
    return {a.dest: a.option_strings[0] for a in sweep._actions
            if a.dest in given and a.dest not in ALLOWED_WITH_RESUME and a.option_strings}


def _temperatures(text):
    from ..sweep.errors import GridError
    from ..sweep.grid import parse_temperatures

    try:
        return parse_temperatures(text)
    except GridError as exc:
        raise UsageError(f"--temps: {exc}") from None


def planned_sweep(parser: argparse.ArgumentParser, args: argparse.Namespace,
                  words: Sequence[str]) -> Tuple[Any, Dict[str, Any]]:
    """Settings and the engine's checkpoint options: from the command line, or
    with --resume from the checkpoint (every rank reads it, before MPI starts)."""
    from ..sweep.checkpoint import GROWTH, engine_options, resumed_settings
    from ..sweep.errors import CheckpointError
    from ..sweep.growth import GROWABLE, grow

    minutes = args.checkpoint_every
    if minutes is not None:
        minutes = checkpoint_minutes(minutes)
    if args.resume is not None and "\0" in args.resume:
        raise UsageError("--resume must not contain a NUL byte, which no file name can")
    if args.resume is None:
        settings = settings_from_args(args)
        return settings, engine_options(settings, minutes, None, not args.no_states)
    given = given_sweep_options(parser, words)
    conflicts = [spelling for dest, spelling in given.items() if dest not in GROWABLE]
    if conflicts:
        raise UsageError(f"--resume takes the sweep's settings from its checkpoint; "
                         f"drop {', '.join(conflicts)} (it may grow by --steps, --L, --temps and --replicas)")
    try:
        settings, states, saved_minutes, sessions = resumed_settings(args.resume)
        if given:
            settings, states = grow(settings, states, steps=args.steps if "steps" in given else None,
                                    sizes=args.sizes if "sizes" in given else None,
                                    temps=_temperatures(args.temps) if "temps" in given else None,
                                    replicas=args.replicas if "replicas" in given else None)
            settings = settings_from_dict(settings.to_dict(), settings.output)
    except CheckpointError as exc:
        raise UsageError(str(exc)) from None
    options = engine_options(settings, minutes or saved_minutes, states, not args.no_states, sessions)
    if given:
        options[GROWTH] = {"words": _growth_words(settings, given)}
    return settings, options


def _growth_words(settings, given: Dict[str, str]) -> List[str]:
    """The options that grow a sweep to settings, as the command line takes them."""
    values = {"steps": [str(settings.steps)], "sizes": [str(L) for L in settings.sizes],
              "temps": [",".join(repr(T) for T in settings.temps)], "replicas": [str(settings.replicas)]}
    words: List[str] = []
    for dest, spelling in given.items():
        words += [spelling] + values[dest]
    return words
