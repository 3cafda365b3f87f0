"""quenlat: 2D Ising model Monte Carlo sweeps, from Python and the command line.

sweep() runs a sweep and load() reads a finished one, both giving Results;
analyse() gives a Run's quantities with their errors; reweight() gives
continuous curves from a sweep's series of measurements.
"""

import os
from typing import Any, Literal, Optional, Sequence, Union

from ._engine import Run as Run
from .analysis.point import PointAnalysis as PointAnalysis
from .output.errors import StoreError as StoreError
from .results import Results as Results
from .reweighting.curves import Curves
from .sweep.errors import MPIUnavailable as MPIUnavailable
from .sweep.errors import SweepError as SweepError

__version__: str
__all__: list[str]

def sweep(*, sizes: Union[int, Sequence[int], None] = None, L: Union[int, Sequence[int], None] = None,
          temps: Union[str, float, Sequence[float], None] = None, steps: Optional[int] = None,
          measure_every: Optional[int] = None, equil_sweeps: Optional[int] = None,
          algorithm: Optional[str] = None, field: Optional[float] = None,
          lattice: Optional[str] = None,
          J: Union[float, Sequence[float], None] = None,
          clusters_per_step: Union[int, Literal["auto"], None] = None, seed: Optional[int] = None,
          seed_rule: Optional[int] = None,
          replicas: Optional[int] = None, snapshots: Optional[bool] = None,
          snapshot_interval: Optional[int] = None, series: Optional[bool] = None,
          series_limit: Optional[int] = None,
          output: Union[str, "os.PathLike[str]", None] = None, plots: Optional[bool] = None,
          checkpoint_every: Optional[float] = None, force: Optional[bool] = None,
          no_states: Optional[bool] = None,
          progress: Literal["auto", "bar", "lines", "none"] = "none",
          quiet: Optional[bool] = None,
          resume: Union[str, "os.PathLike[str]", None] = None) -> Optional[Results]:
    """Run a sweep in this process; the Results on MPI rank 0, None on the others.

    The keywords are the options of `quenlat sweep` ('_' for '-'); None, or
    leaving one out, takes the command line's default (`quenlat sweep --help`).
    sizes (or L): lattice sizes; temps: a list, or the grid "start:stop:count"
    (items joined by commas); steps: measurements per (L, T, replica);
    equil_sweeps: equilibration units; algorithm: a name of
    quenlat._engine.ALGORITHMS; field: the magnetic field h; lattice: the
    lattice kind, L unit cells a side; J: the coupling of every bond, or one per
    bond direction (J < 0: antiferromagnetic); seed; replicas;
    series: keep E, m and S(k_min) of every measurement, or of at most
    series_limit, evenly spaced (Results.series()).
    output: None writes no files, a directory gets those of
    `quenlat sweep --output DIR` (then plots, snapshots, checkpoint_every
    apply; force replaces another sweep's files there; no_states keeps no final
    states, so that the directory cannot grow with `quenlat sweep --resume`). progress: 'none' here by default.
    resume: a sweep's directory to go on with, or to grow by steps, sizes,
    temps and replicas (only those, and plots, progress, checkpoint_every),
    as `quenlat sweep --resume DIR`. Under mpirun every rank calls
    it with the same keywords.

    Raises TypeError for an unknown keyword, ValueError with the command
    line's message for a bad value, SweepError when the sweep cannot run or
    its files cannot be written, MPIUnavailable without a usable MPI.
    """

def load(directory: Union[str, "os.PathLike[str]"], *, verify: bool = True) -> Results:
    """The Results of a finished sweep's output directory, read from its
    timeseries.h5 as `quenlat report` reads it (checked against manifest.json
    unless verify is False). StoreError in one line otherwise."""

def analyse(runs: Union[Run, dict[str, Any], Sequence[Union[Run, dict[str, Any]]]], *,
            measure_every: Optional[int] = None) -> PointAnalysis:
    """Means, Gamma-method errors, autocorrelation times and flags of one Run
    (or its results() dict), or of the replicas of one (L, T) pooled: mean[q]
    and error[q] per quantity, tau[p] per primary quantity, n_eff, flags."""

def reweight(source: Union[Results, str, "os.PathLike[str]"], L: int,
             temps: Optional[Sequence[float]] = None, *, fields: Optional[Sequence[float]] = None,
             blocks: Optional[int] = None) -> Curves:
    """Continuous curves of every quantity at lattice size L from all of its
    runs reweighted together (multi-histogram reweighting of the exact
    energies): Curves.temps, mean[q], error[q] (jackknife) and valid (False,
    the values NaN, where the runs do not cover a temperature), for a sweep
    made with series=True. source: Results or an output directory. With
    fields: curves in h at one temperature (temps=T)."""
