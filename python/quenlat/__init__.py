"""quenlat: 2D Ising model Monte Carlo sweeps around the compiled engine quenlat._engine.

Subpackages, by job: cli (the ``quenlat`` command), sweep (planning and
running a sweep's tasks on the engine, checkpoints, the self-check against
exact results), analysis (the quantities, their errors, checks and
finite-size scaling), exact (Onsager, Kaufman and enumerated exact results)
and output (result files, time series, figures and the printed summary).
"""

__version__ = "0.1.0"

__all__ = ["__version__"]
