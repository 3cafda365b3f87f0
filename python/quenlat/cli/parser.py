"""The command line's one parser: ``quenlat sweep``, ``quenlat validate`` and
``quenlat report``, each a subcommand with its options."""

from __future__ import annotations

import argparse

from .._version import __version__
from ..sweep import engine  # the compiled engine's names and limits
from ..sweep.auto_algorithm import AUTO_ALGORITHM
from ..sweep.errors import SettingsError
from ..sweep.options import DEFAULT_SIZES, OPTIONS
from .errors import UsageError
from .fss import add_parser as add_fss

__all__ = ["build_parser", "sweep_parser"]

class _Parser(argparse.ArgumentParser):
    """argparse that reports errors as one line instead of usage + message."""

    def error(self, message: str):
        raise UsageError(message)


class _Listed(argparse.Action):
    """--L and --temps: a list from one or more words, read as quenlat.sweep.options reads it."""

    def __call__(self, parser, namespace, values, option_string=None):
        try:
            setattr(namespace, self.dest, OPTIONS[self.metavar_name].read(values))
        except SettingsError as exc:
            parser.error(f"argument {option_string}: {exc}")


class _Sizes(_Listed):
    """--L: lattice sizes as whole numbers."""

    metavar_name = "L"


class _Grid(_Listed):
    """--temps: the grid's items, as one comma list."""

    metavar_name = "temps"


class _Couplings(_Listed):
    """--J: one coupling, or one per bond direction."""

    metavar_name = "J"


def _add(parser: argparse.ArgumentParser, flag: str, **kwargs) -> None:
    """A sweep option of quenlat.sweep.options: its setting, default, reading
    and choices from there, so that quenlat.sweep() takes the same; the help here."""
    option = OPTIONS[flag.lstrip("-").replace("-", "_")]
    kwargs.setdefault("default", option.default)
    if option.kind == "switch":
        kwargs["action"] = argparse.BooleanOptionalAction
    elif option.kind == "flag":
        kwargs["action"] = "store_true"
    elif option.kind == "value":
        if option.read is not None:
            kwargs["type"] = option.read
        if option.choices is not None:
            kwargs["choices"] = list(option.choices())
    parser.add_argument(flag, dest=option.dest, **kwargs)


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog="quenlat",
        description="2D Ising model Monte Carlo: temperature sweeps over MPI ranks "
                    "and OpenMP threads, checked against exact results.",
    )
    parser.add_argument("--version", action="version", version=f"quenlat {__version__}")
    sub = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    _add_sweep(sub)
    _add_validate(sub)
    _add_report(sub)
    _add_status(sub)
    add_fss(sub, _Sizes, _Couplings)
    return parser


def sweep_parser(parser: argparse.ArgumentParser) -> argparse.ArgumentParser:
    """The sweep subcommand's parser inside build_parser()'s."""
    sub = next(a for a in parser._actions if isinstance(a, argparse._SubParsersAction))
    return sub.choices["sweep"]


