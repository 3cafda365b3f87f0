"""results.csv, results.json and fss.csv.

results.csv: one row per (L, T), sorted by L then T.  Columns, every
quantity's name from quenlat.analysis.quantities:

    L, T, h (the magnetic field), lattice (its kind), J (the couplings:
    one, or one per bond direction joined by commas, as --J takes them),
    algorithm (the engine's algorithm of the
    point's runs: with --algorithm auto the one it chose), n_replicas,
    <q>_mean, <q>_stderr       for every derived quantity: abs_magnetization,
                               magnetization (signed), energy (per site),
                               specific_heat, susceptibility (of |m|),
                               thermodynamic_susceptibility (of m), binder,
                               correlation_length,
    <q>_exact                  exact L x L torus values per site (energy,
                               specific_heat); empty where h != 0, which the
                               exact solution does not cover,
    <q>_dev_sigma              (measured - exact) / stderr,
    tau_<q>, tau_<q>_error     integrated autocorrelation time, in measurements,
                               for every primary quantity: abs_m, m, m2, m4,
                               energy, energy2, structure_factor,
    n_eff                      effective independent measurements (slowest quantity),
    flags                      short codes joined by ';': short (fewer than 50
                               tau_int of measurements), drift (equilibration
                               energy still drifting), replicas (the replicas'
                               means of e or |m| disagree beyond their own
                               errors), metastable (<m> against the field),
                               tunnel (too few passages of m between the
                               phases for its error); empty when none.

The means and their errors ("stderr") are those of the pooled bins of
every replica: bias-corrected jackknife means, errors by the Gamma method.
An error (and so a deviation) that is not available is an empty field, and
so is an exact value that could not be computed (listed with its reason
under "exact_missing" in results.json).  Numbers are written with repr
precision.

results.json: a document with the sweep's settings, the seeds of every
engine call, package version, timing, MPI/OpenMP layout, per-(L, T) results
(including every replica's values and the mean connected correlation
function) and the summary checks.  NaN and infinities become null so that
the file is strict JSON.

fss.csv: the reweighted finite-size analysis (quenlat.reweighting), one row
each: kind "crossing" (of U or xi_L for sizes L1 < L2: T and the value
there), "peak" (of C or chi at L1: T and the height), "at_T_c" (U or xi_L of
L1 at the lattice's exact T_c, exact: the infinite-volume limit where it is
known for the lattice's torus, the square's, else empty with a note) and "fit" (quantity:
the fit, value: its exponent or T_c, L1 .. L2 the sizes it fits, with
chi2_dof, its form, a note where its smallest sizes were left out and, at
h = 0, the exact value and the deviation in errors).
"""

from __future__ import annotations

import csv
import io
import functools
import json
import math
from typing import Any, BinaryIO, Dict, List, Optional, Sequence

from ..analysis.flags import short_flags
from ..reweighting.sweep_fss import SweepFiniteSize, fit_rows
from ..analysis import quantities
from ..analysis.quantities import DERIVED
from ..analysis.replicas import PointStats
from ..sweep.options import option_word

__all__ = ["CSV_COLUMNS", "FSS_COLUMNS", "csv_bytes", "fss_csv_bytes", "point_to_json",
           "finite_size_json", "write_json", "clean_json"]

_CHECKED = tuple(d for d in DERIVED if d.exact)


@functools.lru_cache(maxsize=None)
def _csv_columns() -> List[str]:
    return (["L", "T", "h", "lattice", "J", "algorithm", "n_replicas"]
            + [f"{d.column}_{kind}" for d in DERIVED for kind in ("mean", "stderr")]
            + [f"{d.column}_exact" for d in _CHECKED] + [f"{d.column}_dev_sigma" for d in _CHECKED]
            + [f"tau_{q.name}{suffix}" for q in quantities.PRIMARY for suffix in ("", "_error")]
            + ["n_eff", "flags"])


def __getattr__(name: str):
    # CSV_COLUMNS, the columns of results.csv, hold the engine's quantities:
    # built on first use, so that the package loads without the engine
    if name == "CSV_COLUMNS":
        return _csv_columns()
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


FSS_COLUMNS: List[str] = [
    "kind", "quantity", "L1", "L2", "T", "T_err", "value", "value_err", "chi2_dof", "exact",
    "dev_sigma", "form", "note",
]


def _cell(value: Any) -> str:
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return ""  # missing
    return repr(value) if isinstance(value, float) else str(value)


def _csv(columns: Sequence[str], rows: Sequence[Sequence[Any]]) -> bytes:
    buf = io.StringIO(newline="")
    writer = csv.writer(buf)
    writer.writerow(columns)
    for row in rows:
        writer.writerow([_cell(v) for v in row])
    return buf.getvalue().encode("utf-8")


def _row(p: PointStats) -> Dict[str, Any]:
    row: Dict[str, Any] = {"L": p.L, "T": p.T, "h": p.h, "lattice": p.lattice, "J": option_word(p.J),
                           "algorithm": p.algorithm, "n_replicas": p.n_replicas}
    for d in DERIVED:
        row[f"{d.column}_mean"] = p.mean[d.name]
        row[f"{d.column}_stderr"] = p.error[d.name]
    for d in _CHECKED:
        row[f"{d.column}_exact"] = p.exact.get(d.name, math.nan)
        row[f"{d.column}_dev_sigma"] = p.deviation.get(d.name, math.nan)
    for q in quantities.PRIMARY:
        t = p.tau.get(q.name, {})
        row[f"tau_{q.name}"] = t.get("tau", math.nan)
        row[f"tau_{q.name}_error"] = t.get("error", math.nan)
    row["n_eff"] = p.n_eff
    row["flags"] = short_flags(p.flags)
    return row


