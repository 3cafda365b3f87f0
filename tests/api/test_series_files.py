"""--series: every measurement's E and M in timeseries.h5, chunked and
compressed, described, read back by load() and checked by report."""

import shutil

import h5py
import numpy as np
import pytest

import quenlat
from conftest import SMALL, quenlat_command, small_words
from quenlat.output.h5_layout import SETTINGS_GROUP

SERIES = ("series_bond_energy_total", "series_spin_sum", "series_structure_factor")


@pytest.fixture(scope="module")
def with_series(tmp_path_factory):
    out = tmp_path_factory.mktemp("series") / "out"
    done = quenlat_command(["sweep", *small_words(), "--field", "0.2", "--series", "--output", str(out),
                            "--no-plots", "--quiet"], cwd=str(out.parent))
    assert done.returncode == 0, done.stderr
    return out


def _runs(f):
    return [g for name, lg in f.items() if name != SETTINGS_GROUP for tg in lg.values() for g in tg.values()]


def test_every_run_has_its_series_compressed_and_described(with_series):
    with h5py.File(with_series / "timeseries.h5", "r") as f:
        assert f[SETTINGS_GROUP].attrs["series"] == True  # noqa: E712 (a NumPy bool)
        runs = _runs(f)
        assert len(runs) == 8
        for g in runs:
            L = int(g.parent.parent.attrs["L"])
            assert g.attrs["series_stride"] == 1
            for name in SERIES:
                ds = g[name]
                assert ds.shape == (g.attrs["measurements"],) == (SMALL["steps"],)
                assert ds.dtype == (np.float32 if name == SERIES[2] else np.int32)
                assert ds.compression == "gzip" and ds.shuffle and ds.chunks
                if name != SERIES[2]:  # the integers compress; S(k_min) at L <= 6 takes few values too
                    assert ds.id.get_storage_size() < ds.size * 4 / 2
                assert {"units", "description"} <= set(ds.attrs)
            bonds, spins = g[SERIES[0]][()], g[SERIES[1]][()]
            assert np.abs(spins).max() <= L * L and np.all((spins + L * L) % 2 == 0)
            # the run's own means, from the engine's running sums
            energy = bonds - 0.2 * spins
            assert energy.mean() == pytest.approx(g.attrs["mean_ene"], rel=1e-12)
            assert np.abs(spins / (L * L)).mean() == pytest.approx(g.attrs["mean_mag"], rel=1e-12)


def test_load_gives_the_series_and_a_sweep_in_memory_the_same(with_series):
    loaded = quenlat.load(with_series)
    kept = quenlat.sweep(**SMALL, field=0.2, series=True)
    for L in SMALL["L"]:
        for T in SMALL["temps"]:
            for replica in range(SMALL["replicas"]):
                a, b = loaded.series(L, T, replica), kept.series(L, T, replica)
                assert a.keys() == {"energy", "m", "bond_energy", "spin_sum", "structure_factor",
                                    "measurement"}
                assert np.array_equal(a["measurement"], np.arange(SMALL["steps"]))
                assert all(np.array_equal(a[k], b[k]) for k in a)
                assert np.array_equal(a["energy"], a["bond_energy"] - 0.2 * a["spin_sum"])
                assert np.array_equal(a["m"], a["spin_sum"] / L ** 2)
                assert a["bond_energy"].dtype == np.int64


def test_a_sweep_without_series_says_how_to_get_one(tmp_path):
    quenlat.sweep(**SMALL, series=False, output=str(tmp_path / "o"), plots=False)
    with pytest.raises(ValueError, match=r"series=True \(quenlat sweep --series\)"):
        quenlat.load(tmp_path / "o").series(4, 2.0)


def _edit_series(f):
    del _runs(f)[0][SERIES[1]]


def _edit_range(f):
    _runs(f)[0][SERIES[0]][5] = 2 * 16 + 4  # past 2N at L = 4


def _replaced(g, name, values):
    attrs = dict(g[name].attrs)
    del g[name]
    g.create_dataset(name, data=values).attrs.update(attrs)


def _edit_length(f):
    g = _runs(f)[0]
    _replaced(g, SERIES[1], g[SERIES[1]][:-1])


def _edit_type(f):
    g = _runs(f)[0]
    _replaced(g, SERIES[0], g[SERIES[0]][()].astype(float))


@pytest.mark.parametrize("edit, message", [
    (_edit_series, "dataset 'series_spin_sum' is missing"),
    (_edit_range, "series_bond_energy_total: holds values outside"),
    (_edit_length, "series_spin_sum: has shape (999,), expected (1000,)"),
    (_edit_type, "series_bond_energy_total: has type float64, expected whole numbers"),
])
def test_report_refuses_a_damaged_series_by_name(with_series, tmp_path, edit, message):
    copy = tmp_path / "copy"
    shutil.copytree(with_series, copy)
    with h5py.File(copy / "timeseries.h5", "r+") as f:
        edit(f)
    done = quenlat_command(["report", str(copy), "--no-verify"], cwd=str(tmp_path))
    assert done.returncode != 0
    assert message in done.stderr, done.stderr


def test_series_in_a_sweep_without_them_are_refused(tmp_path):
    copy = tmp_path / "copy"
    quenlat.sweep(**SMALL, series=False, output=str(copy), plots=False)
    with h5py.File(copy / "timeseries.h5", "r+") as f:
        _runs(f)[0].create_dataset(SERIES[1], data=np.zeros(SMALL["steps"], np.int32))
    done = quenlat_command(["report", str(copy), "--no-verify"], cwd=str(tmp_path))
    assert done.returncode != 0 and "series_spin_sum: is not a dataset of a run" in done.stderr, done.stderr


def test_a_limited_series_keeps_every_stride_th_measurement_of_the_full_one(with_series, tmp_path):
    full = quenlat.load(with_series)
    limited = quenlat.sweep(**SMALL, field=0.2, series=True, series_limit=64, output=str(tmp_path / "o"),
                            plots=False)
    again = quenlat.load(tmp_path / "o")
    a, b, c = full.series(6, 2.6, 1), limited.series(6, 2.6, 1), again.series(6, 2.6, 1)
    assert np.array_equal(b["measurement"], np.arange(63) * 16)  # 1000 measurements: 63 < 64 kept
    for key in a:
        assert np.array_equal(a[key][::16], b[key]) and np.array_equal(b[key], c[key]), key
    with h5py.File(tmp_path / "o" / "timeseries.h5", "r") as f:
        assert {int(g.attrs["series_stride"]) for g in _runs(f)} == {16}


@pytest.mark.parametrize("limit", [63, -2, 1])
def test_a_bad_series_limit_is_refused(limit):
    with pytest.raises(ValueError, match=r"series_limit must be 0 \(every measurement\) or an even number"):
        quenlat.sweep(**SMALL, series_limit=limit)


def test_series_are_kept_by_default_and_not_with_series_false():
    kept, none = quenlat.sweep(**SMALL), quenlat.sweep(**SMALL, series=False)
    assert (kept.settings["series"], kept.settings["series_limit"]) == (True, 65536)
    assert (none.settings["series"], none.settings["series_limit"]) == (False, 0)
    assert len(kept.series(4, 2.0)["spin_sum"]) == SMALL["steps"]
    with pytest.raises(ValueError, match="kept no series"):
        none.series(4, 2.0)
    assert np.array_equal(kept.mean["binder"], none.mean["binder"], equal_nan=True)
