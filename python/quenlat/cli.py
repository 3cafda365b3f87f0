"""Command line: ``quenlat sweep [options]``, also under ``mpirun -n K``.

Every rank parses and checks the arguments the same way before any MPI
work, so a bad argument stops all ranks together with one line
"quenlat: error: ..." (printed by rank 0) and exit status 2.  Failures while
running (unwritable output directory, errors from the engine, failures
writing results) end every rank with status 1 and one line.  Ctrl-C (SIGINT)
on any rank ends every rank with status 130 and one line "quenlat:
interrupted..." (see interrupt.py).
"""

from __future__ import annotations

import argparse
import os
import signal
import sys
import tempfile
import time
from typing import List, Optional, Sequence

from . import __version__, interrupt
from .mpienv import MPIUnavailable, launcher_rank

__all__ = ["main", "build_parser", "settings_from_args", "UsageError"]

DEFAULT_SIZES = [8, 16]
DEFAULT_TEMPS = "1.8:3.0:13"
DEFAULT_STEPS = 20000
DEFAULT_EQUIL_SWEEPS = 2000
DEFAULT_REPLICAS = 8
DEFAULT_SEED = 12345
DEFAULT_OUTPUT = "quenlat-output"
DEFAULT_MEASURE_EVERY = 1


class UsageError(Exception):
    """Bad command-line input; exit status 2."""


class RunError(Exception):
    """Failure while running; exit status 1."""


class _Parser(argparse.ArgumentParser):
    """argparse that reports errors as one line instead of usage + message."""

    def error(self, message: str):
        raise UsageError(message)


def build_parser() -> argparse.ArgumentParser:
    from . import engine

    parser = _Parser(
        prog="quenlat",
        description="2D Ising model Monte Carlo: temperature sweeps over MPI ranks "
                    "and OpenMP threads, checked against exact results.",
    )
    parser.add_argument("--version", action="version", version=f"quenlat {__version__}")
    sub = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    sub.add_parser("validate", add_help=False,
                   help="check every algorithm against exact results, in under a minute "
                        "('quenlat validate --help' for its options)")
    sub.add_parser("report", add_help=False,
                   help="redo the analysis, tables, CSV/JSON and figures of a sweep's output "
                        "directory from its timeseries.h5 ('quenlat report --help')")
    sweep = sub.add_parser(
        "sweep",
        help="run a temperature sweep (also under mpirun)",
        description=(
            "Simulate the L x L periodic 2D Ising model (J = 1) at every temperature of "
            "the grid, for each lattice size and replica.  Each (L, T) point is run by "
            "--replicas independent replicas with distinct seeds; results.csv and "
            "results.json give means and errors (Gamma method) from the pooled bins of the "
            "replicas, autocorrelation times and flags, next to the exact finite-lattice "
            "energy and specific heat; timeseries.h5 keeps every run's bins for "
            "'quenlat report'.  Run under 'mpirun -n K' to spread the runs over K "
            "processes and their OpenMP threads."
        ),
    )
    sweep.add_argument("--L", dest="sizes", type=int, nargs="+", metavar="L",
                       default=list(DEFAULT_SIZES),
                       help="lattice sizes, several allowed (default: %(default)s)")
    sweep.add_argument("--temps", default=DEFAULT_TEMPS, metavar="GRID",
                       help="temperatures: comma list '2.0,2.2,2.3' and/or inclusive ranges "
                            "'start:stop:count', e.g. '1.5:3.0:16' (default: %(default)s)")
    sweep.add_argument("--steps", type=int, default=DEFAULT_STEPS,
                       help="measurements per temperature (default: %(default)s)")
    sweep.add_argument("--measure-every", type=int, default=DEFAULT_MEASURE_EVERY, metavar="K",
                       help="sweeps (Metropolis, checkerboard) or Wolff steps between two "
                            "measurements; a run makes steps*K of them after equilibration "
                            "(default: %(default)s)")
    sweep.add_argument("--equil-sweeps", type=int, default=DEFAULT_EQUIL_SWEEPS,
                       help="equilibration sweeps (L*L single-spin updates each) before "
                            "measuring, for Metropolis and checkerboard. No effect with "
                            "--algorithm wolff, which warms up with a fixed "
                            f"{engine.WOLFF_WARMUP} clusters instead (default: %(default)s)")
    sweep.add_argument("--algorithm", choices=list(engine.ALGORITHMS), default="metropolis",
                       help="update algorithm: random-site Metropolis, Wolff clusters, or "
                            "checkerboard Metropolis (even L only) (default: %(default)s)")
    sweep.add_argument("--clusters-per-step", default=engine.AUTO, metavar="auto|N",
                       help="Wolff only: clusters per step; 'auto' chooses the number that "
                            "flips about L*L spins per step from the mean cluster size of the "
                            "warm-up (default: %(default)s)")
    sweep.add_argument("--seed", type=int, default=DEFAULT_SEED,
                       help="base seed; every (L, replica, T) gets its own seed from "
                            "consecutive blocks starting here, all recorded in results.json "
                            "(default: %(default)s)")
    sweep.add_argument("--replicas", type=int, default=DEFAULT_REPLICAS,
                       help="independent replicas per (L, T), for standard errors "
                            "(default: %(default)s)")
    sweep.add_argument("--snapshots", action=argparse.BooleanOptionalAction, default=False,
                       help="save spin configurations as NPY files under OUTPUT/snapshots "
                            "and draw snapshots.png (default: off)")
    sweep.add_argument("--snapshot-interval", type=int, default=None, metavar="N",
                       help="with --snapshots, save every N-th measurement step, starting "
                            "with step 0 (default: steps/4)")
    sweep.add_argument("--output", default=DEFAULT_OUTPUT, metavar="DIR",
                       help="output directory, created if missing (default: %(default)s)")
    sweep.add_argument("--plots", action=argparse.BooleanOptionalAction, default=True,
                       help="draw observables.png, correlation.png, snapshots.png "
                            "(default: on)")
    sweep.add_argument("--checkpoint-every", type=float, default=None, metavar="MINUTES",
                       help="save every task's state to OUTPUT/checkpoint.qck this often, and "
                            "on Ctrl-C or SIGTERM, for --resume (default: no checkpoints)")
    sweep.add_argument("--resume", default=None, metavar="DIR",
                       help="go on with the sweep checkpointed in DIR, with its settings, on "
                            "any number of ranks and threads; the results are those of an "
                            "uninterrupted sweep")
    return parser


