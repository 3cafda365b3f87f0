"""Spin snapshots written by the sweep: directory tree, file names, NPY bytes, content."""

import os

from mpi4py import MPI  # noqa: F401
import numpy as np
import pytest

import _quenlat
from oracle_pcg32 import oracle_run


def header_text(L):
    text = "{'descr': '<i4', 'fortran_order': False, 'shape': (%d, %d), }" % (L, L)
    pad = 16 - (10 + len(text)) % 16
    return text + " " * (pad - 1) + "\n"


def step_files(directory):
    return sorted(int(name[len("step_"):-len(".npy")]) for name in os.listdir(directory)
                  if name.startswith("step_") and name.endswith(".npy"))


def direct_run(L, seed, T, N_steps, equ_N, use_wolff):
    lat = _quenlat.Ising2D(L, seed)
    lat.initialize_spins()
    if use_wolff:
        lat.do_step_wolff(T, N_steps, 1)
    else:
        lat.do_step_metropolis(T, N_steps, equ_N, 1)
    return np.array(lat.get_configuration(), dtype=np.int32).reshape(L, L)


@pytest.mark.parametrize("N_steps,interval,steps", [
    (10, 3, [0, 3, 6, 9]),
    (9, 4, [0, 4, 8]),
    (1, 5, [0]),
    (5, 1, [0, 1, 2, 3, 4]),
    (3, 100, [0]),
    (21, 10, [0, 10, 20]),
])
@pytest.mark.parametrize("use_wolff", [False, True])
def test_snapshot_steps(sweep, tmp_path, N_steps, interval, steps, use_wolff):
    out = tmp_path / "snaps"
    sweep([2.0], 4, N_steps, equ_N=3, snapshot_interval=interval, output_dir=str(out),
          use_wolff=use_wolff, save_all_configs=True)
    directory = out / "L_4" / "T_2.000"
    assert sorted(os.listdir(out)) == ["L_4"]
    assert sorted(os.listdir(out / "L_4")) == ["T_2.000"]
    assert step_files(directory) == steps
    assert len(os.listdir(directory)) == len(steps)


def test_directory_tree(sweep, tmp_path):
    out = tmp_path / "out"
    temps = [2.5, 1, 10.5, 2.3456, -1.5, 0.1]
    sweep(temps, 16, 1, output_dir=str(out), save_all_configs=True)
    names = sorted(os.listdir(out / "L_16"))
    assert names == sorted("T_" + f"{float(T):.3f}" for T in temps)
    assert {"T_2.500", "T_1.000", "T_10.500", "T_2.346", "T_-1.500", "T_0.100"} == set(names)
    for name in names:
        assert os.listdir(out / "L_16" / name) == ["step_0.npy"]


def test_no_snapshots_without_flag(sweep, tmp_path):
    out = tmp_path / "out"
    sweep([2.0, 3.0], 5, 4, output_dir=str(out), save_all_configs=False)
    assert os.listdir(out) == ["L_5"]
    assert os.listdir(out / "L_5") == []


def test_trailing_separator_is_kept(sweep, tmp_path):
    out = str(tmp_path / "trail") + "/"
    sweep([2.0], 3, 1, output_dir=out, save_all_configs=True)
    assert (tmp_path / "trail" / "L_3" / "T_2.000" / "step_0.npy").is_file()


@pytest.mark.parametrize("L,tail", [(1, " " * 10 + "\n"), (32, " " * 8 + "\n"),
                                    (100, " " * 6 + "\n"), (3, None), (17, None)])
def test_npy_bytes(sweep, tmp_path, L, tail):
    out = tmp_path / "npy"
    sweep([1.5], L, 1, output_dir=str(out), save_all_configs=True, seed_base=4)
    data = (out / f"L_{L}" / "T_1.500" / "step_0.npy").read_bytes()
    N = L * L
    assert len(data) == 80 + 4 * N
    assert data[:8] == b"\x93NUMPY\x01\x00"
    assert data[8:10] == bytes([0x46, 0x00])  # HLEN = 70, little-endian
    text = data[10:80].decode("ascii")
    assert text == header_text(L)
    if tail is not None:
        assert text.endswith("), }" + tail)
    if L == 1:
        assert len(text.rstrip(" \n")) == 59
    if L == 32:
        assert len(text.rstrip(" \n")) == 61
    values = np.frombuffer(data[80:], dtype="<i4")
    assert set(values.tolist()) <= {-1, 1}
    raw = {data[80 + 4 * k: 84 + 4 * k] for k in range(N)}
    assert raw <= {b"\xff\xff\xff\xff", b"\x01\x00\x00\x00"}


