"""Histogram reweighting: continuous curves of every quantity from the runs'
series of measurements (samples.py groups them by energy,
multihistogram.py combines the runs of one lattice size, curves.py draws
the curves with jackknife errors)."""

from .curves import CURVE_QUANTITIES, Curves, reweighted_curves
from .samples import EnergyGroups, RunSamples, group_by_energy, run_samples

__all__ = ["CURVE_QUANTITIES", "Curves", "EnergyGroups", "RunSamples", "group_by_energy",
           "reweighted_curves", "run_samples"]
