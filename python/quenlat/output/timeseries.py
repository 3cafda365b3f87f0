"""timeseries.h5: the bins and equilibration series of every run of a sweep.

One HDF5 file holds everything `quenlat report` needs to redo the analysis
without simulating:

    /                       attrs: layout, layout_version, conventions,
                            package_version, settings (JSON), run (JSON:
                            created, python, wall times, mpi_size,
                            openmp_threads, processes), mpi_size,
                            openmp_threads
    /settings/              attrs: one per setting, and <name>_units,
                            <name>_description where the setting has them
    /L_<L>/                 attrs: L
    /L_<L>/T_<label>/       attrs: T, position (index in the grid)
    /L_<L>/T_<label>/replica_<r>/
                            datasets: every array of the engine's results
                            (bin_<q> for every primary quantity q of
                            quenlat.analysis.quantities, equilibration_*,
                            correlation_function), the energies named as
                            lattice totals (bin_energy_total, ...), each with
                            attrs units and description (h5_layout);
                            bin_correlation_function averaged over groups of
                            bin_correlation_function_bins bins (an attr);
                            with --series, series_bond_energy_total (per
                            bond direction where the couplings differ)
                            and series_spin_sum (exact integers) and
                            series_structure_factor (float32), of
                            every series_stride-th measurement (an
                            attr), chunked and gzip-compressed;
                            attrs: every scalar of the results (T, L, mean_*,
                            bin_size, measurements, ...), and task_replica,
                            task_seed.

<label> is the temperature to three decimals (as the snapshot directories);
should two temperatures of the grid share a label, the full repr of T is
used instead.  Readers go by the attributes, not the names.  Layout 1, read
as well, has the arrays under the engine's names and no units.
"""

from __future__ import annotations

import json
import math
import os
from typing import Any, BinaryIO, Dict, List, Mapping, Sequence, Tuple

import h5py
import numpy as np

from ..analysis import quantities
from ..sweep import engine
from ..sweep.engine import temperature_label
from ..sweep.errors import SettingsError
from ..sweep.lattice_words import is_default_lattice
from ..sweep.plan import Settings, plan_tasks
from ..sweep.records import CORRELATION_ROWS, RunRecord, record_from_results
from ..sweep.settings import settings_from_dict
from .errors import StoreError
from .h5_target import GuardedFile
from .regular_file import check_regular
from .h5_layout import (CONVENTIONS, LAYOUT_VERSION, READABLE_VERSIONS, SERIES, SETTINGS_GROUP,
                        dataset_attrs, file_name, result_key, setting_attrs)

__all__ = ["TIMESERIES", "LAYOUT_VERSION", "read_timeseries", "write_timeseries"]

TIMESERIES = "timeseries.h5"
LAYOUT = "/L_<L>/T_<label>/replica_<r>/: datasets bin_*, equilibration_*, " \
         "correlation_function (and with --series series_*), each with units and description; " \
         "attrs: scalar results, " \
         "task_replica, task_seed. /settings: attrs one per setting"
_TASK_KEYS = ("task_replica", "task_seed")


def _labels(temps: Sequence[float]) -> Dict[float, str]:
    labels = [temperature_label(t) for t in temps]
    if len(set(labels)) < len(labels):
        labels = [repr(float(t)) for t in temps]
    return dict(zip(temps, labels))


def write_timeseries(fh: BinaryIO, settings: Settings, records: Sequence[RunRecord],
                     run_info: Mapping[str, Any]) -> None:
    """The HDF5 file of every record's results, written into fh (open for
    reading and writing, as HDF5 reads back what it has written).

    Straight into the file, not built in memory first: for a sweep of many
    tasks the file is the largest thing rank 0 would hold.  A full disk or a
    size limit reaches the caller as the OSError of fh's own write, raised
    after HDF5 has closed the file (quenlat.output.h5_target).
    """
    target = GuardedFile(fh)
    labels = _labels(settings.temps)
    described: Dict[Tuple[str, str], Dict[str, str]] = {}
    with h5py.File(target, "w", track_order=True) as f:
        f.attrs["layout"] = LAYOUT
        f.attrs["layout_version"] = LAYOUT_VERSION
        _put_text(f, "conventions", CONVENTIONS)
        f.attrs["package_version"] = str(run_info.get("version", ""))
        f.attrs["settings"] = json.dumps(settings.to_dict())
        f.attrs["run"] = json.dumps(run_info)
        f.attrs["mpi_size"] = int(run_info.get("mpi_size", 1))
        f.attrs["openmp_threads"] = np.array(
            [t if t is not None else -1 for t in run_info.get("openmp_threads", [])], dtype=np.int64)
        _write_settings(f.create_group(SETTINGS_GROUP, track_order=True), settings)
        for rec in records:
            if target.failed:  # the rest would only be held in memory: stop here
                break
            _write_run(f, settings, rec, labels[rec.T], described)
    target.raise_failure()


