"""Sweep driver, replica bookkeeping and output files, with a substitute engine.

The engine is replaced by conftest.FakeEngine and MPI by a one-process
communicator, so these tests run without the compiled module.
"""

import csv
import json
import os

import numpy as np
import pytest

from quenlat import __version__, exact
from quenlat.mpienv import SerialComm
from quenlat.output import CSV_COLUMNS
from quenlat.report import build_report
from quenlat.run import Settings, SweepError, plan_jobs, replica_dir, run_sweep


def _settings(tmp_path, **over):
    kw = dict(sizes=[4, 6], temps=[2.0, 2.3, 2.6], steps=6, equil_sweeps=3,
              algorithm="metropolis", seed=100, replicas=3, snapshots=False,
              snapshot_interval=2, output=str(tmp_path / "out"))
    kw.update(over)
    return Settings(**kw)


def test_seed_plan_gives_every_run_a_distinct_seed(tmp_path):
    s = _settings(tmp_path, sizes=[4, 6, 8], replicas=4, temps=[2.0, 2.1, 2.2, 2.3, 2.4])
    jobs = plan_jobs(s)
    assert len(jobs) == 12
    assert [(j.L, j.replica) for j in jobs[:5]] == [(4, 0), (4, 1), (4, 2), (4, 3), (6, 0)]
    seeds = [x for j in jobs for x in j.seeds]
    assert len(seeds) == len(set(seeds)) == 3 * 4 * 5
    assert jobs[0].seed_base == 100 and jobs[1].seed_base == 105
    assert jobs[0].seeds == [100, 101, 102, 103, 104]


def test_seed_plan_wraps_modulo_2_32(tmp_path):
    s = _settings(tmp_path, seed=2**32 - 4, sizes=[4], replicas=2, temps=[2.0, 2.1, 2.2])
    jobs = plan_jobs(s)
    assert jobs[0].seeds == [2**32 - 4, 2**32 - 3, 2**32 - 2]
    assert jobs[1].seed_base == 2**32 - 1
    assert jobs[1].seeds == [2**32 - 1, 0, 1]
    assert all(0 <= j.seed_base < 2**32 for j in jobs)


def test_equilibration_is_converted_to_single_spin_attempts(tmp_path, fake_engine):
    s = _settings(tmp_path, equil_sweeps=7)
    assert s.equ_n(6) == 7 * 36
    run_sweep(s, SerialComm(), fake_engine, log=None)
    assert [c["equ_N"] for c in fake_engine.calls] == [7 * 16] * 3 + [7 * 36] * 3
    assert not any(c["use_wolff"] for c in fake_engine.calls)
    w = _settings(tmp_path, algorithm="wolff")
    assert w.use_wolff and w.equ_n(6) == 0


def test_sweep_calls_engine_once_per_size_and_replica(tmp_path, fake_engine):
    s = _settings(tmp_path)
    res = run_sweep(s, SerialComm(), fake_engine, log=None)
    calls = fake_engine.calls
    assert [(c["L"], c["seed_base"]) for c in calls] == [
        (4, 100), (4, 103), (4, 106), (6, 109), (6, 112), (6, 115)]
    assert all(c["temps"] == [2.0, 2.3, 2.6] and c["N_steps"] == 6 for c in calls)
    assert calls[1]["output_dir"] == replica_dir(s.output, 1)
    assert len(res.records) == 18
    assert {r["replica"] for r in res.records} == {0, 1, 2}
    assert res.records[4]["seed"] == 104  # L=4, replica 1, second temperature
    assert res.mpi_size == 1 and res.processes[0]["rank"] == 0
    # without snapshots the engine's empty directories are tidied away
    assert not os.path.exists(os.path.join(s.output, "snapshots"))


def test_progress_lines(tmp_path, fake_engine, capsys):
    import sys

    run_sweep(_settings(tmp_path, sizes=[6], replicas=2), SerialComm(), fake_engine,
              log=sys.stderr)
    err = capsys.readouterr().err.splitlines()
    assert err == ["[quenlat] L=6 replica 1/2 (metropolis, 3 temperatures)",
                   "[quenlat] L=6 replica 2/2 (metropolis, 3 temperatures)"]


def test_engine_errors_become_sweep_errors(tmp_path):
    def broken(**kw):
        raise ValueError("L must be in 1..23170\nsecond line")

    with pytest.raises(SweepError) as info:
        run_sweep(_settings(tmp_path), SerialComm(), broken, log=None)
    assert str(info.value) == "L=4 replica 1: L must be in 1..23170 second line"

    def short(**kw):
        return []

    with pytest.raises(SweepError, match="expected 3 results"):
        run_sweep(_settings(tmp_path), SerialComm(), short, log=None)


def _report(tmp_path, fake_engine, **over):
    s = _settings(tmp_path, **over)
    os.makedirs(s.output, exist_ok=True)
    res = run_sweep(s, SerialComm(), fake_engine, log=None)
    doc = build_report(s, res, 0.0, plots=False)
    return s, doc


