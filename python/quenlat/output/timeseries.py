"""timeseries.h5: the bins and equilibration series of every run of a sweep.

One HDF5 file holds everything `quenlat report` needs to redo the analysis
without simulating:

    /                       attrs: layout, layout_version, package_version,
                            settings (JSON), run (JSON: created, python,
                            wall times, mpi_size, openmp_threads, processes),
                            mpi_size, openmp_threads
    /L_<L>/                 attrs: L
    /L_<L>/T_<label>/       attrs: T, position (index in the grid)
    /L_<L>/T_<label>/replica_<r>/
                            datasets: every array of the engine's results
                            (bin_<q> for every primary quantity q of
                            quenlat.analysis.quantities, equilibration_*,
                            correlation_function),
                            bin_correlation_function averaged over groups of
                            bin_correlation_function_bins bins (an attr);
                            attrs: every scalar of the results (T, L, mean_*,
                            bin_size, measurements, ...), and task_replica,
                            task_seed.

<label> is the temperature to three decimals (as the snapshot directories);
should two temperatures of the grid share a label, the full repr of T is
used instead.  Readers go by the attributes, not the names.
"""

from __future__ import annotations

import io
import json
from typing import Any, Dict, List, Mapping, Sequence, Tuple

import numpy as np

from ..sweep.engine import temperature_label
from ..sweep.plan import Settings, plan_tasks
from ..sweep.records import RunRecord, record_from_results
from .errors import StoreError

__all__ = ["TIMESERIES", "LAYOUT_VERSION", "timeseries_bytes", "read_timeseries"]

TIMESERIES = "timeseries.h5"
LAYOUT_VERSION = 1
LAYOUT = "/L_<L>/T_<label>/replica_<r>/: datasets bin_*, equilibration_*, " \
         "correlation_function; attrs: scalar results, task_replica, task_seed"
_TASK_KEYS = ("task_replica", "task_seed")


def _labels(temps: Sequence[float]) -> Dict[float, str]:
    labels = [temperature_label(t) for t in temps]
    if len(set(labels)) < len(labels):
        labels = [repr(float(t)) for t in temps]
    return dict(zip(temps, labels))


def timeseries_bytes(settings: Settings, records: Sequence[RunRecord],
                     run_info: Mapping[str, Any]) -> bytes:
    """The HDF5 file of every record's results, built in memory.

    In memory, so that the file is written (staged) like the others, and a
    full disk or a size limit is one clean OSError rather than HDF5 failing
    inside its own I/O.
    """
    import h5py

    labels = _labels(settings.temps)
    buf = io.BytesIO()
    with h5py.File(buf, "w", track_order=True) as f:
        f.attrs["layout"] = LAYOUT
        f.attrs["layout_version"] = LAYOUT_VERSION
        f.attrs["package_version"] = str(run_info.get("version", ""))
        f.attrs["settings"] = json.dumps(settings.to_dict())
        f.attrs["run"] = json.dumps(run_info)
        f.attrs["mpi_size"] = int(run_info.get("mpi_size", 1))
        f.attrs["openmp_threads"] = np.array(
            [t if t is not None else -1 for t in run_info.get("openmp_threads", [])], dtype=np.int64)
        for rec in records:
            group = f.require_group(f"L_{rec.L}/T_{labels[rec.T]}/replica_{rec.replica}")
            group.parent.parent.attrs["L"] = rec.L
            group.parent.attrs["T"] = rec.T
            group.parent.attrs["position"] = settings.temps.index(rec.T)
            group.attrs["task_replica"] = rec.replica
            group.attrs["task_seed"] = rec.seed
            for key, value in rec.results.items():
                if isinstance(value, np.ndarray):
                    # no timestamps: the same data give the same file
                    group.create_dataset(key, data=value, track_times=False)
                elif value is not None:
                    group.attrs[key] = value
    return buf.getvalue()


def _scalar(value: Any) -> Any:
    """An attribute as the engine gave it: Python int, float or str."""
    if isinstance(value, bytes):
        return value.decode("utf-8")
    if isinstance(value, np.generic):
        return value.item()
    return value


def read_timeseries(path: str) -> Tuple[Settings, List[RunRecord], Dict[str, Any]]:
    """(settings, records in task order, run info) from a file written by timeseries_bytes."""
    try:
        import h5py
    except ImportError as exc:
        raise StoreError(f"reading {path} needs h5py: {exc}") from None
    try:
        with h5py.File(path, "r") as f:
            version = int(f.attrs.get("layout_version", -1))
            if version != LAYOUT_VERSION:
                raise StoreError(f"{path} has layout version {version}, this quenlat reads "
                                 f"{LAYOUT_VERSION}")
            settings = Settings(**json.loads(_scalar(f.attrs["settings"])))
            info = json.loads(_scalar(f.attrs["run"]))
            found: Dict[Tuple[int, float, int], Dict[str, Any]] = {}
            for lgroup in f.values():
                for tgroup in lgroup.values():
                    for rgroup in tgroup.values():
                        results = {k: _scalar(v) for k, v in rgroup.attrs.items()}
                        for key, ds in rgroup.items():
                            results[key] = np.asarray(ds[()])
                        found[(int(results["L"]), float(results["T"]),
                               int(results["task_replica"]))] = results
    except (OSError, KeyError, ValueError, TypeError) as exc:
        raise StoreError(f"cannot read {path}: {exc}") from None
    records = []
    for task in plan_tasks(settings):
        results = found.get((task.L, task.T, task.replica))
        if results is None:
            raise StoreError(f"{path} has no run for L={task.L} T={task.T:g} "
                             f"replica {task.replica + 1}")
        if int(results["task_seed"]) != task.seed:
            raise StoreError(f"{path}: the run L={task.L} T={task.T:g} replica "
                             f"{task.replica + 1} has seed {results['task_seed']}, "
                             f"the settings give {task.seed}")
        for key in _TASK_KEYS:
            results.pop(key)
        records.append(record_from_results(task, results))
    return settings, records, info