def _write_run(f, settings: Settings, rec: RunRecord, label: str,
               described: Dict[Tuple[str, str], Dict[str, str]]) -> None:
    """One record's group; its groups and datasets are closed on return, before the file is."""
    group = f.require_group(f"L_{rec.L}/T_{label}/replica_{rec.replica}")
    group.parent.parent.attrs["L"] = rec.L
    group.parent.attrs["T"] = rec.T
    group.parent.attrs["position"] = settings.temps.index(rec.T)
    group.attrs["task_replica"] = rec.replica
    group.attrs["task_seed"] = rec.seed
    algorithm = settings.algorithm_at(rec.L, rec.T)
    for key, value in rec.results.items():
        if isinstance(value, np.ndarray):
            # no timestamps: the same data give the same file
            ds = group.create_dataset(file_name(key), data=_stored(key, value, settings, rec.L),
                                      track_times=False, **_storage(key, value))
            if (key, algorithm) not in described:
                described[key, algorithm] = dataset_attrs(key, algorithm)
            for name, text in described[key, algorithm].items():
                _put_text(ds, name, text)
        elif value is not None:
            group.attrs[key] = value


SERIES_CHUNK = 1 << 16
"""Measurements per chunk of a series: a few hundred kB, read and decompressed at once."""


def _stored(key: str, value: np.ndarray, settings: Settings, L: int) -> np.ndarray:
    """A series as 32-bit integers where every value of the lattice fits (its
    bond sums and its spin sum)."""
    most = max(engine.bond_count(L, settings.lattice), settings.sites(L))
    if key in SERIES and value.dtype.kind == "i" and most < 2 ** 31:
        return value.astype(np.int32)
    return value


def _storage(key: str, value: np.ndarray) -> Dict[str, Any]:
    """A series chunked and compressed (neighbouring measurements differ little,
    so byte shuffling and gzip take most of their bytes); the rest as it is.
    A chunk holds whole measurements: every bond direction's sum of each."""
    if key not in SERIES or not value.size:
        return {}
    return {"chunks": (min(value.shape[0], SERIES_CHUNK),) + value.shape[1:], "compression": "gzip",
            "compression_opts": 4, "shuffle": True}


def _write_settings(group, settings: Settings) -> None:
    """Each setting as an attribute of its own, for people and tools that do not parse JSON."""
    for name, value in settings.to_dict().items():
        if value is None:
            continue
        if isinstance(value, str):
            _put_text(group, name, value)
        else:
            group.attrs[name] = np.asarray(value) if isinstance(value, (list, tuple)) else value
        for what, text in setting_attrs(name, settings.algorithm).items():
            _put_text(group, f"{name}_{what}", text)


MAX_TEXT = 4096
"""Most bytes of a text attribute of layout 2."""


def _put_text(obj, name: str, text: str) -> None:
    """A text attribute of fixed length: kept in the object's header, read in a
    size known before reading, where a variable-length one points into the
    file's heap, which a damaged file can make claim any size."""
    data = text.encode("utf-8")
    obj.attrs.create(name, np.array(data), dtype=h5py.string_dtype("utf-8", max(1, len(data))))


def _scalar(value: Any) -> Any:
    """An attribute as the engine gave it: Python int, float or str."""
    if isinstance(value, bytes):
        return value.decode("utf-8")
    if isinstance(value, np.generic):
        return value.item()
    return value


class _Bad(Exception):
    """One thing wrong in the file: where, and what."""

    def __init__(self, where: str, what: str):
        super().__init__(f"{where}: {what}")


EQUILIBRATION_POINTS = 64
"""Most points of a run's equilibration series (Run.results())."""
_SLACK = 1e-9
"""Rounding allowed past a bound: bin means are sums divided by counts."""