def _count(value: int, option: str, least: int) -> int:
    """A whole-number option within [least, COUNT_MAX]; UsageError otherwise."""
    from .engine import COUNT_MAX

    if value < least:
        raise UsageError(f"{option} must be at least {least}, got {value}")
    if value > COUNT_MAX:
        raise UsageError(f"{option} must be at most {COUNT_MAX}")
    return value


def _clusters_per_step(text: str, algorithm: str):
    """'auto' or a whole number >= 1; only Wolff takes anything but 'auto'."""
    from .engine import AUTO, COUNT_MAX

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
    if value != AUTO and algorithm != "wolff":
        raise UsageError("--clusters-per-step applies to --algorithm wolff only")
    return value


def settings_from_args(args: argparse.Namespace):
    """Check the parsed arguments and build Settings; UsageError on bad input."""
    from .engine import MAX_L, SEED_SPACE
    from .grid import GridError, check_label_collisions, parse_temperatures
    from .plan import Settings

    sizes: List[int] = []
    for L in args.sizes:
        if L < 2 or L > MAX_L:
            raise UsageError(f"lattice size L={L} must be between 2 and {MAX_L}")
        if L in sizes:
            raise UsageError(f"lattice size L={L} given twice")
        if args.algorithm == "checkerboard" and L % 2:
            raise UsageError(f"--algorithm checkerboard needs even lattice sizes (its two "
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
    )


def check_output_dir(path: str) -> Optional[str]:
    """Create the output directory and prove it writable; error text or None."""
    try:
        os.makedirs(path, exist_ok=True)
        with tempfile.NamedTemporaryFile(dir=path, prefix=".quenlat-write-test-"):
            pass
    except OSError as exc:
        reason = exc.strerror or str(exc)
        return f"output directory '{path}' is not usable: {reason}"
    return None


class _Rank:
    """This process's rank: the launcher's guess until MPI is up, then the real one."""

    value = 0
    comm = None
    control = None  # a duplicate of comm, used only to settle an interrupt


def _error(message: str, show: bool) -> None:
    if show:
        text = " ".join(str(message).split())
        sys.stderr.write(f"quenlat: error: {text}\n")
        sys.stderr.flush()


