"""Every file of a sweep carries the staggered magnetization: measured by an
antiferromagnet's runs (results.csv, results.json, timeseries.h5, the
summary, quenlat.load), and no value (empty, null, NaN) in a ferromagnet's,
whose summary leaves its columns out."""

import csv
import json
import math
import subprocess
import sys

import numpy as np
import pytest

h5py = pytest.importorskip("h5py")

from pkg_support import needs_engine, subprocess_env

pytestmark = needs_engine

COLUMNS = ("staggered_abs_magnetization", "staggered_susceptibility", "staggered_binder")
PRIMARIES = ("staggered_abs_m", "staggered_m2", "staggered_m4")
RUN_KEYS = ("mean_staggered_mag", "mean_staggered_mag2", "mean_staggered_mag4", "staggered_binder",
            "staggered_susceptibility")
SYMBOLS = ("|m_s|", "chi_s", "U_s")


def _sweep(out, J):
    done = subprocess.run([sys.executable, "-m", "quenlat", "sweep", "--L", "4", "--temps", "1.8,2.6",
                           "--steps", "256", "--equil-sweeps", "50", "--replicas", "2", f"--J={J}",
                           "--algorithm", "checkerboard", "--no-plots", "--progress", "none",
                           "--output", str(out)],
                          env=subprocess_env(), capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return out, done.stdout


@pytest.fixture(scope="module", params=[-1, 1], ids=["antiferromagnet", "ferromagnet"])
def sweep(request, tmp_path_factory):
    out, summary = _sweep(tmp_path_factory.mktemp("staggered") / "run", request.param)
    return request.param < 0, out, summary


def test_results_csv_and_json(sweep):
    measured, out, _ = sweep
    with open(out / "results.csv", newline="") as fh:
        rows = list(csv.DictReader(fh))
    assert len(rows) == 2
    for row in rows:
        for name in COLUMNS:
            for kind in ("mean", "stderr"):
                cell = row[f"{name}_{kind}"]
                assert (float(cell) > 0 if measured else cell == ""), (name, kind, cell)
        for name in PRIMARIES:
            assert (row[f"tau_{name}"] != "") == measured, name
    doc = json.loads((out / "results.json").read_text())
    for point in doc["results"]:
        for name in COLUMNS:
            mean = point["observables"][name]["mean"]
            assert (mean is not None and mean > 0) if measured else mean is None, (name, mean)
    # |m_s| near the Neel order of the antiferromagnet at T = 1.8
    if measured:
        assert float(rows[0]["staggered_abs_magnetization_mean"]) > 0.9


def test_timeseries_holds_the_bins_and_means(sweep):
    measured, out, _ = sweep
    with h5py.File(out / "timeseries.h5", "r") as f:
        groups = []
        f.visititems(lambda name, obj: groups.append(obj) if name.split("/")[-1].startswith("replica_") else None)
        assert len(groups) == 4
        for g in groups:
            for name in PRIMARIES:
                values = g["bin_" + name][()]
                assert values.size and (np.isfinite(values).all() if measured else np.isnan(values).all()), name
                description = g["bin_" + name].attrs["description"]
                assert "staggered" in (description.decode() if isinstance(description, bytes) else description)
            for key in RUN_KEYS:
                assert math.isfinite(g.attrs[key]) == measured, key


def test_the_summary_shows_them_where_measured(sweep):
    measured, out, summary = sweep
    head = next(line for line in summary.splitlines() if line.startswith("L "))
    assert all((symbol in head.split()) == measured for symbol in SYMBOLS), head
    report = subprocess.run([sys.executable, "-m", "quenlat", "report", str(out)], env=subprocess_env(),
                            capture_output=True, text=True, timeout=120)
    assert report.returncode == 0, report.stderr
    assert ("U_s" in report.stdout) == measured


def test_load_gives_them_as_every_quantity(sweep):
    from quenlat import load

    measured, out, _ = sweep
    results = load(out)
    for name in COLUMNS:
        assert name in results.quantities
        values = results.mean[name]
        assert (np.isfinite(values).all() if measured else np.isnan(values).all()), name
    run = results.run(4, 1.8)
    assert all(math.isfinite(run[key]) == measured for key in RUN_KEYS)
    assert np.isfinite(run["bin_staggered_abs_m"]).all() == measured