def _attr(obj, name: str, kind: str, where: str, required: bool = True) -> Any:
    """A scalar attribute of the given kind ("int", "float", "str"), its type and
    shape checked before it is read; None when absent and not required."""
    if name not in obj.attrs:
        if required:
            raise _Bad(where, f"attribute '{name}' is missing")
        return None
    aid = obj.attrs.get_id(name)
    if aid.shape != ():
        raise _Bad(where, f"attribute '{name}' has shape {aid.shape}, not a single value")
    dt = aid.dtype
    if kind == "str":
        ok = h5py_string(dt)
    elif kind == "int":
        ok = dt.kind in "iu"
    elif kind == "float":
        ok = dt.kind in "iuf"
    else:  # any scalar: a number or a string
        ok = dt.kind in "iuf" or h5py_string(dt)
    if not ok:
        raise _Bad(where, f"attribute '{name}' is of type {dt}, not {kind if kind != 'any' else 'a number or text'}")
    try:
        value = _scalar(obj.attrs[name])
    except (UnicodeDecodeError, OSError, ValueError, TypeError) as exc:
        raise _Bad(where, f"attribute '{name}' cannot be read: {exc}") from None
    if isinstance(value, float) and math.isinf(value):
        raise _Bad(where, f"attribute '{name}' is {value}")
    return value


def _couplings_attr(group, where: str):
    """A run's couplings J: one number, or a short list of one per bond direction (a tuple)."""
    aid = group.attrs.get_id("J")
    if aid.shape == ():
        return _attr(group, "J", "float", where)
    if len(aid.shape) != 1 or not 1 < aid.shape[0] <= 8 or aid.dtype.kind not in "iuf":
        raise _Bad(where, f"attribute 'J' has shape {aid.shape} and type {aid.dtype}, not a few numbers")
    values = tuple(float(j) for j in np.asarray(group.attrs["J"]))
    if not all(math.isfinite(j) for j in values):
        raise _Bad(where, f"attribute 'J' is {values}, not finite numbers")
    return values


def _text(obj, name: str, where: str) -> str:
    """A text attribute of layout 2: of fixed length, at most MAX_TEXT bytes."""
    if name in obj.attrs:
        info = h5py.check_string_dtype(obj.attrs.get_id(name).dtype)
        if info is not None and (info.length is None or info.length > MAX_TEXT):
            raise _Bad(where, f"attribute '{name}' is not text of at most {MAX_TEXT} bytes")
    return _attr(obj, name, "str", where)


def h5py_string(dt) -> bool:
    return h5py.check_string_dtype(dt) is not None


def _json_attr(f, name: str, where: str) -> Any:
    text = _attr(f, name, "str", where)
    try:
        return json.loads(text)
    except ValueError as exc:
        raise _Bad(where, f"attribute '{name}' is not JSON: {exc}") from None


def _number(value: Any) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _run_info(info: Any, where: str) -> Dict[str, Any]:
    """The run information: a JSON object whose fields have the types results.json gives them."""
    if not isinstance(info, dict):
        raise _Bad(where, f"attribute 'run' is a JSON {type(info).__name__}, not an object")
    checks = {
        "version": (lambda v: isinstance(v, str), "text"),
        "created": (lambda v: isinstance(v, str), "text"),
        "python": (lambda v: isinstance(v, str), "text"),
        "wall_time_sweep_s": (lambda v: _number(v) and 0 <= v < math.inf, "a time in seconds"),
        "wall_time_total_s": (lambda v: _number(v) and 0 <= v < math.inf, "a time in seconds"),
        "mpi_size": (lambda v: isinstance(v, int) and not isinstance(v, bool) and v >= 1,
                     "a whole number of at least 1"),
        "openmp_threads": (lambda v: isinstance(v, list) and all(
            t is None or (isinstance(t, int) and not isinstance(t, bool)) for t in v),
            "a list of whole numbers or nulls"),
        "processes": (lambda v: isinstance(v, list) and all(isinstance(p, dict) for p in v),
                      "a list of JSON objects"),
    }
    for key, (ok, what) in checks.items():
        if key not in info:
            raise _Bad(where, f"attribute 'run' has no '{key}'")
        if not ok(info[key]):
            raise _Bad(where, f"attribute 'run': '{key}' must be {what}, got {info[key]!r}"[:300])
    if "plots" in info and not isinstance(info["plots"], bool):
        raise _Bad(where, f"attribute 'run': 'plots' must be true or false, got {info['plots']!r}"[:300])
    return info


