"""Error analysis in the sweep's results, timeseries.h5 and `quenlat report DIR`."""

import csv
import hashlib
import io
import json
import os
import subprocess
import sys

import numpy as np
import pytest

pytest.importorskip("quenlat._engine", reason="the package reads its limits from the compiled engine")
pytest.importorskip("h5py")

from pkg_support import FakeEngine, needs_engine, subprocess_env
from quenlat.analysis.point import analyse_runs
from quenlat.output.results import write_results
from quenlat.output.timeseries import TIMESERIES, read_timeseries
from quenlat.sweep.mpienv import SerialComm
from quenlat.sweep.run import Settings, run_sweep


def _settings(tmp_path, **over):
    kw = dict(sizes=[4, 6], temps=[2.0, 2.3, 2.6], steps=6, equil_sweeps=3,
              algorithm="metropolis", seed=100, replicas=2, snapshots=False,
              snapshot_interval=2, output=str(tmp_path / "out"))
    kw.update(over)
    return Settings(**kw)


def _sweep(tmp_path, engine, **over):
    s = _settings(tmp_path, **over)
    os.makedirs(s.output, exist_ok=True)
    res = run_sweep(s, SerialComm(), engine)
    out = io.StringIO()
    doc = write_results(s, res, 0.0, plots=False, out=out)
    return s, res, doc, out.getvalue()


def _rows(out):
    with open(os.path.join(out, "results.csv"), newline="") as fh:
        return list(csv.DictReader(fh))


def _quenlat(args, cwd):
    return subprocess.run([sys.executable, "-m", "quenlat"] + list(args), cwd=cwd,
                          env=subprocess_env(), capture_output=True, text=True, timeout=120)


def test_csv_errors_and_taus_are_those_of_the_pooled_analysis(tmp_path, fake_engine):
    s, res, _, _ = _sweep(tmp_path, fake_engine)
    rows = _rows(s.output)
    for row in rows:
        L, T = int(row["L"]), float(row["T"])
        runs = [r.results for r in res.records if (r.L, r.T) == (L, T)]
        a = analyse_runs(runs, L, T, s.measure_every)
        assert float(row["energy_mean"]) == a.mean["energy_per_site"]
        assert float(row["energy_stderr"]) == a.error["energy_per_site"]
        assert float(row["binder_stderr"]) == a.error["binder"]
        assert float(row["tau_energy"]) == a.tau["energy"].tau
        assert float(row["tau_abs_m_error"]) == a.tau["abs_m"].error
        assert float(row["n_eff"]) == a.n_eff
        assert row["flags"] == ""


class _DriftingEngine(FakeEngine):
    """The fake engine, with an equilibration energy still falling steeply at T = 2.3."""

    def _bins(self, r, rng, **kw):
        out = super()._bins(r, rng, **kw)
        if r["T"] == 2.3:
            out["equilibration_energy"] = r["mean_ene"] + np.linspace(5.0, 0.0, 16) * r["L"] ** 2
        return out


def test_flags_reach_csv_json_and_the_summary(tmp_path):
    s, _, doc, printed = _sweep(tmp_path, _DriftingEngine(), replicas=1)
    rows = _rows(s.output)
    flagged = {(int(r["L"]), float(r["T"])) for r in rows if r["flags"]}
    assert flagged == {(4, 2.3), (6, 2.3)}
    assert all(r["flags"] == "drift" for r in rows if r["flags"])
    with open(os.path.join(s.output, "results.json")) as fh:
        points = json.load(fh)["results"]
    drifting = [p for p in points if p["flags"]]
    assert len(drifting) == 2 and "drifting" in drifting[0]["flags"][0]
    assert set(points[0]["tau"]) == {"abs_m", "m", "m2", "m4", "energy", "energy2", "structure_factor",
                                     "staggered_abs_m", "staggered_m2", "staggered_m4"}
    assert "2 of 6 points flagged" in printed
    assert sum("* drift" in line for line in printed.splitlines()) == 2