def test_csv_contents(tmp_path, fake_engine):
    s, _ = _report(tmp_path, fake_engine)
    with open(os.path.join(s.output, "results.csv"), newline="") as fh:
        rows = list(csv.DictReader(fh))
    assert list(rows[0].keys()) == CSV_COLUMNS
    assert len(rows) == 6
    assert [(int(r["L"]), float(r["T"])) for r in rows] == [
        (4, 2.0), (4, 2.3), (4, 2.6), (6, 2.0), (6, 2.3), (6, 2.6)]
    for r in rows:
        L, T = int(r["L"]), float(r["T"])
        assert int(r["n_replicas"]) == 3
        fl = exact.finite_lattice(L, T)
        assert float(r["energy_exact"]) == pytest.approx(fl.energy, rel=1e-14)
        assert float(r["specific_heat_exact"]) == pytest.approx(fl.specific_heat, rel=1e-14)
        e, se = float(r["energy_mean"]), float(r["energy_stderr"])
        assert e == pytest.approx(fl.energy, abs=0.01)  # per site, not total
        assert float(r["energy_dev_sigma"]) == pytest.approx((e - fl.energy) / se, rel=1e-9)
        assert float(r["abs_magnetization_stderr"]) > 0


def test_csv_single_replica_leaves_stderr_empty(tmp_path, fake_engine):
    s, _ = _report(tmp_path, fake_engine, replicas=1)
    with open(os.path.join(s.output, "results.csv"), newline="") as fh:
        rows = list(csv.DictReader(fh))
    for r in rows:
        assert r["n_replicas"] == "1"
        assert r["energy_stderr"] == "" and r["energy_dev_sigma"] == ""
        assert r["energy_mean"] != ""


def test_json_contents(tmp_path, fake_engine):
    s, _ = _report(tmp_path, fake_engine, replicas=2)
    with open(os.path.join(s.output, "results.json")) as fh:
        text = fh.read()
    assert "NaN" not in text and "Infinity" not in text
    doc = json.loads(text)
    assert doc["version"] == __version__
    assert doc["mpi_size"] == 1
    assert doc["openmp_threads"] and doc["openmp_threads"][0] >= 1
    assert doc["settings"]["sizes"] == [4, 6] and doc["settings"]["replicas"] == 2
    assert doc["equ_N"] == {"4": 48, "6": 108}
    assert doc["wall_time_sweep_s"] >= 0 and doc["wall_time_total_s"] >= 0
    seeds = [v for block in doc["seeds"] for v in block["seeds"].values()]
    assert len(seeds) == len(set(seeds)) == 2 * 2 * 3
    assert doc["seeds"][1] == {"L": 4, "replica": 1, "seed_base": 103,
                               "seeds": {"2.0": 103, "2.3": 104, "2.6": 105}}
    assert len(doc["results"]) == 6
    point = doc["results"][3]
    assert point["L"] == 6 and point["T"] == 2.0 and point["n_replicas"] == 2
    obs = point["observables"]
    assert set(obs) == {"abs_magnetization", "energy", "specific_heat", "susceptibility",
                        "binder", "correlation_length"}
    assert len(obs["energy"]["replicas"]) == 2
    assert obs["energy"]["mean"] == pytest.approx(np.mean(obs["energy"]["replicas"]))
    cf = point["correlation_function"]
    assert cf["distance"] == [0, 1, 2, 3] and len(cf["mean"]) == 4 and len(cf["stderr"]) == 4
    assert point["exact"]["energy"] == pytest.approx(exact.finite_energy(6, 2.0))
    assert point["exact"]["spontaneous_magnetization"] == pytest.approx(
        exact.spontaneous_magnetization(2.0))
    checks = doc["checks"]
    assert set(checks["max_energy_deviation"]) == {"4", "6"}
    assert checks["binder_crossing"]["L_small"] == 4 and checks["binder_crossing"]["L_large"] == 6
    assert checks["binder_crossing"]["T_c"] == pytest.approx(exact.T_C)


def test_json_single_replica_uses_null(tmp_path, fake_engine):
    s, _ = _report(tmp_path, fake_engine, replicas=1)
    with open(os.path.join(s.output, "results.json")) as fh:
        doc = json.load(fh)
    assert doc["results"][0]["observables"]["energy"]["stderr"] is None
    assert doc["checks"]["max_energy_deviation"] == {"4": None, "6": None}


def test_figures_and_snapshots(tmp_path, fake_engine):
    pytest.importorskip("matplotlib")
    s = _settings(tmp_path, snapshots=True, snapshot_interval=4, steps=10, replicas=2)
    os.makedirs(s.output)
    res = run_sweep(s, SerialComm(), fake_engine, log=None)
    doc = build_report(s, res, 0.0, plots=True)
    for name in ("observables.png", "correlation.png", "snapshots.png"):
        path = os.path.join(s.output, name)
        assert doc["files"][name] == path
        with open(path, "rb") as fh:
            assert fh.read(8) == b"\x89PNG\r\n\x1a\n"
    # replicas keep separate snapshot trees
    for r in range(2):
        assert os.path.exists(os.path.join(replica_dir(s.output, r), "L_6", "T_2.300",
                                           "step_8.npy"))


def test_no_snapshot_figure_without_snapshots(tmp_path, fake_engine):
    pytest.importorskip("matplotlib")
    s = _settings(tmp_path)
    os.makedirs(s.output)
    doc = build_report(s, run_sweep(s, SerialComm(), fake_engine, log=None), 0.0, plots=True)
    assert "snapshots.png" not in doc["files"]
    assert not os.path.exists(os.path.join(s.output, "snapshots.png"))