def _sweep(settings, plots: bool, total_start: float, engine_options=None) -> int:
    from .mpienv import world

    comm = world()
    rank = comm.Get_rank()
    _Rank.value, _Rank.comm = rank, comm
    _Rank.control = comm.Dup()
    problem = check_output_dir(settings.output) if rank == 0 else None
    problem = comm.bcast(problem, root=0)
    if problem:
        raise RunError(problem)

    from .run import SweepError, run_sweep

    try:
        result = run_sweep(settings, comm, engine_options=engine_options)
    except SweepError as exc:
        raise RunError(str(exc)) from None

    failure = None
    if rank == 0:
        from .report import build_report

        try:
            build_report(settings, result, total_start, plots=plots, out=sys.stdout)
        except (OSError, ValueError, RuntimeError, ArithmeticError, ImportError) as exc:
            failure = f"writing results failed: {exc}"
    failure = comm.bcast(failure, root=0)
    if failure:
        raise RunError(failure)
    return 0


def _interrupted(exc: KeyboardInterrupt) -> int:
    """Every rank interrupted together: rank 0 says so and all return 130.
    This rank alone: it says so and aborts the job, so nobody waits for it."""
    comm = _Rank.comm
    if comm is None:  # MPI not started: this process alone
        sys.stderr.write(interrupt.message(exc) + "\n")
        sys.stderr.flush()
        return interrupt.EXIT_STATUS
    if comm.Get_size() == 1 or interrupt.settle(_Rank.control):
        if _Rank.value == 0:
            sys.stderr.write(interrupt.message(exc) + "\n")
            sys.stderr.flush()
        return interrupt.EXIT_STATUS
    sys.stderr.write(interrupt.message(exc) + f" (MPI rank {_Rank.value})\n")
    sys.stderr.flush()
    comm.Abort(interrupt.EXIT_STATUS)
    return interrupt.EXIT_STATUS


def _planned_sweep(parser, args, words):
    """Settings and the engine's checkpoint options: from the command line, or
    with --resume from the checkpoint (every rank reads it, before MPI starts)."""
    from .checkpoint import CheckpointError
    from .resume import engine_options, given_sweep_options, resumed_settings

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


def _raise_interrupt(signum, frame):
    raise KeyboardInterrupt(f"interrupted by signal {signum}")


def main(argv: Optional[Sequence[str]] = None) -> int:
    total_start = time.perf_counter()
    _Rank.value, _Rank.comm = launcher_rank(), None
    try:
        from . import engine  # noqa: F401  (the compiled engine: limits, names, the sweep)
    except ImportError as exc:
        _error(f"cannot load the engine module quenlat._engine: {exc}", _Rank.value == 0)
        return 1
    words = list(sys.argv[1:] if argv is None else argv)
    if words[:1] == ["validate"]:
        # A self-check in this process alone; it has its own options.
        from .validate import main as validate_main

        return validate_main(words[1:])
    if words[:1] == ["report"]:
        # Post-processing only: no MPI, no simulation.
        from .report_command import main as report_main

        return report_main(words[1:])
    parser = build_parser()
    try:
        args = parser.parse_args(words)
        if args.command is None:
            raise UsageError("no command given (try 'quenlat sweep' or 'quenlat --help')")
        settings, options = _planned_sweep(parser, args, words)
    except UsageError as exc:
        _error(str(exc), _Rank.value == 0)
        return 2
    if "checkpoint_path" in options:
        signal.signal(signal.SIGTERM, _raise_interrupt)  # a batch job's time limit: checkpoint, then end
    try:
        return _sweep(settings, args.plots, total_start, options)
    except (RunError, MPIUnavailable) as exc:
        _error(str(exc), _Rank.value == 0)
        return 1
    except KeyboardInterrupt as exc:
        return _interrupted(exc)
    except Exception as exc:  # a bug: say so in one line, and do not leave ranks hanging
        if os.environ.get("QUENLAT_TRACEBACK"):
            raise
        _error(f"internal error: {type(exc).__name__}: {exc} "
               "(set QUENLAT_TRACEBACK=1 to see the traceback)", True)
        comm = _Rank.comm
        if comm is not None and comm.Get_size() > 1:
            comm.Abort(1)
        return 1


if __name__ == "__main__":  # pragma: no cover
    sys.exit(main())
