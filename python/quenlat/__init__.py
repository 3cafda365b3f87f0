"""quenlat: 2D Ising model Monte Carlo sweeps around the compiled engine quenlat._engine.

Sub-modules: cli (command line), engine (the compiled engine, its names and
limits), grid (temperature grids), plan (the tasks of a sweep and their
seeds), records (one task's result), run (driving the engine over MPI),
stats (combining replicas), analysis (checks against exact
results), exact (Onsager and Kaufman exact results), output (CSV/JSON),
plots (figures), report (post-processing on rank 0), errors (error analysis
from the bins), store (timeseries.h5), report_command (`quenlat report DIR`).
"""

__version__ = "0.1.0"

__all__ = ["__version__"]