def csv_bytes(points: Sequence[PointStats]) -> bytes:
    """results.csv as UTF-8 bytes."""
    rows = [_row(p) for p in points]
    columns = _csv_columns()
    return _csv(columns, [[row[c] for c in columns] for row in rows])


def fss_csv_bytes(finite_size: SweepFiniteSize, h: float) -> bytes:
    """fss.csv: the crossings, peaks, values at T_c and fits, a row each."""
    rows = []
    scaling = finite_size.scaling
    for c in scaling.crossings:
        rows.append(["crossing", c.quantity, c.L1, c.L2, c.T.value, c.T.error, c.value.value, c.value.error,
                     None, None, None, None, c.note or None])
    for p in scaling.peaks:
        rows.append(["peak", p.quantity, p.L, None, p.T.value, p.T.error, p.height.value, p.height.error,
                     None, None, None, None, p.note or None])
    limits = finite_size.limits
    for q, by_size in finite_size.at_tc.items():
        for L, v in by_size.items():
            notes = ([] if v.found else ["T_c is not covered by this size's runs"]) + \
                ([] if q in limits else ["no known infinite-volume value for this lattice's torus"])
            rows.append(["at_T_c", q, L, None, finite_size.exact_T_c, None, v.value, v.error, None,
                         limits[q].value if q in limits else None, None, None, "; ".join(notes) or None])
    for f in fit_rows(finite_size, h):
        rows.append(["fit", f["fit"], f["L_min"], f["L_max"], None, None, f["value"], f["error"], f["chi2_dof"],
                     f["exact"], f["deviation"], f["form"], f["note"]])
    return _csv(FSS_COLUMNS, rows)


def clean_json(obj: Any) -> Any:
    """Recursively replace non-finite floats by None (strict JSON)."""
    if isinstance(obj, float):
        return obj if math.isfinite(obj) else None
    if isinstance(obj, dict):
        return {str(k): clean_json(v) for k, v in obj.items()}
    if isinstance(obj, (list, tuple)):
        return [clean_json(v) for v in obj]
    return obj


def _exact_json(p: PointStats) -> Dict[str, float]:
    """The exact values of a point, by their names in results.json."""
    out = {d.column: p.exact[d.name] for d in _CHECKED if d.name in p.exact}
    out.update({f"{d.column}_dev_sigma": p.deviation[d.name]
                for d in _CHECKED if d.name in p.deviation})
    out.update(p.infinite)
    return out


def point_to_json(p: PointStats) -> Dict[str, Any]:
    return {
        "L": p.L,
        "T": p.T,
        "h": p.h,
        "lattice": p.lattice,
        "J": p.J,
        "n_replicas": p.n_replicas,
        "algorithm": p.algorithm,
        "observables": {
            d.column: {"mean": p.mean[d.name], "stderr": p.error[d.name],
                       "replica_stderr": p.replica_error.get(d.name, math.nan),
                       "replicas": p.values[d.name]}
            for d in DERIVED
        },
        "measurements": p.measurements,
        "n_bins": p.n_bins,
        "tau": {q: dict(t) for q, t in p.tau.items()},
        "n_eff": p.n_eff,
        "flags": list(p.flags),
        "phase_changes": p.phase_changes,
        "correlation_function": {
            "distance": list(range(len(p.correlation_mean))),
            "mean": p.correlation_mean,
            "stderr": p.correlation_stderr,
        },
        "exact": _exact_json(p),
    }


def finite_size_json(finite_size: SweepFiniteSize, h: float) -> Dict[str, Any]:
    """The finite_size entry of results.json."""
    out: Dict[str, Any] = {"method": "multi-histogram reweighting of every size's runs; jackknife errors "
                                     "over blocks of every run (quenlat.reweighting)",
                           "available": finite_size.available, "reason": finite_size.reason or None,
                           "left_out": [{"L": L, "T": T} for L, T in finite_size.left_out]}
    scaling = finite_size.scaling
    if scaling is None:
        return out

    def est(e) -> Dict[str, float]:
        return {"value": e.value, "error": e.error}

    out.update({
        "exact_T_c": finite_size.exact_T_c,
        "T_ref": est(scaling.T_ref),
        "block_taus": finite_size.block_taus,
        "crossings": [{"quantity": c.quantity, "L1": c.L1, "L2": c.L2, "T": est(c.T), "value": est(c.value),
                       "note": c.note or None} for c in scaling.crossings],
        "peaks": [{"quantity": p.quantity, "L": p.L, "T": est(p.T), "height": est(p.height),
                   "note": p.note or None} for p in scaling.peaks],
        "fits": fit_rows(finite_size, h),
        "at_T_c": {q: {"limit": est(finite_size.limits[q]) if q in finite_size.limits else None,
                       "values": {str(L): est(v) for L, v in by.items()}}
                   for q, by in finite_size.at_tc.items()},
        "at_T_c_note": (finite_size.limits_note or None) if finite_size.at_tc else None,
        "notes": list(scaling.notes),
    })
    return out


def write_json(fh: BinaryIO, document: Dict[str, Any]) -> None:
    """results.json into fh as UTF-8 (strict JSON: non-finite numbers become
    null), written as it is encoded rather than built whole in memory first."""
    encoder = json.JSONEncoder(indent=2, allow_nan=False)
    pending: List[str] = []
    for chunk in encoder.iterencode(clean_json(document)):
        pending.append(chunk)
        if len(pending) >= 65536:  # the encoder's pieces are a few bytes each
            fh.write("".join(pending).encode("utf-8"))
            pending.clear()
    pending.append("\n")
    fh.write("".join(pending).encode("utf-8"))