def _add_sweep(sub) -> None:
    sweep = sub.add_parser(
        "sweep",
        help="run a temperature sweep (also under mpirun)",
        description=(
            "Simulate the periodic 2D Ising model on a lattice of L x L cells (--lattice; "
            "couplings J = 1 unless given) at every temperature of "
            "the grid, for each lattice size and replica.  Each (L, T) point is run by "
            "--replicas independent replicas with distinct seeds; results.csv and "
            "results.json give means and errors (Gamma method) from the pooled bins of the "
            "replicas, autocorrelation times and flags, next to the exact finite-lattice "
            "energy and specific heat; timeseries.h5 keeps every run's bins for "
            "'quenlat report'.  Run under 'mpirun -n K' to spread the runs over K "
            "processes and their OpenMP threads."
        ),
    )
    _add(sweep, "--L", nargs="+", action=_Sizes, metavar="L",
                default=list(DEFAULT_SIZES),
                help="lattice sizes, separated by commas or spaces: '--L 16,32' or "
                     "'--L 16 32' (default: "
                     f"{' '.join(map(str, DEFAULT_SIZES))})")
    _add(sweep, "--temps", nargs="+", action=_Grid, metavar="GRID",
                help="temperatures, separated by commas or spaces: numbers "
                     "'2.0 2.2 2.3' and/or inclusive ranges 'start:stop:count', "
                     "e.g. '1.5:3.0:16' (default: %(default)s)")
    _add(sweep, "--steps",
                help="measurements per temperature (default: %(default)s)")
    _add(sweep, "--measure-every", metavar="K",
                help="units (sweeps, or cluster steps) between two "
                     "measurements; a run makes steps*K of them after equilibration "
                     "(default: %(default)s)")
    _add(sweep, "--equil-sweeps",
                help="equilibration units (sweeps of N single-spin updates, or "
                     "Swendsen-Wang steps) before measuring. No effect on "
                     "the Wolff runs, which warm up with a fixed "
                     f"{engine.WOLFF_WARMUP} clusters instead (default: %(default)s)")
    _add(sweep, "--algorithm",
                help=f"update algorithm; {AUTO_ALGORITHM}: for each (L, T, h) the one of least "
                     "time to a given error (Wolff near and below T_c at h = 0, multi-spin "
                     "coding above and in a field, Metropolis for odd L there; recorded per "
                     "point in the results); " + engine.algorithm_help().replace("%", "%%")
                     + " (default: %(default)s)")
    _add(sweep, "--field", metavar="H",
                help="magnetic field h, E = -sum s_i s_j - h sum s_i; every algorithm "
                     "takes it (default: %(default)s)")
    _add(sweep, "--lattice",
                help="lattice kind, L x L cells on a torus: " + "; ".join(
                    f"{kind}: {info['description']}" for kind, info in engine._engine.LATTICES.items())
                + " (default: %(default)s)")
    _add(sweep, "--J", nargs="+", action=_Couplings, metavar="J",
                help="couplings J_ij of E = -sum J_ij s_i s_j - h sum s_i: one for every bond, or "
                     "one per bond direction separated by commas ('--J 1,0.5': Jx, Jy on the "
                     "square; one per direction of the others); J < 0 is "
                     "antiferromagnetic; write '--J=-1,1' when the first is negative "
                     "(default: %(default)s)")
    _add(sweep, "--clusters-per-step", metavar="auto|N",
                help="Wolff runs only: clusters per step; 'auto' chooses the number that "
                     "flips about N spins per step from the mean cluster size of the "
                     "warm-up (default: %(default)s)")
    _add(sweep, "--seed",
                help="base seed; every (L, replica, T) gets its own seed from it and "
                     "from its own L, replica and T, all recorded in results.json "
                     "(default: %(default)s)")
    _add(sweep, "--seed-rule",
                help="how the tasks' seeds follow from --seed: 2 from each task's own L, "
                     "replica and T, so that a sweep can grow; 1 in consecutive blocks, as "
                     "sweeps made before rule 2 had (docs/conventions.md) (default: %(default)s)")
    _add(sweep, "--replicas",
                help="independent runs per (L, T) with distinct seeds; their bins "
                     "are pooled (the errors come from the Gamma method over the "
                     "bins, so one replica has errors too), and the spread of their "
                     "means, replica_stderr in results.json, checks those errors "
                     "(default: %(default)s)")
    _add(sweep, "--snapshots",
                help="save spin configurations as NPY files under OUTPUT/snapshots "
                     "and draw snapshots.png (default: off)")
    _add(sweep, "--snapshot-interval", metavar="N",
                help="with --snapshots, save every N-th measurement step, starting "
                     "with step 0 (default: steps/4)")
    _add(sweep, "--series",
                help="keep E, m and S(k_min) of the measurements of every task, E and m as "
                     "exact integers (series_* in timeseries.h5), for histogram reweighting, "
                     "which gives the finite-size results, and analyses of your own: 20 bytes "
                     "per kept measurement per task in memory and in OUTPUT/checkpoint.qck, "
                     "about 6 to 8 in the compressed file (default: on)")
    _add(sweep, "--series-limit", metavar="N",
                help="keep at most N measurements per task (even), evenly spaced: each time N "
                     "are reached every other one is dropped; 0 keeps every one (10^6 steps "
                     "x 208 tasks: 4.2 GB) (default: %(default)s, 1.3 MB per task)")
    _add(sweep, "--output", metavar="DIR",
                help="output directory, created if missing (default: %(default)s)")
    _add(sweep, "--plots",
                help="draw observables.png, correlation.png, snapshots.png "
                     "(default: on)")
    _add(sweep, "--checkpoint-every", metavar="MINUTES",
                help="save every task's state to OUTPUT/checkpoint.qck this often, and "
                     "on Ctrl-C or SIGTERM, for --resume (default: no checkpoints)")
    _add(sweep, "--force",
                help="replace the results (or the checkpoint) of another sweep in the output "
                     "directory; without it such a directory is refused (default: off)")
    _add(sweep, "--no-states",
                help="do not keep the tasks' final states in OUTPUT/checkpoint.qck once the results "
                     "are written (they take about 17 bytes per site per task, plus its bins); without "
                     "them the sweep cannot be extended with --resume (default: kept)")
    _add(sweep, "--progress",
                help="bar: redrawn in place; lines: plain timestamped lines for a log; "
                     "none; auto: a bar on a terminal, lines otherwise and under mpirun "
                     "(default: %(default)s)")
    _add(sweep, "--quiet",
                help="print no banner, progress or summary; errors and warnings still go "
                     "to standard error (default: off)")
    sweep.add_argument("--config", default=None, metavar="FILE",
                       help="take options from FILE: a TOML job file with the options' names "
                            "as keys, dashes as underscores (L = [16, 32], equil_sweeps = 2000), "
                            "or a sweep's results.json to run that sweep again; options on the "
                            "command line win (default: none)")
    sweep.add_argument("--resume", default=None, metavar="DIR",
                       help="go on with the sweep checkpointed in DIR, with its settings, on "
                            "any number of ranks and threads; the results are those of an "
                            "uninterrupted sweep (default: start a new sweep)")


