"""Sweep driver, replica bookkeeping and output files, with a substitute engine.

The engine's run_sweep is replaced by pkg_support.FakeEngine and MPI by a
one-process communicator, so these tests run no simulation.
"""

import csv
import json
import os

import numpy as np
import pytest

pytest.importorskip("quenlat._engine", reason="the package reads its limits from the compiled engine")

from quenlat import __version__
from quenlat.sweep.engine import RUN_BINS
from quenlat.exact import kaufman, onsager
from quenlat.output.results import write_results
from quenlat.output.tables import CSV_COLUMNS
from quenlat.sweep.errors import SweepError
from quenlat.sweep.mpienv import SerialComm
from quenlat.sweep.plan import plan_blocks, plan_tasks, snapshot_dir
from quenlat.sweep.records import RunRecord
from quenlat.sweep.run import Settings, run_sweep
from quenlat.sweep.plan import task_seed


def _settings(tmp_path, **over):
    # seed rule 1: its seeds are easy to read off in the tests of the pipeline below
    kw = dict(sizes=[4, 6], temps=[2.0, 2.3, 2.6], steps=6, equil_sweeps=3,
              algorithm="metropolis", seed=100, replicas=3, snapshots=False,
              snapshot_interval=2, output=str(tmp_path / "out"), seed_rule=1)
    kw.update(over)
    return Settings(**kw)


def test_seed_plan_gives_every_run_a_distinct_seed(tmp_path):
    s = _settings(tmp_path, sizes=[4, 6, 8], replicas=4, temps=[2.0, 2.1, 2.2, 2.3, 2.4])
    blocks = plan_blocks(s)
    assert len(blocks) == 12
    assert [(b.L, b.replica) for b in blocks[:5]] == [(4, 0), (4, 1), (4, 2), (4, 3), (6, 0)]
    seeds = [x for b in blocks for x in b.seeds]
    assert len(seeds) == len(set(seeds)) == 3 * 4 * 5
    assert blocks[0].seed_base == 100 and blocks[1].seed_base == 105
    assert blocks[0].seeds == [100, 101, 102, 103, 104]
    tasks = plan_tasks(s)
    assert [t.seed for t in tasks] == seeds
    # seed + (a * replicas + r) * n_temps + g
    for t in tasks:
        a = s.sizes.index(t.L)
        assert t.seed == 100 + (a * 4 + t.replica) * 5 + t.position
        assert t.T == s.temps[t.position]


def _splitmix64_stream(state, n):
    """The first n outputs of SplitMix64 from state, as its reference code gives them."""
    mask, out = 2 ** 64 - 1, []
    for _ in range(n):
        state = (state + 0x9E3779B97F4A7C15) & mask
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & mask
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & mask
        out.append(z ^ (z >> 31))
    return out


def test_seed_rule_2_is_splitmix64_chained_over_the_runs_own_coordinates():
    import struct

    assert _splitmix64_stream(0, 1) == [0xE220A8397B1DCDAF]  # the published first output
    bits = struct.unpack("<Q", struct.pack("<d", 2.25))[0]
    x = _splitmix64_stream(12345, 1)[0]
    for part in (16, 3, bits):
        x = _splitmix64_stream(x ^ part, 1)[0]
    assert task_seed(12345, 16, 3, 2.25) == x >> 32


def test_seed_rule_2_does_not_depend_on_the_rest_of_the_sweep(tmp_path):
    small = _settings(tmp_path, seed_rule=2, sizes=[4], replicas=2, temps=[2.0, 2.6])
    grown = _settings(tmp_path, seed_rule=2, sizes=[6, 4], replicas=5, temps=[1.5, 2.0, 2.3, 2.6])
    seeds = {(t.L, t.replica, t.T): t.seed for t in plan_tasks(grown)}
    assert all(seeds[(t.L, t.replica, t.T)] == t.seed for t in plan_tasks(small))
    assert len(set(seeds.values())) == len(seeds) == 2 * 5 * 4
    assert all(b.seed_base is None for b in plan_blocks(grown))
    assert all(t.seed == task_seed(100, t.L, t.replica, t.T) for t in plan_tasks(grown))


def test_seed_plan_wraps_modulo_2_32(tmp_path):
    s = _settings(tmp_path, seed=2**32 - 4, sizes=[4], replicas=2, temps=[2.0, 2.1, 2.2])
    blocks = plan_blocks(s)
    assert blocks[0].seeds == [2**32 - 4, 2**32 - 3, 2**32 - 2]
    assert blocks[1].seed_base == 2**32 - 1
    assert blocks[1].seeds == [2**32 - 1, 0, 1]
    assert all(0 <= b.seed_base < 2**32 for b in blocks)
    assert [t.seed for t in plan_tasks(s)] == [2**32 - 4, 2**32 - 3, 2**32 - 2, 2**32 - 1, 0, 1]


