"""quenlat: 2D Ising model Monte Carlo sweeps around the compiled engine _quenlat.

Sub-modules: cli (command line), grid (temperature grids), run (driving the
engine over MPI), stats (combining replicas), analysis (checks against exact
results), exact (Onsager and Kaufman exact results), output (CSV/JSON),
plots (figures), report (post-processing on rank 0).
"""

__version__ = "0.1.0"

__all__ = ["__version__"]