def _add_validate(sub) -> None:
    validate = sub.add_parser(
        "validate",
        help="check every algorithm against exact results, in under a minute",
        description="Check every algorithm against exact results.")
    validate.add_argument("--budget", type=float, default=1.0,
                          help="scale of the run lengths; 1.0 takes under a minute on two "
                               "cores (default: %(default)s)")
    validate.add_argument("--seed", type=int, default=1,
                          help="base seed of the validation runs, each of which gets its own "
                               "seed from it (default: %(default)s)")


def _add_report(sub) -> None:
    report = sub.add_parser(
        "report",
        help="redo the analysis, tables, CSV/JSON and figures of a sweep's output "
             "directory from its timeseries.h5",
        description="Rewrite the results of a sweep's output directory from its "
                    "timeseries.h5: error analysis, summary table, results.csv, "
                    "results.json and figures; nothing is simulated.  timeseries.h5 is "
                    "first checked against the sha256 that manifest.json lists for it.")
    report.add_argument("directory", metavar="DIR",
                        help="output directory of a sweep, with its timeseries.h5")
    report.add_argument("--plots", action=argparse.BooleanOptionalAction, default=None,
                        help="draw the figures (default: as the sweep did)")
    report.add_argument("--no-verify", dest="verify", action="store_false",
                        help="read timeseries.h5 even if DIR's manifest.json does not list it "
                             "with a matching sha256 (a damaged or edited file can then give "
                             "wrong results; its contents are still checked) (default: "
                             "verify)")


def _add_status(sub) -> None:
    status = sub.add_parser(
        "status",
        help="what a sweep's output directory holds: tasks done, part-way and left, results, "
             "and whether a sweep is running there",
        description="Show, from its checkpoint, results and lock, what a sweep's output directory "
                    "holds. Nothing is written.")
    status.add_argument("directory", metavar="DIR", help="output directory of a sweep")
