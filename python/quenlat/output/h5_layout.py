"""What timeseries.h5 says about its own contents.

The name in the file of every array of a run's results, and the units and
description the file gives each array and each setting.  The quantities'
units and meanings are read from where they are defined (the engine's
PRIMARY_QUANTITIES through quenlat.analysis.quantities, its SETTINGS and
ALGORITHMS), not restated here; only the arrays and settings defined
nowhere else are described below.
"""

from __future__ import annotations

from typing import Any, Dict, Optional, Tuple
from ..analysis import quantities

__all__ = ["LAYOUT_VERSION", "READABLE_VERSIONS", "CONVENTIONS", "SETTINGS_GROUP", "SERIES",
           "file_name", "result_key", "dataset_attrs", "setting_attrs"]

LAYOUT_VERSION = 2
"""1: the arrays under the engine's names (bin_energy, ...), no units.
2: energies named as lattice totals, units and description on every dataset,
the settings also one attribute each on /settings."""
READABLE_VERSIONS = (1, LAYOUT_VERSION)

CONVENTIONS = ("J = k_B = 1. Every dataset's 'units' and 'description' attributes say "
               "what it holds and whether per site or for the whole lattice; the formulas "
               "are in quenlat's docs/conventions.md.")
SETTINGS_GROUP = "settings"

# The engine bins the energy of the whole lattice; results.csv gives it per
# site.  From layout 2 on the file's name says which.
_TOTALS = {key: key + "_total" for key in ("bin_energy", "bin_energy2", "equilibration_energy",
                                           "series_bond_energy")}
SERIES = ("series_bond_energy", "series_spin_sum", "series_structure_factor")
"""The series of measurements a run keeps with --series."""
_FROM_FILE = {name: key for key, name in _TOTALS.items()}


def file_name(key: str) -> str:
    """The dataset name, in the current layout, of a key of the engine's results()."""
    return _TOTALS.get(key, key)


def result_key(name: str, version: int) -> Optional[str]:
    """The key of the engine's results() that a dataset of a file of this layout
    version holds; None for a name only another layout gives."""
    if version >= 2:
        return None if name in _TOTALS else _FROM_FILE.get(name, name)
    return None if name in _FROM_FILE else name


def _quantity(name: str) -> Optional[Tuple[str, str, str, bool]]:
    """(unit, meaning, scale, on correlation measurements only) of a primary quantity."""
    for q in quantities.PRIMARY:
        if q.name == name:
            return q.unit, q.meaning, q.scale, q.per_correlation_step
    return None


def dataset_attrs(key: str, algorithm: str) -> Dict[str, str]:
    """The units and description of the dataset of a results() key; empty for
    an array this layout does not describe."""
    from .. import _engine

    if key.startswith("bin_") and _quantity(key[4:]) is not None:
        unit, meaning, scale, fourier = _quantity(key[4:])
        over = ("over the correlation measurements of each bin (bin_correlation_measurements)"
                if fourier else "over each bin of bin_size measurements")
        return {"units": unit,
                "description": ", ".join(part for part in (f"mean {meaning}", scale, over) if part)}
    if key in ("equilibration_energy", "equilibration_abs_m"):
        unit, meaning, scale, _ = _quantity(key[len("equilibration_"):])
        return {"units": unit,
                "description": f"{meaning}, {scale}, of the configuration at each point "
                               f"of the equilibration (equilibration_units)"}
    if key == "equilibration_units":
        return {"units": str(_engine.ALGORITHMS[algorithm]["unit"]),
                "description": "units run at each point of the equilibration series"}
    if key == "correlation_function":
        return {"units": "1", "description": "the run's connected correlation function G(d), "
                                             "d = 0 .. L/2 (docs/conventions.md)"}
    if key == "bin_correlation_function":
        return {"units": "1", "description": "G(d) of each group of bin_correlation_function_bins "
                                             "consecutive bins, weighted by their correlation "
                                             "measurements; NaN for a group without any"}
    if key == "series_bond_energy":
        return {"units": "1",
                "description": "bond sum -sum_<ij> s_i s_j at each measurement, lattice total, exact "
                               "integers: over every bond, shape (n,), where all bonds have one coupling J, "
                               "E = J * series_bond_energy_total - h * series_spin_sum; over the bonds of "
                               "each direction, shape (n, directions), where the couplings differ, "
                               "E = series_bond_energy_total @ J - h * series_spin_sum (J: the settings' "
                               "couplings, one per direction)"}
    if key == "series_spin_sum":
        return {"units": "1",
                "description": "spin sum M = sum_i s_i at each measurement, lattice total, an exact integer; "
                               "m = M / N (N: the sites of the lattice, L * L cells of its kind)"}
    if key == "series_structure_factor":
        return {"units": "1",
                "description": "S(k_min) at each measurement (docs/conventions.md), in 32 bits, "
                               "lattice total as defined there"}
    if key == "bin_correlation_measurements":
        return {"units": "measurements",
                "description": "correlation (Fourier) measurements in each bin"}
    return {}


# The sweep's settings that set a Run argument of every task: described by
# the engine's SETTINGS under that argument's name.
_RUN_ARGUMENT = {"sizes": "L", "temps": "T", "steps": "measurements", "equil_sweeps": "equilibration",
                 "algorithm": "algorithm", "measure_every": "measure_every",
                 "clusters_per_step": "clusters_per_step", "h": "h", "lattice": "lattice", "J": "J",
                 "snapshot_interval": "snapshot_interval"}
_SWEEP_ONLY = {
    "seed": "base seed; every run gets its own from it, in its group's task_seed "
            "(docs/conventions.md, Seeds)",
    "replicas": "independent runs per (L, T), their bins pooled",
    "seed_rule": "how the runs' seeds follow from seed: 2 from each run's own L, replica and T; "
                 "1 in consecutive blocks per (L, replica) (docs/conventions.md, Seeds)",
    "series": "whether every run kept E, M and S(k_min) of its measurements (series_*)",
    "series_limit": "with series, the most measurements a run kept, evenly spaced (series_stride "
                    "apart); 0 for every one",
    "snapshots": "whether configurations were saved under snapshots/L_<L>/T_<label>/replica_<r>/",
    "output": "the directory the sweep wrote to",
}


def setting_attrs(name: str, algorithm: str) -> Dict[str, str]:
    """The units and description of a setting of the sweep, where it has them."""
    from .. import _engine

    unit = str(_engine.ALGORITHMS[algorithm]["unit"]) if algorithm in _engine.ALGORITHMS else \
        "units of each run's own algorithm (its group's algorithm attribute)"
    units = {"temps": "J", "h": "J", "J": "J", "sizes": "lattice spacings", "steps": "measurements",
             "equil_sweeps": unit, "measure_every": unit, "snapshot_interval": "measurements"}
    out = {}
    if name in units:
        out["units"] = units[name]
    if name in _RUN_ARGUMENT:
        out["description"] = str(_engine.SETTINGS[_RUN_ARGUMENT[name]]["description"])
    elif name in _SWEEP_ONLY:
        out["description"] = _SWEEP_ONLY[name]
    return out