def test_task_arguments_per_algorithm(tmp_path, fake_engine):
    s = _settings(tmp_path, equil_sweeps=7, measure_every=3)
    assert s.equ_n(6, 2.0) == 7 * 36
    run_sweep(s, SerialComm(), fake_engine)
    tasks = fake_engine.calls[0]["tasks"]
    assert tasks[0] == {"algorithm": "metropolis", "L": 4, "T": 2.0, "seed": 100,
                        "measurements": 6, "equilibration": 7, "measure_every": 3,
                        "bins": RUN_BINS}
    assert all(t["equilibration"] == 7 for t in tasks)
    w = _settings(tmp_path, algorithm="wolff", clusters_per_step=5)
    assert w.algorithm_at(6, 2.0) == "wolff" and w.equ_n(6, 2.0) == 0
    run_sweep(w, SerialComm(), fake_engine)
    task = fake_engine.calls[1]["tasks"][0]
    assert task["equilibration"] == 0 and task["clusters_per_step"] == 5
    assert "warmup_clusters" not in task  # the engine's default
    c = _settings(tmp_path, algorithm="checkerboard")
    run_sweep(c, SerialComm(), fake_engine)
    task = fake_engine.calls[2]["tasks"][0]
    assert task["algorithm"] == "checkerboard" and task["equilibration"] == 3
    assert "clusters_per_step" not in task and "snapshot_dir" not in task


def test_sweep_is_one_engine_call_for_every_task(tmp_path, fake_engine):
    s = _settings(tmp_path)
    res = run_sweep(s, SerialComm(), fake_engine)
    assert len(fake_engine.calls) == 1 and fake_engine.calls[0]["progress"] == "bar"
    tasks = fake_engine.calls[0]["tasks"]
    assert [(t["L"], t["seed"]) for t in tasks[::3]] == [
        (4, 100), (4, 103), (4, 106), (6, 109), (6, 112), (6, 115)]
    assert [t["T"] for t in tasks] == [2.0, 2.3, 2.6] * 6
    assert all(t["measurements"] == 6 for t in tasks)
    assert len(res.records) == 18 and all(isinstance(r, RunRecord) for r in res.records)
    assert [r.replica for r in res.records[:9]] == [0, 0, 0, 1, 1, 1, 2, 2, 2]
    assert res.records[4].seed == 104  # L=4, replica 1, second temperature
    assert (res.records[4].L, res.records[4].T) == (4, 2.3)
    assert res.mpi_size == 1 and res.processes[0]["rank"] == 0
    assert res.processes[0]["openmp"]["threads"] >= 1
    assert not os.path.exists(os.path.join(s.output, "snapshots"))


def test_snapshot_directories_are_passed_per_task(tmp_path, fake_engine):
    s = _settings(tmp_path, snapshots=True, snapshot_interval=4, replicas=2)
    run_sweep(s, SerialComm(), fake_engine)
    tasks = fake_engine.calls[0]["tasks"]
    # the order of the runs in timeseries.h5: L, T, replica
    assert tasks[4]["snapshot_dir"] == os.path.join(s.output, "snapshots", "L_4", "T_2.300",
                                                    "replica_1")
    assert tasks[4]["snapshot_dir"] == snapshot_dir(s.output, 1, 4, 2.3)
    assert all(t["snapshot_interval"] == 4 for t in tasks)
    assert len({t["snapshot_dir"] for t in tasks}) == len(tasks)


def test_python_prints_no_progress_of_its_own(tmp_path, fake_engine, capsys):
    run_sweep(_settings(tmp_path, sizes=[6], replicas=2), SerialComm(), fake_engine)
    captured = capsys.readouterr()
    assert captured.err == "" and captured.out == ""


def test_engine_errors_become_sweep_errors(tmp_path):
    def broken(tasks, progress="bar"):
        raise ValueError("task 4: L must be even\nsecond line")

    with pytest.raises(SweepError) as info:
        run_sweep(_settings(tmp_path), SerialComm(), broken)
    assert str(info.value) == "L=4 replica 2 T=2.3: L must be even second line"

    for exc in (MemoryError("L = 6 needs about 1 GB"), OSError("cannot create directory"),
                RuntimeError("the sweep needs an initialised MPI")):
        def failing(tasks, progress="bar", exc=exc):
            raise exc

        with pytest.raises(SweepError, match=str(exc)):
            run_sweep(_settings(tmp_path), SerialComm(), failing)

    def short(tasks, progress="bar"):
        return []

    with pytest.raises(SweepError, match="0 results for 18 tasks"):
        run_sweep(_settings(tmp_path), SerialComm(), short)


def test_interrupt_passes_through(tmp_path):
    def interrupted(tasks, progress="bar"):
        raise KeyboardInterrupt("interrupted by a signal")

    with pytest.raises(KeyboardInterrupt):
        run_sweep(_settings(tmp_path), SerialComm(), interrupted)