def _described(ds, where: str) -> None:
    """A dataset's units and description: each one line of text, and nothing else."""
    for name in ds.attrs:
        if name not in ("units", "description"):
            raise _Bad(where, f"has an attribute '{name}' besides units and description")
    for name in ("units", "description"):
        _text(ds, name, where)


def _check_settings(group, settings: Settings, values: Mapping[str, Any], where: str) -> None:
    """The settings group: the attributes the writer gives it, every value that of the JSON."""
    if not isinstance(group, h5py.Group):
        raise _Bad(where, "is not a group")
    if len(group):
        raise _Bad(where, "holds more than attributes")
    expected = {}
    for name, value in values.items():
        if value is None:
            continue
        expected[name] = value
        for what in setting_attrs(name, settings.algorithm):
            expected[f"{name}_{what}"] = None  # text, not compared: it documents
    for name in group.attrs:
        if name not in expected:
            raise _Bad(where, f"attribute '{name}' is not one of the settings")
    for name, value in expected.items():
        if name not in group.attrs:
            raise _Bad(where, f"attribute '{name}' is missing")
        if value is None:
            _text(group, name, where)
            continue
        aid = group.attrs.get_id(name)
        if isinstance(value, list):
            want = np.asarray(value)
            if aid.shape != want.shape or aid.dtype.kind not in "iuf":
                raise _Bad(where, f"attribute '{name}' has shape {aid.shape} and type {aid.dtype}, "
                                  f"the JSON settings {want.shape} numbers")
            same = np.array_equal(np.asarray(group.attrs[name]), want)
        elif isinstance(value, bool):
            if aid.shape != () or aid.dtype.kind != "b":
                raise _Bad(where, f"attribute '{name}' is of type {aid.dtype}, not true or false")
            same = bool(group.attrs[name]) == value
        else:
            if h5py_string(aid.dtype):
                same = _text(group, name, where) == value
            else:
                same = _attr(group, name, "any", where) == value
        if not same:
            raise _Bad(where, f"attribute '{name}' differs from the JSON settings")


def _children(group, where: str) -> List[Tuple[str, Any]]:
    """The members of a group, every one a hard link inside this file."""
    out = []
    for name in group.keys():
        link = group.get(name, getlink=True)
        if not isinstance(link, h5py.HardLink):
            raise _Bad(f"{where}/{name}", f"is a {type(link).__name__}, not an object of this file")
        out.append((name, group[name]))
    return out


