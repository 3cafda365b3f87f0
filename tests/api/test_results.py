"""quenlat.load() and Results: the numbers of results.csv, the bins of
timeseries.h5, the tables of pandas and xarray, and refusals."""

import csv
import sys

import h5py
import numpy as np
import pytest

import quenlat
from quenlat.analysis.quantities import DERIVED, PRIMARY
from quenlat.output.h5_layout import SETTINGS_GROUP, file_name


@pytest.fixture(scope="module")
def loaded(written):
    return quenlat.load(written)


def test_load_gives_the_numbers_of_results_csv(written, loaded):
    with open(written / "results.csv", newline="") as fh:
        rows = list(csv.DictReader(fh))
    assert len(rows) == loaded.n_eff.size
    for row in rows:
        i = list(loaded.sizes).index(int(row["L"]))
        j = int(np.argmin(np.abs(loaded.temps - float(row["T"]))))
        for d in DERIVED:
            for column, table in ((f"{d.column}_mean", loaded.mean), (f"{d.column}_stderr", loaded.error)):
                assert float(row[column] or "nan") == pytest.approx(table[d.name][i, j], rel=1e-9,
                                                                     nan_ok=True), column
        assert float(row["n_eff"]) == pytest.approx(loaded.n_eff[i, j], rel=1e-9)
        assert row["flags"] == ";".join(loaded.flags[i, j])


def test_bins_are_the_runs_datasets_in_timeseries_h5(written, loaded):
    with h5py.File(written / "timeseries.h5", "r") as f:
        checked = 0
        for lname, lgroup in f.items():
            if lname == SETTINGS_GROUP:
                continue
            for tname, tgroup in lgroup.items():
                for rname, rgroup in tgroup.items():
                    L, T, r = int(rgroup.attrs["L"]), float(rgroup.attrs["T"]), int(rgroup.attrs["task_replica"])
                    bins = loaded.bins(L, T, r)
                    assert set(bins) == {p.name for p in PRIMARY}
                    for p in PRIMARY:
                        assert np.array_equal(bins[p.name], rgroup[file_name(p.bin_key)][()], equal_nan=True)
                    assert loaded.run(L, T, r)["bin_size"] == rgroup.attrs["bin_size"]
                    checked += 1
    assert checked == len(loaded.sizes) * len(loaded.temps) * loaded.settings["replicas"]


@pytest.mark.parametrize("L, T, replica, named", [(5, 2.0, 0, "L=5"), (4, 2.1, 0, "T=2.1"),
                                                  (4, 2.0, 2, "replica 2")])
def test_a_run_the_sweep_has_not_is_a_key_error_naming_it(loaded, L, T, replica, named):
    with pytest.raises(KeyError, match=named):
        loaded.bins(L, T, replica)


def test_arrays_are_read_only_and_repr_says_what_is_there(loaded, written):
    with pytest.raises(ValueError):
        loaded.mean["binder"][0, 0] = 0.0
    text = repr(loaded)
    # SMALL runs Wolff everywhere under the default --algorithm auto
    for part in ("L = 4, 6", "2 temperatures", "auto (wolff-philox)", "energy_per_site", str(written)):
        assert part in text


def test_to_pandas_and_to_xarray_hold_the_arrays(loaded):
    pd = pytest.importorskip("pandas")
    frame = loaded.to_pandas()
    assert isinstance(frame, pd.DataFrame) and frame.index.names == ["L", "T"]
    np.testing.assert_array_equal(frame["binder_error"].to_numpy(), loaded.error["binder"].reshape(-1))
    assert frame.loc[(6, 2.6), "tau_energy"] == loaded.tau["energy"][1, 1]
    pytest.importorskip("xarray")
    data = loaded.to_xarray()
    np.testing.assert_array_equal(data["energy_per_site"].values, loaded.mean["energy_per_site"])
    assert list(data["L"].values) == [4, 6] and data.attrs["algorithm"] == "auto"
    assert list(frame["algorithm"]) == ["wolff"] * 4 and loaded.algorithm.tolist() == [["wolff"] * 2] * 2


@pytest.mark.parametrize("method, package", [("to_pandas", "pandas"), ("to_xarray", "xarray")])
def test_without_the_extra_the_import_error_names_it(loaded, monkeypatch, method, package):
    monkeypatch.setitem(sys.modules, package, None)  # as if not installed
    with pytest.raises(ImportError, match=rf"pip install 'quenlat\[{package}\]'"):
        getattr(loaded, method)()


def test_load_refuses_a_directory_it_cannot_trust(written, tmp_path):
    with pytest.raises(quenlat.StoreError, match="not the output directory of a sweep"):
        quenlat.load(tmp_path)
    copy = tmp_path / "copy"
    copy.mkdir()
    for name in ("timeseries.h5", "manifest.json"):
        (copy / name).write_bytes((written / name).read_bytes())
    with open(copy / "timeseries.h5", "ab") as fh:
        fh.write(b"\0")
    with pytest.raises(quenlat.StoreError, match="timeseries.h5"):
        quenlat.load(copy)
    again = quenlat.load(copy, verify=False)  # trailing bytes do not change HDF5 contents
    assert np.array_equal(again.mean["energy_per_site"], quenlat.load(written).mean["energy_per_site"])
