"""A sweep's settings from the command line, checked, or with --resume from
its checkpoint; and the engine's checkpoint options."""

from __future__ import annotations

import argparse
import math
import os
from typing import Any, Dict, List, Sequence, Tuple

from .errors import UsageError
from .parser import sweep_parser

__all__ = ["settings_from_args", "planned_sweep", "given_sweep_options", "ALLOWED_WITH_RESUME"]

ALLOWED_WITH_RESUME = {"command", "resume", "checkpoint_every", "plots"}
"""What may differ in a resumed sweep: how it runs, not what it computes."""


def _count(value: int, option: str, least: int) -> int:
    """A whole-number option within [least, COUNT_MAX]; UsageError otherwise."""
    from ..sweep.engine import COUNT_MAX

    if value < least:
        raise UsageError(f"{option} must be at least {least}, got {value}")
    if value > COUNT_MAX:
        raise UsageError(f"{option} must be at most {COUNT_MAX}")
    return value


def _clusters_per_step(text: str, algorithm: str):
    """'auto' or a whole number >= 1; only Wolff takes anything but 'auto'."""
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
    if value != AUTO and "clusters_per_step" not in algorithm_parameters(algorithm):
        owners = [a for a in algorithm_names() if "clusters_per_step" in algorithm_parameters(a)]
        raise UsageError(f"--clusters-per-step applies to --algorithm {' or '.join(owners)} only")
    return value


def settings_from_args(args: argparse.Namespace):
    """Check the parsed arguments and build Settings; UsageError on bad input."""
    from ..sweep.engine import MAX_L, SEED_SPACE, even_sides_only
    from ..sweep.errors import GridError
    from ..sweep.grid import check_label_collisions, parse_temperatures
    from ..sweep.plan import Settings

    sizes: List[int] = []
    for L in args.sizes:
        if L < 2 or L > MAX_L:
            raise UsageError(f"lattice size L={L} must be between 2 and {MAX_L}")
        if L in sizes:
            raise UsageError(f"lattice size L={L} given twice")
        if even_sides_only(args.algorithm) and L % 2:
            raise UsageError(f"--algorithm {args.algorithm} needs even lattice sizes (its two "
                             f"sublattices alternate around the torus), got L={L}")
        sizes.append(L)
    try:
        temps = parse_temperatures(args.temps)
    except GridError as exc:
        raise UsageError(f"--temps: {exc}") from None
    _count(args.steps, "--steps", 1)
    _count(args.measure_every, "--measure-every", 1)
    _count(args.equil_sweeps, "--equil-sweeps", 0)
    clusters = _clusters_per_step(args.clusters_per_step, args.algorithm)
    _count(args.replicas, "--replicas", 1)
    if not 0 <= args.seed < SEED_SPACE:
        raise UsageError(f"--seed must be between 0 and {SEED_SPACE - 1}")
    if len(sizes) * args.replicas * len(temps) > SEED_SPACE:
        raise UsageError("too many runs for distinct 32-bit seeds")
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
    )


def given_sweep_options(parser: argparse.ArgumentParser, words: Sequence[str]) -> List[str]:
    """The sweep options written on the command line (as their first spelling),
    defaults left out: the words parsed again with every default suppressed."""
    sweep = sweep_parser(parser)
    saved = {a.dest: a.default for a in sweep._actions}
    try:
        for action in sweep._actions:
            action.default = argparse.SUPPRESS
        given = vars(parser.parse_args(list(words)))
    finally:
        for action in sweep._actions:
            action.default = saved[action.dest]
    return [a.option_strings[0] for a in sweep._actions
            if a.dest in given and a.dest not in ALLOWED_WITH_RESUME and a.option_strings]


def planned_sweep(parser: argparse.ArgumentParser, args: argparse.Namespace,
                  words: Sequence[str]) -> Tuple[Any, Dict[str, Any]]:
    """Settings and the engine's checkpoint options: from the command line, or
    with --resume from the checkpoint (every rank reads it, before MPI starts)."""
    from ..sweep.checkpoint import engine_options, resumed_settings
    from ..sweep.errors import CheckpointError

    minutes = args.checkpoint_every
    if minutes is not None and not 0 < minutes < float("inf"):
        raise UsageError(f"--checkpoint-every must be a positive number of minutes, got {minutes}")
    if args.resume is None:
        settings = settings_from_args(args)
        return settings, engine_options(settings, minutes, None)
    conflicts = given_sweep_options(parser, words)
    if conflicts:
        raise UsageError(f"--resume takes the sweep's settings from its checkpoint; "
                         f"drop {', '.join(conflicts)}")
    try:
        settings, states, saved_minutes = resumed_settings(args.resume)
    except CheckpointError as exc:
        raise UsageError(str(exc)) from None
    return settings, engine_options(settings, minutes or saved_minutes, states)