def _report(tmp_path, fake_engine, **over):
    s = _settings(tmp_path, **over)
    os.makedirs(s.output, exist_ok=True)
    res = run_sweep(s, SerialComm(), fake_engine)
    doc = write_results(s, res, 0.0, plots=False)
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
        fl = kaufman.finite_lattice(L, T)
        assert float(r["energy_exact"]) == pytest.approx(fl.energy, rel=1e-14)
        assert float(r["specific_heat_exact"]) == pytest.approx(fl.specific_heat, rel=1e-14)
        e, se = float(r["energy_mean"]), float(r["energy_stderr"])
        assert e == pytest.approx(fl.energy, abs=0.01)  # per site, not total
        assert float(r["energy_dev_sigma"]) == pytest.approx((e - fl.energy) / se, rel=1e-9)
        assert float(r["abs_magnetization_stderr"]) > 0


def test_csv_single_replica_has_errors_from_its_bins(tmp_path, fake_engine):
    # the errors pool the bins, so one replica has error bars of its own
    s, _ = _report(tmp_path, fake_engine, replicas=1)
    with open(os.path.join(s.output, "results.csv"), newline="") as fh:
        rows = list(csv.DictReader(fh))
    for r in rows:
        assert r["n_replicas"] == "1"
        e, se = float(r["energy_mean"]), float(r["energy_stderr"])
        assert se > 0
        exact_e = float(r["energy_exact"])
        assert float(r["energy_dev_sigma"]) == pytest.approx((e - exact_e) / se, rel=1e-9)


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
    staggered = {"staggered_abs_magnetization", "staggered_susceptibility", "staggered_binder"}
    assert set(obs) == {"abs_magnetization", "magnetization", "energy", "specific_heat",
                        "susceptibility", "thermodynamic_susceptibility", "binder", "correlation_length"} | staggered
    # a ferromagnet has no staggered order: no value, not a number that looks measured
    assert all(obs[q]["mean"] is None for q in staggered), {q: obs[q] for q in staggered}
    assert len(obs["energy"]["replicas"]) == 2
    assert obs["energy"]["mean"] == pytest.approx(np.mean(obs["energy"]["replicas"]))
    cf = point["correlation_function"]
    assert cf["distance"] == [0, 1, 2, 3] and len(cf["mean"]) == 4 and len(cf["stderr"]) == 4
    assert point["exact"]["energy"] == pytest.approx(kaufman.finite_energy(6, 2.0))
    assert point["exact"]["spontaneous_magnetization"] == pytest.approx(
        onsager.spontaneous_magnetization(2.0))
    checks = doc["checks"]
    assert set(checks["max_energy_deviation"]) == {"4", "6"}
    # the stand-in engine keeps no series: no reweighted crossing, and the reason
    assert checks["binder_crossing"] is None
    assert doc["finite_size"] == {"method": doc["finite_size"]["method"], "available": False, "left_out": [],
                                  "reason": "the runs kept no series of their measurements (run with --series)"}


def test_json_single_replica_uses_null(tmp_path, fake_engine):
    s, _ = _report(tmp_path, fake_engine, replicas=1)
    with open(os.path.join(s.output, "results.json")) as fh:
        doc = json.load(fh)
    energy = doc["results"][0]["observables"]["energy"]
    assert energy["replica_stderr"] is None and energy["stderr"] > 0
    assert set(doc["checks"]["max_energy_deviation"]) == {"4", "6"}
    assert all(v is not None for v in doc["checks"]["max_energy_deviation"].values())


def test_figures_and_snapshots(tmp_path, fake_engine):
    pytest.importorskip("matplotlib")
    s = _settings(tmp_path, snapshots=True, snapshot_interval=4, steps=10, replicas=2)
    os.makedirs(s.output)
    res = run_sweep(s, SerialComm(), fake_engine)
    doc = write_results(s, res, 0.0, plots=True)
    for name in ("observables.png", "correlation.png", "snapshots.png"):
        path = os.path.join(s.output, name)
        assert doc["files"][name] == path
        with open(path, "rb") as fh:
            assert fh.read(8) == b"\x89PNG\r\n\x1a\n"
    # replicas keep separate snapshot directories
    for r in range(2):
        assert os.path.exists(os.path.join(s.output, "snapshots", "L_6", "T_2.300", f"replica_{r}",
                                           "step_8.npy"))


def test_no_snapshot_figure_without_snapshots(tmp_path, fake_engine):
    pytest.importorskip("matplotlib")
    s = _settings(tmp_path)
    os.makedirs(s.output)
    doc = write_results(s, run_sweep(s, SerialComm(), fake_engine), 0.0, plots=True)
    assert "snapshots.png" not in doc["files"]
    assert not os.path.exists(os.path.join(s.output, "snapshots.png"))
