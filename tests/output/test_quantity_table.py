"""The engine's table of primary quantities against what uses it: the bins
of results(), the files of a sweep (read back with h5py and csv alone) and
the bounds a file is checked against."""

import csv
import shutil
import subprocess
import sys

import numpy as np
import pytest

pytest.importorskip("quenlat._engine", reason="the table is the compiled engine's")
h5py = pytest.importorskip("h5py")

from pkg_support import subprocess_env
from quenlat import _engine
from quenlat.analysis.quantities import PRIMARY
from quenlat.output.errors import StoreError
from quenlat.output.timeseries import read_timeseries

TABLE = _engine.PRIMARY_QUANTITIES
FIELD = 0.3
# The lattice totals of the energy carry their scale in their names in the file.
TOTALS = ("energy", "energy2")


def _file_name(q):
    return f"bin_{q['name']}_total" if q["name"] in TOTALS else f"bin_{q['name']}"


@pytest.mark.parametrize("J", [1.0, -1.0])
def test_results_hold_the_tables_bins_and_means(J):
    run = _engine.Run("checkerboard", 6, 2.3, seed=4, measurements=256, bins=16, h=FIELD, J=J)
    run.advance()
    r = run.results()
    bins = [k[4:] for k in r if k.startswith("bin_") and isinstance(r[k], np.ndarray) and r[k].ndim == 1
            and k not in ("bin_correlation_measurements",)]
    # the bins in the order of their record, every one a row of the table
    assert bins == [q["name"] for q in sorted(TABLE, key=lambda q: q["record"])]
    assert [p.name for p in PRIMARY] == [q["name"] for q in TABLE]
    for q in (q for q in TABLE if q["run_key"]):
        if q["staggered"] and J > 0:  # a ferromagnet has no staggered order: no measurement at all
            assert np.isnan(r["bin_" + q["name"]]).all() and np.isnan(r[q["run_key"]]), q["name"]
            continue
        # equal complete bins: their mean is the run's own mean
        assert np.mean(r["bin_" + q["name"]]) == pytest.approx(r[q["run_key"]], rel=1e-9), q["name"]


def test_an_ordered_lattice_reaches_the_bounds():
    """Every spin along the field, frozen: |m|, m, m^2, m^4 at 1, E at -(2 + h) N, E^2 at
    its square and S(k_min) at 0, each the table's own bound, from the spins alone."""
    L = 4
    run = _engine.Run("checkerboard", L, 0.05, seed=1, measurements=64, bins=4, h=FIELD, start="up")
    run.advance()
    r = run.results()
    N = L * L
    for q in (q for q in TABLE if not q["staggered"]):  # those of the Neel state: test_staggered_magnetization
        least, most = q["bounds"](N, _engine.most_energy(L, FIELD))
        bound = {"energy": least, "structure_factor": least}.get(q["name"], most)
        assert np.all(r["bin_" + q["name"]] == pytest.approx(bound, abs=1e-9)), q["name"]
    # the largest |E|: every bond's |J| and every spin's |h|, whatever the field's sign
    assert _engine.most_energy(L, -FIELD) == (2 + FIELD) * N
    assert _engine.most_energy(L, FIELD, "triangular", (1.0, -0.5, 2.0)) == 3.5 * N + FIELD * N
    assert _engine.most_energy(L, FIELD, "honeycomb", -1.0) == 3 * N + FIELD * 2 * N


