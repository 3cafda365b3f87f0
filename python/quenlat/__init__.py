"""quenlat: 2D Ising model Monte Carlo sweeps around the compiled engine quenlat._engine.

The Python API: sweep() runs a sweep (the options of ``quenlat sweep`` as
keywords), load() reads a finished sweep's output directory, both giving
Results; analyse() gives the errors of a Run's measurements; reweight()
gives continuous curves from a sweep's series; Run is one resumable run of
the engine.

Subpackages, by job: cli (the ``quenlat`` command), sweep (planning and
running a sweep's tasks on the engine, checkpoints, the self-check against
exact results), analysis (the quantities, their errors, checks and
finite-size scaling), reweighting (continuous curves from the series of
measurements), exact (Onsager, Kaufman and enumerated exact results)
and output (result files, time series, figures and the printed summary).
"""

from ._version import __version__
from . import sweep as _sweep_package  # noqa: F401  (first: the function below takes its name)
from .analysis.point import PointAnalysis
from .api import analyse, load, reweight, sweep
from .output.errors import StoreError
from .results import Results
from .sweep.errors import MPIUnavailable, SweepError

__all__ = ["__version__", "sweep", "load", "analyse", "reweight", "Results", "PointAnalysis", "Run",
           "SweepError", "MPIUnavailable", "StoreError"]


def __getattr__(name):
    # The compiled engine on first use: the command line reads __version__
    # before it knows whether the engine loads, and says so in one line if not.
    if name == "Run":
        from ._engine import Run

        globals()["Run"] = Run
        return Run
    raise AttributeError(f"module 'quenlat' has no attribute {name!r}")


def __dir__():
    return sorted(set(globals()) | {"Run"})