@pytest.mark.parametrize("use_wolff", [False, True])
def test_snapshots_load_and_match_direct_run(sweep, tmp_path, use_wolff):
    # N_steps - 1 is a multiple of the interval: the last snapshot is the final state
    temps = [2.7, 1.9, 2.3]
    L, N_steps, equ_N, interval, seed_base = 6, 10, 20, 3, 501
    out = tmp_path / "cmp"
    sweep(temps, L, N_steps, equ_N=equ_N, snapshot_interval=interval, seed_base=seed_base,
          output_dir=str(out), use_wolff=use_wolff, save_all_configs=True)
    for g, T in enumerate(temps):
        path = out / f"L_{L}" / f"T_{T:.3f}" / "step_9.npy"
        loaded = np.load(path)
        assert loaded.dtype == np.int32
        assert loaded.shape == (L, L)
        assert loaded.flags.c_contiguous
        want = direct_run(L, seed_base + g, T, N_steps, equ_N, use_wolff)
        assert np.array_equal(loaded, want)


@pytest.mark.parametrize("use_wolff", [False, True])
def test_every_snapshot_matches_oracle(sweep, tmp_path, use_wolff):
    L, T, N_steps, equ_N, interval, seed = 5, 2.2, 10, 7, 3, 77
    out = tmp_path / "traj"
    sweep([T], L, N_steps, equ_N=equ_N, snapshot_interval=interval, seed_base=seed,
          output_dir=str(out), use_wolff=use_wolff, save_all_configs=True)
    _, measured = oracle_run(L, seed, T, N_steps, equ_N, use_wolff)
    directory = out / f"L_{L}" / "T_2.200"
    for step in step_files(directory):
        loaded = np.load(directory / f"step_{step}.npy")
        assert np.array_equal(loaded, measured[step][0]), step


def test_rewrite_replaces_file(sweep, tmp_path):
    out = str(tmp_path / "rw")
    path = tmp_path / "rw" / "L_8" / "T_2.000" / "step_0.npy"
    sweep([2.0], 8, 1, seed_base=1, output_dir=out, save_all_configs=True)
    first = np.load(path)
    sweep([2.0], 8, 1, seed_base=2, output_dir=out, save_all_configs=True)
    second = np.load(path)
    assert path.stat().st_size == 80 + 4 * 64
    assert np.array_equal(second, direct_run(8, 2, 2.0, 1, 0, False))
    assert not np.array_equal(first, second)


def test_step_names_are_not_padded(sweep, tmp_path):
    out = tmp_path / "pad"
    sweep([2.0], 2, 101, snapshot_interval=20, output_dir=str(out), save_all_configs=True)
    names = sorted(os.listdir(out / "L_2" / "T_2.000"))
    assert names == ["step_0.npy", "step_100.npy", "step_20.npy", "step_40.npy",
                     "step_60.npy", "step_80.npy"]


@pytest.mark.parametrize("save", [False, True])
def test_unwritable_output_dir(sweep, tmp_path, save):
    blocker = tmp_path / "plain_file"
    blocker.write_text("not a directory")
    out = str(blocker / "out")
    with pytest.raises(RuntimeError) as info:
        sweep([2.0], 4, 2, output_dir=out, save_all_configs=save)
    assert str(blocker) in str(info.value)
    # the call left nothing half-done: a following sweep works
    results = sweep([2.0], 4, 2, output_dir=str(tmp_path / "fine"))
    assert len(results) == 1


@pytest.mark.parametrize("interval", [0, -1, -3])
def test_interval_below_one_with_snapshots_is_refused(sweep, tmp_path, interval):
    # A non-positive interval selects no sensible set of steps: the sweep
    # refuses it before creating anything.
    out = tmp_path / "bad"
    with pytest.raises(ValueError, match="snapshot_interval must be at least 1"):
        sweep([2.0], 4, 10, snapshot_interval=interval, output_dir=str(out), save_all_configs=True)
    assert not out.exists()


@pytest.mark.parametrize("interval", [0, -3, 1])
@pytest.mark.parametrize("use_wolff", [False, True])
def test_interval_unused_without_snapshots(sweep, tmp_path, interval, use_wolff):
    out = tmp_path / "off"
    (got,) = sweep([2.0], 4, 6, equ_N=4, snapshot_interval=interval, seed_base=3,
                   output_dir=str(out), use_wolff=use_wolff)
    (want,) = sweep([2.0], 4, 6, equ_N=4, snapshot_interval=7, seed_base=3,
                    output_dir=str(out), use_wolff=use_wolff)
    assert got["mean_ene"] == want["mean_ene"]
    assert os.listdir(out / "L_4") == []


def test_unwritable_temperature_directory_does_not_crash(sweep, tmp_path):
    # a regular file where one temperature directory should go: the failure
    # must come back as a Python exception (or be survived), never take the
    # interpreter down
    out = tmp_path / "tdir"
    (out / "L_4").mkdir(parents=True)
    (out / "L_4" / "T_2.000").write_text("in the way")
    try:
        sweep([2.0, 3.0], 4, 3, output_dir=str(out), save_all_configs=True)
    except RuntimeError as err:
        assert "T_2.000" in str(err)
    assert (out / "L_4" / "T_2.000").read_text() == "in the way"
    assert len(sweep([2.0], 4, 2, output_dir=str(tmp_path / "after"))) == 1