class _Run:
    """What one replica group must hold, given the validated settings."""

    def __init__(self, settings: Settings, version: int):
        self.settings = settings
        self.version = version
        self.max_bins = engine.RUN_BINS
        self.max_rows = CORRELATION_ROWS
        self.primary = quantities.PRIMARY
        self.bin_keys = {q.bin_key for q in quantities.PRIMARY}
        self.fourier_bins = {q.bin_key for q in quantities.PRIMARY if q.per_correlation_step}
        self.known = self.bin_keys | {
            "bin_correlation_function", "bin_correlation_measurements", "correlation_function",
            "equilibration_units", "equilibration_energy", "equilibration_abs_m"}
        if settings.series:
            self.known |= set(SERIES)
        self.first_bin = quantities.PRIMARY[0].bin_key

    def read(self, group, where: str) -> Dict[str, Any]:
        s = self.settings
        results: Dict[str, Any] = {}
        L = _attr(group, "L", "int", where)
        if L not in s.sizes:
            raise _Bad(where, f"L={L} is not a lattice size of the settings {s.sizes}")
        T = float(_attr(group, "T", "float", where))
        if T not in s.temps:
            raise _Bad(where, f"T={T!r} is not a temperature of the settings")
        replica = _attr(group, "task_replica", "int", where)
        if not 0 <= replica < s.replicas:
            raise _Bad(where, f"task_replica {replica} is not in [0, {s.replicas})")
        seed = _attr(group, "task_seed", "int", where)
        size = _attr(group, "bin_size", "int", where)
        if not (1 <= size <= s.steps and size & (size - 1) == 0):
            raise _Bad(where, f"bin_size {size} is not a power of two between 1 and the "
                              f"{s.steps} measurements")
        limits = {q.name: q.bounds(s.sites(L), engine.most_energy(L, s.h, s.lattice, s.J))
                  for q in self.primary}
        # the staggered quantities of a run without staggered order: NaN, no measurement
        unmeasured = set() if engine.measures_staggered(s.lattice, L, s.J) else \
            {k for q in self.primary if q.staggered for k in (q.bin_key, q.run_key)}
        ranges = {  # attribute: (kind, least, most); a run's own means within its quantities' bounds
            **{q.run_key: ("float",) + limits[q.name] for q in self.primary
               if q.run_key and not q.per_correlation_step},
            "measurements": ("int", 0, s.steps), "correlation_measurements": ("int", 0, s.steps),
            "bin_correlation_function_bins": ("int", 1, self.max_bins),
            "h": ("float", s.h, s.h),
            "series_stride": ("int", 1, s.steps),
            "phase_changes": ("int", 0, s.steps),
        }
        for name in group.attrs:
            if name in ("L", "T", "task_replica", "task_seed", "bin_size"):
                continue
            if name == "algorithm":
                value = _attr(group, name, "str", where)
                if value != s.algorithm_at(L, T):
                    raise _Bad(where, f"algorithm {value!r}, the settings give {s.algorithm_at(L, T)!r} "
                                      f"at L={L} T={T!r}"[:300])
            elif name == "lattice":
                value = _attr(group, name, "str", where)
                if value != s.lattice:
                    raise _Bad(where, f"lattice {value!r}, the settings give {s.lattice!r}"[:300])
            elif name == "J":
                value = _couplings_attr(group, where)
                if engine.couplings_tuple(value) != engine.couplings_tuple(s.J):
                    raise _Bad(where, f"couplings J = {value!r}, the settings give {s.J!r}"[:300])
            elif name in unmeasured:
                value = _attr(group, name, "float", where)
                if not math.isnan(value):
                    raise _Bad(where, f"attribute '{name}' = {value!r}, but the run measures no staggered "
                                      "magnetization (NaN expected)")
            elif name in ranges:
                kind, least, most = ranges[name]
                value = _attr(group, name, kind, where)
                if not (least - _SLACK * max(1.0, abs(least)) <= value
                        <= most + _SLACK * max(1.0, abs(most))):
                    raise _Bad(where, f"attribute '{name}' = {value!r} is outside [{least:g}, {most:g}]")
            else:  # the run's other scalars: finite numbers (NaN where undefined) or text
                value = _attr(group, name, "any", where)
            results[name] = value
        results.update(L=L, T=T, task_replica=replica, task_seed=seed, bin_size=size)
        # a run that does not name them (a file written before there were
        # other lattices) is read as the square with J = 1: only settings that say so admit it
        if not is_default_lattice(s.lattice, s.J):
            for name in ("lattice", "J"):
                if name not in results:
                    raise _Bad(where, f"attribute '{name}' is missing")

        # by the key of the engine's results(), whatever the layout names it
        shapes: Dict[str, Tuple[int, ...]] = {}
        datasets = {}
        paths: Dict[str, str] = {}
        for name, ds in _children(group, where):
            here = f"{where}/{name}"
            if not isinstance(ds, h5py.Dataset):
                raise _Bad(here, "is not a dataset")
            if ds.external or ds.is_virtual:
                raise _Bad(here, "keeps its data outside this file")
            key = result_key(name, self.version)
            if key is None:
                raise _Bad(here, f"is not a dataset of a run in layout {self.version}")
            if key not in self.known:
                raise _Bad(here, "is not a dataset of a run")
            if self.version >= 2:
                _described(ds, here)
            datasets[key] = ds
            shapes[key] = ds.shape
            paths[key] = here
        if self.first_bin not in datasets:
            raise _Bad(where, f"dataset '{self.first_bin}' is missing")
        if "correlation_function" not in datasets:
            raise _Bad(where, "dataset 'correlation_function' is missing")
        if s.series:
            series_length(results.get("measurements"), results.get("series_stride"), where)
        for key in SERIES if s.series else ():
            if key not in datasets:
                raise _Bad(where, f"dataset '{file_name(key)}' is missing (the sweep kept its series)")
        nb = shapes[self.first_bin][0] if len(shapes[self.first_bin]) == 1 else -1
        if not 0 <= nb <= self.max_bins:
            raise _Bad(paths[self.first_bin], f"has shape {shapes[self.first_bin]}, not "
                                                    f"(bins,) with at most {self.max_bins} bins")
        half = L // 2 + 1
        n_eq = shapes.get("equilibration_units", shapes.get("equilibration_energy", (0,)))
        rows_most = min(nb, self.max_rows)
        bounds = {**{q.bin_key: limits[q.name] for q in self.primary},
                  # the same quantities of one configuration
                  "equilibration_energy": limits["energy"], "equilibration_abs_m": limits["abs_m"],
                  "series_structure_factor": limits["structure_factor"]}
        for name, ds in datasets.items():
            here = paths[name]
            shape, dt = shapes[name], ds.dtype
            integer = name in ("bin_correlation_measurements", "equilibration_units") or \
                name in SERIES[:2]
            if name == "bin_correlation_function":
                ok_shape = len(shape) == 2 and shape[1] == half and shape[0] <= max(rows_most, 0) \
                    and (shape[0] > 0 or nb == 0)
                want = f"(at most {rows_most}, {half})"
            elif name == "correlation_function":
                ok_shape, want = shape == (half,), f"({half},)"
            elif name in self.bin_keys or name == "bin_correlation_measurements":
                ok_shape, want = shape == (nb,), f"({nb},) like {self.first_bin}"
            elif name in SERIES:
                n = series_length(results.get("measurements"), results.get("series_stride"), where)
                ok_shape, want = shape == (n,), f"({n},), one entry per kept measurement"
                if name == "series_bond_energy" and engine.bond_sums_per_direction(s.J):
                    D = engine.coupling_count(s.lattice)
                    ok_shape, want = shape == (n, D), f"({n}, {D}), one bond sum per direction of each measurement"
            elif name in ("equilibration_units", "equilibration_energy", "equilibration_abs_m"):
                ok_shape = len(shape) == 1 and shape == n_eq and shape[0] <= EQUILIBRATION_POINTS
                want = f"the same (n,) as the other equilibration series, n <= {EQUILIBRATION_POINTS}"
            else:
                raise _Bad(here, "is not a dataset of a run")
            if not ok_shape:
                raise _Bad(here, f"has shape {shape}, expected {want}")
            if integer and dt.kind not in "iu":
                raise _Bad(here, f"has type {dt}, expected whole numbers")
            if not integer and (dt.kind != "f" or dt.itemsize > 8):
                raise _Bad(here, f"has type {dt}, expected 64-bit floating point")
        # Sizes are checked: reading now allocates no more than they say.
        for name, ds in datasets.items():
            here = paths[name]
            try:
                value = np.asarray(ds[()])
            except (OSError, ValueError, TypeError) as exc:
                raise _Bad(here, f"cannot be read: {exc}") from None
            if value.dtype.kind == "f" and name not in SERIES:  # the series' S(k_min) as the engine keeps it
                value = value.astype(np.float64, copy=False)
            if name in unmeasured:
                if not np.isnan(value).all():
                    raise _Bad(here, "holds numbers, but the run measures no staggered magnetization "
                                     "(NaN expected)")
                results[name] = value
                continue
            nan_allowed = name in ("bin_correlation_function", "correlation_function") or \
                name in self.fourier_bins
            finite = np.isfinite(value)
            if not (finite.all() or (nan_allowed and not np.isinf(value).any())):
                raise _Bad(here, "holds values that are not finite numbers")
            if name in bounds and value.size:
                least, most = bounds[name]
                seen = value[finite]
                if seen.size and (seen.min() < least - _SLACK * max(1.0, abs(least))
                                  or seen.max() > most + _SLACK * max(1.0, abs(most))):
                    raise _Bad(here, f"holds values outside [{least:g}, {most:g}]")
            if name == "bin_correlation_measurements" and value.size and \
                    (value.min() < 0 or value.max() > size):
                raise _Bad(here, f"counts outside [0, bin_size {size}]")
            if name in SERIES[:2] and value.size:
                most = s.sites(L) if name == "series_spin_sum" else engine.bond_count(L, s.lattice) // (
                    engine.coupling_count(s.lattice) if value.ndim == 2 else 1)
                if value.min() < -most or value.max() > most:
                    raise _Bad(here, f"holds values outside [{-most}, {most}]")
                value = value.astype(np.int64, copy=False)
            if name == "equilibration_units" and value.size and \
                    (value.min() < 0 or np.any(np.diff(value) < 0)):
                raise _Bad(here, "is not a rising series of unit counts")
            results[name] = value
        for name in self.fourier_bins & set(results):
            counts = results.get("bin_correlation_measurements")
            measured = np.ones(nb, bool) if counts is None else counts > 0
            if np.isnan(results[name][measured]).any():
                raise _Bad(paths[name], "is NaN in a bin with measurements")
        if "bin_correlation_function" in results and nb:
            k = int(results.get("bin_correlation_function_bins", 1))
            if -(-nb // k) != results["bin_correlation_function"].shape[0]:
                raise _Bad(paths["bin_correlation_function"],
                           f"has {results['bin_correlation_function'].shape[0]} rows, "
                           f"{nb} bins in groups of {k} give {-(-nb // k)}")
        return results


def series_length(measurements: Any, stride: Any, where: str) -> int:
    """Entries of a run's series: one per stride measurements, from measurement 0."""
    if not isinstance(stride, int) or stride < 1 or stride & (stride - 1):
        raise _Bad(where, f"series_stride {stride!r} is not a power of two")
    return -(-int(measurements or 0) // stride)


def read_timeseries(path: str) -> Tuple[Settings, List[RunRecord], Dict[str, Any]]:
    """(settings, records in task order, run info) from a file written by write_timeseries.

    Everything is checked before it is used, and every dataset's shape and type
    before it is read: the settings by the command line's own rules, the run
    information's JSON types, each run's sizes against the settings and its
    values against their ranges.  StoreError, one line naming what is wrong."""
    output = os.path.dirname(os.path.abspath(path))
    try:
        check_regular(path)  # HDF5 would wait on a FIFO, or read a device without end
        with h5py.File(path, "r") as f:
            version = _attr(f, "layout_version", "int", "/", required=False)
            if version not in READABLE_VERSIONS:
                raise StoreError(f"{path} has layout version {version}, this quenlat reads "
                                 + " and ".join(str(v) for v in READABLE_VERSIONS))
            stored = values = _json_attr(f, "settings", "/")
            if isinstance(values, dict):
                values = {k: v for k, v in values.items() if k != "output"}
            try:
                settings = settings_from_dict(values, output)
            except SettingsError as exc:
                raise _Bad("/", f"attribute 'settings': {exc}") from None
            info = _run_info(_json_attr(f, "run", "/"), "/")
            runs = _children(f, "")
            if version >= 2:
                _text(f, "conventions", "/")
                named = dict(runs)
                if SETTINGS_GROUP not in named:
                    raise _Bad(f"/{SETTINGS_GROUP}", "is missing")
                _check_settings(named[SETTINGS_GROUP], settings, stored, f"/{SETTINGS_GROUP}")
                runs = [(n, g) for n, g in runs if n != SETTINGS_GROUP]
            tasks = plan_tasks(settings)
            wanted = {(t.L, t.T, t.replica) for t in tasks}
            reader = _Run(settings, version)
            found: Dict[Tuple[int, float, int], Dict[str, Any]] = {}
            for lname, lgroup in runs:
                if not isinstance(lgroup, h5py.Group):
                    raise _Bad(f"/{lname}", "is not a group")
                for tname, tgroup in _children(lgroup, f"/{lname}"):
                    if not isinstance(tgroup, h5py.Group):
                        raise _Bad(f"/{lname}/{tname}", "is not a group")
                    for rname, rgroup in _children(tgroup, f"/{lname}/{tname}"):
                        where = f"/{lname}/{tname}/{rname}"
                        if not isinstance(rgroup, h5py.Group):
                            raise _Bad(where, "is not a group")
                        if len(found) >= len(tasks):
                            raise _Bad(where, f"is one run more than the {len(tasks)} of the settings")
                        results = reader.read(rgroup, where)
                        key = (results["L"], results["T"], results["task_replica"])
                        if key not in wanted:
                            raise _Bad(where, "is a run the settings do not make")
                        if key in found:
                            raise _Bad(where, "repeats a run found before")
                        found[key] = results
    except _Bad as exc:
        raise StoreError(f"{path}: {exc}"[:600]) from None
    except (OSError, KeyError, ValueError, TypeError, RuntimeError) as exc:
        raise StoreError(f"cannot read {path}: {exc}") from None
    records = []
    for task in tasks:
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
