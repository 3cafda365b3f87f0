"""The directory tree and the snapshot files that a sweep leaves behind."""

import os

import numpy as np
import pytest

from mpi_harness import exact, run_job, sweep_call


def snapshot_files(directory):
    return sorted(p.name for p in directory.iterdir())


def check_snapshot(path, L):
    array = np.load(path)
    assert array.dtype == np.int32
    assert array.shape == (L, L)
    assert array.flags["C_CONTIGUOUS"]
    assert set(np.unique(array)) <= {-1, 1}
    assert path.stat().st_size == 80 + 4 * L * L


@pytest.mark.parametrize("algorithm", ["metropolis", "wolff"])
@pytest.mark.parametrize("output_dir", ["out", "out/", "absolute", "deep/er/out",
                                        "donn\u00e9es d'\u00e9t\u00e9"])
def test_tree_and_snapshots(tmp_path, output_dir, algorithm):
    target = str(tmp_path / "abs-out") if output_dir == "absolute" else output_dir
    job = run_job(tmp_path, [sweep_call([2.5, 1.0], target, L=16, N_steps=12, snapshot_interval=5,
                                        use_wolff=algorithm == "wolff", save_all_configs=True)],
                  ranks=2, threads=2)
    assert [d["T"] for d in job.all_results()] == [2.5, 1.0]
    # Relative paths are taken from each rank's working directory.
    base = tmp_path / target / "L_16"
    assert base.is_dir()
    assert sorted(p.name for p in base.iterdir()) == ["T_1.000", "T_2.500"]
    for name in ("T_2.500", "T_1.000"):
        directory = base / name
        assert directory.is_dir()
        assert snapshot_files(directory) == ["step_0.npy", "step_10.npy", "step_5.npy"]
        for f in directory.iterdir():
            check_snapshot(f, 16)


def test_snapshot_interval_beyond_the_run_writes_step_zero_only(tmp_path):
    run_job(tmp_path, [sweep_call([1.7, 2.9, 3.4], "out", L=4, N_steps=6, snapshot_interval=100,
                                  save_all_configs=True)], ranks=3)
    for T in ("1.700", "2.900", "3.400"):
        assert snapshot_files(tmp_path / "out" / "L_4" / ("T_" + T)) == ["step_0.npy"]


def test_every_rank_writes_the_directories_of_its_own_temperatures(tmp_path):
    temps = [1.0 + 0.5 * g for g in range(7)]
    run_job(tmp_path, [sweep_call(temps, "out", L=6, N_steps=4, snapshot_interval=2,
                                  save_all_configs=True)], ranks=3, threads=2)
    base = tmp_path / "out" / "L_6"
    assert sorted(p.name for p in base.iterdir()) == sorted("T_%.3f" % T for T in temps)
    for T in temps:
        directory = base / ("T_%.3f" % T)
        assert snapshot_files(directory) == ["step_0.npy", "step_2.npy"]
        for f in directory.iterdir():
            check_snapshot(f, 6)


@pytest.mark.parametrize("algorithm", ["metropolis", "wolff"])
def test_without_save_all_configs_only_the_base_directory_is_created(tmp_path, algorithm):
    job = run_job(tmp_path, [sweep_call([2.5, 1.0, 3.0], "out", L=16, N_steps=12,
                                        snapshot_interval=1, use_wolff=algorithm == "wolff")],
                  ranks=3, threads=2)
    assert len(job.all_results()) == 3
    assert sorted(os.listdir(tmp_path / "out")) == ["L_16"]
    assert os.listdir(tmp_path / "out" / "L_16") == []


def test_existing_tree_is_reused(tmp_path):
    call = sweep_call([2.5, 1.0], "out", L=8, N_steps=4, save_all_configs=True)
    job = run_job(tmp_path, [call, call], ranks=2)
    assert exact(job.all_results(1)) == exact(job.all_results(0))
    for name in ("T_2.500", "T_1.000"):
        assert snapshot_files(tmp_path / "out" / "L_8" / name) == [
            "step_%d.npy" % s for s in (0, 1, 2, 3)]