def test_timeseries_keeps_every_run_and_the_settings(tmp_path, fake_engine):
    # from T = 2.3 up the stand-in's bins are physical (m^4 <= 1), as the reader checks
    s, res, doc, _ = _sweep(tmp_path, fake_engine, temps=[2.3, 2.6, 3.0])
    settings, records, info = read_timeseries(os.path.join(s.output, TIMESERIES))
    assert settings == s
    assert records == res.records  # the observables, in task order
    for got, want in zip(records, res.records):
        assert set(got.results) == set(want.results)
        for key, value in want.results.items():
            assert np.array_equal(got.results[key], value), key
    assert info["created"] == doc["created"] and info["mpi_size"] == 1
    with open(os.path.join(s.output, "manifest.json")) as fh:
        entry = json.load(fh)["files"][TIMESERIES]
    with open(os.path.join(s.output, TIMESERIES), "rb") as fh:
        assert hashlib.sha256(fh.read()).hexdigest() == entry["sha256"]


def test_report_without_timeseries_is_one_error_line(tmp_path):
    proc = _quenlat(["report", str(tmp_path)], tmp_path)
    assert proc.returncode == 1
    assert proc.stderr.startswith("quenlat: error: ") and proc.stderr.count("\n") == 1
    assert TIMESERIES in proc.stderr


def test_report_of_a_damaged_timeseries_replaces_nothing(tmp_path, fake_engine):
    s, _, _, _ = _sweep(tmp_path, fake_engine)
    path = os.path.join(s.output, TIMESERIES)
    with open(path, "r+b") as fh:
        fh.truncate(os.path.getsize(path) // 3)
    before = {n: open(os.path.join(s.output, n), "rb").read()
              for n in ("results.csv", "results.json", "manifest.json")}
    proc = _quenlat(["report", s.output], tmp_path)
    assert proc.returncode == 1 and "Traceback" not in proc.stderr
    assert proc.stderr.startswith("quenlat: error: ") and proc.stderr.count("\n") == 1
    for name, data in before.items():
        assert open(os.path.join(s.output, name), "rb").read() == data


@needs_engine
def test_report_restores_the_results_of_a_sweep_byte_for_byte(tmp_path):
    out = tmp_path / "run"
    sweep = _quenlat(["sweep", "--L", "4", "6", "--temps", "2.0,2.6", "--steps", "1000",
                      "--equil-sweeps", "200", "--replicas", "1", "--output", str(out)], tmp_path)
    assert sweep.returncode == 0, sweep.stderr
    before = {n: (out / n).read_bytes() for n in ("results.csv", "results.json")}
    rows = _rows(str(out))
    assert all(r["energy_stderr"] != "" for r in rows)  # one replica has error bars too
    for name in before:
        (out / name).unlink()
    report = _quenlat(["report", str(out)], tmp_path)
    assert report.returncode == 0, report.stderr
    for name, data in before.items():
        assert (out / name).read_bytes() == data, name
    assert "points flagged" in report.stdout and "results.csv" in report.stdout
    with open(out / "manifest.json") as fh:
        files = json.load(fh)["files"]
    assert set(files) >= {TIMESERIES, "results.csv", "results.json", "observables.png"}


def test_records_keep_the_correlation_function_in_at_most_64_rows():
    from quenlat import _engine
    from quenlat.sweep.plan import Task
    from quenlat.sweep.records import CORRELATION_ROWS, record_from_results

    # correlation every 3rd measurement: bins of 2 hold 0 or 1 of them, some none at all
    run = _engine.Run("metropolis", 8, 2.3, seed=5, measurements=2000, correlation_every=3, bins=1024)
    run.advance()
    r = run.results()
    rows, counts = np.asarray(r["bin_correlation_function"]), np.asarray(r["bin_correlation_measurements"])
    assert len(rows) > CORRELATION_ROWS and (counts == 0).any()
    rec = record_from_results(Task(L=8, replica=0, position=0, T=2.3, seed=5), r)
    kept, k = rec.results["bin_correlation_function"], rec.results["bin_correlation_function_bins"]
    assert kept.shape == (-(-len(rows) // k), 5) and len(kept) <= CORRELATION_ROWS
    for j in (0, len(kept) - 1):  # a full group and the last, maybe partial one
        group = slice(j * k, (j + 1) * k)
        w = counts[group].astype(float)
        expected = np.nansum(rows[group] * w[:, None], axis=0) / w.sum()
        np.testing.assert_allclose(kept[j], expected, rtol=1e-12)
    # the bins the error analysis uses are all still there
    assert len(rec.results["bin_energy"]) == len(rows)