def _sweep(out, J):
    done = subprocess.run([sys.executable, "-m", "quenlat", "sweep", "--L", "4", "--temps", "2.0,2.6",
                           "--steps", "512", "--equil-sweeps", "50", "--replicas", "1",
                           "--algorithm", "checkerboard", "--field", str(FIELD), f"--J={J}", "--no-plots",
                           "--progress", "none", "--quiet", "--output", str(out)],
                          env=subprocess_env(), capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return out


@pytest.fixture(scope="module")
def sweep_dir(tmp_path_factory):
    return _sweep(tmp_path_factory.mktemp("table") / "run", 1)


@pytest.fixture(scope="module")
def antiferromagnet_dir(tmp_path_factory):
    """An antiferromagnet's sweep, whose runs measure the staggered quantities."""
    return _sweep(tmp_path_factory.mktemp("table") / "run", -1)


def _holding(q, sweep_dir, antiferromagnet_dir):
    """A sweep whose runs measure q."""
    return antiferromagnet_dir if q["staggered"] else sweep_dir


def _replicas(f):
    groups = []
    f.visititems(lambda name, obj: groups.append(obj) if name.split("/")[-1].startswith("replica_") else None)
    return groups


def test_the_files_use_the_tables_names_units_and_order(sweep_dir):
    with h5py.File(sweep_dir / "timeseries.h5", "r") as f:
        groups = _replicas(f)
        assert len(groups) == 2
        for g in groups:
            for q in TABLE:
                ds = g[_file_name(q)]
                description = ds.attrs["description"].decode() if isinstance(ds.attrs["description"], bytes) \
                    else ds.attrs["description"]
                units = ds.attrs["units"].decode() if isinstance(ds.attrs["units"], bytes) else ds.attrs["units"]
                assert units == q["unit"], q["name"]
                assert q["description"] in description and q["scale"] in description, q["name"]
                assert q["run_key"] is None or q["run_key"] in g.attrs, q["name"]
    with open(sweep_dir / "results.csv", newline="") as fh:
        header = next(csv.reader(fh))
    taus = [c[4:] for c in header if c.startswith("tau_") and not c.endswith("_error")]
    assert taus == [q["name"] for q in TABLE]


def _edited(sweep_dir, tmp_path, edit):
    copy = tmp_path / "run"
    shutil.copytree(sweep_dir, copy)
    with h5py.File(copy / "timeseries.h5", "r+") as f:
        edit(_replicas(f)[0])
    return str(copy / "timeseries.h5")


@pytest.mark.parametrize("inside", [True, False], ids=["inside", "outside"])
@pytest.mark.parametrize("side", ["least", "most"])
@pytest.mark.parametrize("q", TABLE, ids=[q["name"] for q in TABLE])
def test_a_bin_is_checked_against_the_tables_bounds(sweep_dir, antiferromagnet_dir, tmp_path, q, side, inside):
    least, most = q["bounds"](16, _engine.most_energy(4, FIELD))  # |J| = 1 on both sweeps
    bound = least if side == "least" else most
    step = 1e-6 * max(1.0, abs(bound)) * (1 if side == "least" else -1) * (1 if inside else -1)

    def edit(group):
        ds = group[_file_name(q)]
        values = ds[()]
        values[0] = bound + step
        ds[...] = values

    path = _edited(_holding(q, sweep_dir, antiferromagnet_dir), tmp_path, edit)
    if inside:
        read_timeseries(path)
    else:
        with pytest.raises(StoreError, match=rf"{_file_name(q)}: holds values outside"):
            read_timeseries(path)


@pytest.mark.parametrize("inside", [True, False], ids=["inside", "outside"])
@pytest.mark.parametrize("q", [q for q in TABLE if q["run_key"] and not q["fourier"]], ids=lambda q: q["run_key"])
def test_a_runs_own_mean_is_checked_against_the_tables_bounds(sweep_dir, antiferromagnet_dir, tmp_path, q, inside):
    most = q["bounds"](16, _engine.most_energy(4, FIELD))[1]
    value = most + (-1 if inside else 1) * 1e-6 * max(1.0, abs(most))
    path = _edited(_holding(q, sweep_dir, antiferromagnet_dir), tmp_path,
                   lambda group: group.attrs.modify(q["run_key"], value))
    if inside:
        read_timeseries(path)
    else:
        with pytest.raises(StoreError, match=rf"attribute '{q['run_key']}' = .* is outside"):
            read_timeseries(path)


@pytest.mark.parametrize("q", [q for q in TABLE if q["staggered"]], ids=[q["name"] for q in TABLE if q["staggered"]])
@pytest.mark.parametrize("where", ["bin", "run_key"])
def test_a_number_where_a_run_measures_no_staggered_order_is_refused(sweep_dir, tmp_path, q, where):
    """A ferromagnet's file holds NaN for them: a number there was never measured."""
    def edit(group):
        if where == "run_key":
            group.attrs.modify(q["run_key"], 0.5)
        else:
            ds = group[_file_name(q)]
            values = ds[()]
            assert np.isnan(values).all()
            values[0] = 0.5
            ds[...] = values

    path = _edited(sweep_dir, tmp_path, edit)
    with pytest.raises(StoreError, match="measures no staggered magnetization"):
        read_timeseries(path)
