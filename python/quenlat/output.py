"""results.csv and results.json.

CSV: one row per (L, T), sorted by L then T.  Columns:

    L, T, n_replicas,
    <obs>_mean, <obs>_stderr   for obs in abs_magnetization, energy (per site),
                               specific_heat, susceptibility, binder,
                               correlation_length,
    energy_exact, specific_heat_exact       exact L x L torus values per site,
    energy_dev_sigma, specific_heat_dev_sigma  (measured - exact) / stderr,
    tau_<q>, tau_<q>_error     integrated autocorrelation time, in measurements,
                               for q in abs_m, m2, m4, energy, energy2,
                               structure_factor,
    n_eff                      effective independent measurements (slowest quantity),
    flags                      short codes joined by ';': short (fewer than 50
                               tau_int of measurements), drift (equilibration
                               energy still drifting); empty when none.

The means and their errors ("stderr") are those of quenlat.errors: the
pooled bins of every replica: bias-corrected jackknife means, errors by
the Gamma method.  An error (and so a deviation) that is not available is an
empty field, and so is an exact value that could not be computed (listed with
its reason under "exact_missing" in results.json).  Numbers are written with
repr precision.

JSON: a document with the sweep's settings, the seeds of every engine call,
package version, timing, MPI/OpenMP layout, per-(L, T) results (including
every replica's values and the mean connected correlation function) and the
summary checks.  NaN and infinities become null so that the file is strict
JSON.
"""

from __future__ import annotations

import csv
import io
import json
import math
from typing import Any, Dict, List, Sequence

from .errors import PRIMARY
from .stats import OBSERVABLES, PointStats, short_flags

__all__ = ["CSV_COLUMNS", "csv_bytes", "point_to_json", "json_bytes", "clean_json"]

CSV_COLUMNS: List[str] = (
    ["L", "T", "n_replicas"]
    + [f"{name}_{kind}" for name in OBSERVABLES for kind in ("mean", "stderr")]
    + ["energy_exact", "specific_heat_exact", "energy_dev_sigma", "specific_heat_dev_sigma"]
    + [f"tau_{q}{suffix}" for q in PRIMARY for suffix in ("", "_error")]
    + ["n_eff", "flags"]
)


def _cell(value: Any) -> str:
    if isinstance(value, float):
        if math.isnan(value):
            return ""
        return repr(value)
    return str(value)


def _row(p: PointStats) -> Dict[str, Any]:
    row: Dict[str, Any] = {"L": p.L, "T": p.T, "n_replicas": p.n_replicas}
    for name in OBSERVABLES:
        row[f"{name}_mean"] = p.mean[name]
        row[f"{name}_stderr"] = p.stderr[name]
    row["energy_exact"] = p.exact.get("energy", math.nan)
    row["specific_heat_exact"] = p.exact.get("specific_heat", math.nan)
    row["energy_dev_sigma"] = p.exact.get("energy_dev_sigma", math.nan)
    row["specific_heat_dev_sigma"] = p.exact.get("specific_heat_dev_sigma", math.nan)
    for q in PRIMARY:
        t = p.tau.get(q, {})
        row[f"tau_{q}"] = t.get("tau", math.nan)
        row[f"tau_{q}_error"] = t.get("error", math.nan)
    row["n_eff"] = p.n_eff
    row["flags"] = short_flags(p.flags)
    return row


def csv_bytes(points: Sequence[PointStats]) -> bytes:
    """results.csv as UTF-8 bytes."""
    buf = io.StringIO(newline="")
    writer = csv.writer(buf)
    writer.writerow(CSV_COLUMNS)
    for p in points:
        row = _row(p)
        writer.writerow([_cell(row[c]) for c in CSV_COLUMNS])
    return buf.getvalue().encode("utf-8")


def clean_json(obj: Any) -> Any:
    """Recursively replace non-finite floats by None (strict JSON)."""
    if isinstance(obj, float):
        return obj if math.isfinite(obj) else None
    if isinstance(obj, dict):
        return {str(k): clean_json(v) for k, v in obj.items()}
    if isinstance(obj, (list, tuple)):
        return [clean_json(v) for v in obj]
    return obj


def point_to_json(p: PointStats) -> Dict[str, Any]:
    return {
        "L": p.L,
        "T": p.T,
        "n_replicas": p.n_replicas,
        "observables": {
            name: {"mean": p.mean[name], "stderr": p.stderr[name],
                   "replica_stderr": p.replica_stderr.get(name, math.nan),
                   "replicas": p.values[name]}
            for name in OBSERVABLES
        },
        "measurements": p.measurements,
        "n_bins": p.n_bins,
        "tau": {q: dict(t) for q, t in p.tau.items()},
        "n_eff": p.n_eff,
        "flags": list(p.flags),
        "correlation_function": {
            "distance": list(range(len(p.correlation_mean))),
            "mean": p.correlation_mean,
            "stderr": p.correlation_stderr,
        },
        "exact": dict(p.exact),
    }


def json_bytes(document: Dict[str, Any]) -> bytes:
    """results.json as UTF-8 bytes (strict JSON: non-finite numbers become null)."""
    return (json.dumps(clean_json(document), indent=2, allow_nan=False) + "\n").encode("utf-8")
