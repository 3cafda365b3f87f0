"""The quenlat command line: argument errors, and whole sweeps with the engine.

End-to-end tests run 'python -m quenlat' in a subprocess, alone and under
'mpirun -n 2'; they need the compiled engine and mpi4py and are skipped
without them.  Argument errors are found before MPI starts, so those tests
run everywhere.
"""

import csv
import importlib.metadata
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from pkg_support import (USE_SOURCES, needs_engine, needs_mpirun, needs_package_engine,
                         subprocess_env)
import quenlat
from quenlat import __version__
from quenlat.cli import main
from quenlat.cli.parser import build_parser
from quenlat.sweep.options import DEFAULT_EQUIL_SWEEPS, DEFAULT_STEPS
from quenlat.sweep.settings import settings_from_options

TIMEOUT = 120
MPIRUN = ["mpirun", "-n", "2", "--oversubscribe", "--allow-run-as-root"]
SMALL = ["--L", "4", "6", "--temps", "1.8,2.3,3.0", "--steps", "4000", "--equil-sweeps", "500",
         "--replicas", "2", "--seed", "777"]
DONE_LINE = " progress 100.0%, "  # the engine's last progress line, in a log


def plain_log(text):
    """A log a batch system keeps: no redraws, no colour."""
    return "\r" not in text and "\x1b" not in text


def run_cli(args, cwd, mpi=False, env_extra=None):
    env = subprocess_env()
    if mpi:
        env["OMP_NUM_THREADS"] = "1"
    if env_extra:
        env.update(env_extra)
    cmd = (MPIRUN if mpi else []) + [sys.executable, "-m", "quenlat"] + list(args)
    return subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=TIMEOUT)


def error_lines(stderr):
    return [line for line in stderr.splitlines() if line.startswith("quenlat: error:")]


def assert_one_error(proc, fragment, status=None):
    assert proc.returncode != 0, proc.stderr
    if status is not None:
        assert proc.returncode == status
    assert "Traceback" not in proc.stderr and "Traceback" not in proc.stdout
    lines = error_lines(proc.stderr)
    assert len(lines) == 1, proc.stderr
    assert fragment in lines[0], lines[0]


# ---------------------------------------------------------------------------
# argument errors, in process
# ---------------------------------------------------------------------------

@pytest.mark.parametrize(
    "args, fragment",
    [
        (["sweep", "--temps", "3:1:x"], "not a whole number"),
        (["sweep", "--temps", ""], "empty"),
        (["sweep", "--temps", "2,2"], "more than once"),
        (["sweep", "--temps=-1,2"], "positive"),
        (["sweep", "--algorithm", "heatbath"], "invalid choice"),
        (["sweep", "--L", "0"], "between 2 and"),
        (["sweep", "--L", "-8"], "between 2 and"),
        (["sweep", "--L", "8", "8"], "given twice"),
        (["sweep", "--L", "70000"], "between 2 and 65536"),
        (["sweep", "--algorithm", "checkerboard", "--L", "8", "23172"],
         "--algorithm checkerboard runs lattice sizes up to 23170, got L=23172; choose --algorithm multispin"),
        (["sweep", "--L", "23173"], "no algorithm runs an odd lattice size above 23170"),
        (["sweep", "--L", "eight"], "lattice sizes must be whole numbers"),
        (["sweep", "--steps", "0"], "--steps"),
        (["sweep", "--steps", "-5"], "--steps"),
        (["sweep", "--equil-sweeps", "-1"], "--equil-sweeps"),
        (["sweep", "--equil-sweeps", str(2**31)], "--equil-sweeps must be at most"),
        (["sweep", "--steps", str(2**31)], "--steps must be at most"),
        (["sweep", "--measure-every", "0"], "--measure-every"),
        (["sweep", "--algorithm", "checkerboard", "--L", "8", "5"], "even"),
        (["sweep", "--algorithm", "wolff", "--clusters-per-step", "0"], "--clusters-per-step"),
        (["sweep", "--algorithm", "wolff", "--clusters-per-step", "many"], "'auto' or"),
        (["sweep", "--algorithm", "metropolis", "--clusters-per-step", "4"], "wolff or wolff-philox or auto only"),
        (["sweep", "--replicas", "0"], "--replicas"),
        (["sweep", "--seed", "-1"], "--seed"),
        (["sweep", "--seed", str(2**32)], "--seed"),
        (["sweep", "--snapshots", "--snapshot-interval", "0"], "--snapshot-interval"),
        (["sweep", "--snapshots", "--temps", "2.0,2.0004"], "collide"),
        (["sweep", "--output", ""], "--output"),
        (["sweep", "--bogus"], "unrecognized arguments"),
        (["launch"], "invalid choice"),
        ([], "no command"),
    ],
)
@needs_package_engine
def test_argument_errors(args, fragment, capsys):
    status = main(args)
    captured = capsys.readouterr()
    assert status == 2
    lines = captured.err.splitlines()
    assert len(lines) == 1, captured.err
    assert lines[0].startswith("quenlat: error: ")
    assert fragment in lines[0]
    assert captured.out == ""


@needs_package_engine
def test_auto_runs_multispin_past_the_others_largest_side(tmp_path):
    from quenlat.sweep.auto_algorithm import choose_algorithm
    args = build_parser().parse_args(["sweep", "--L", "16", "23172", "--temps", "2.2", "--output", str(tmp_path)])
    assert settings_from_options(args).sizes == [16, 23172]
    assert [choose_algorithm(L, 2.2, 0.0) for L in (16, 23170, 23172)] == ["wolff-philox", "wolff-philox", "multispin"]


@needs_package_engine
def test_settings_from_good_arguments(tmp_path):
    args = build_parser().parse_args(
        ["sweep", "--L", "8", "16", "--temps", "1.5:3.0:16", "--algorithm", "wolff",
         "--output", str(tmp_path / "o"), "--snapshots"])
    s = settings_from_options(args)
    assert s.sizes == [8, 16] and len(s.temps) == 16 and s.algorithm == "wolff" and s.snapshots
    assert s.snapshot_interval == DEFAULT_STEPS // 4
    assert s.output == str(tmp_path / "o")
    assert s.measure_every == 1 and s.clusters_per_step == "auto"
    args = build_parser().parse_args(
        ["sweep", "--algorithm", "wolff", "--clusters-per-step", "3", "--measure-every", "5"])
    s = settings_from_options(args)
    assert s.clusters_per_step == 3 and s.measure_every == 5 and s.equilibration_at(8, 2.0) == 0
    args = build_parser().parse_args(["sweep", "--algorithm", "checkerboard", "--L", "8"])
    s = settings_from_options(args)
    assert s.algorithm == "checkerboard" and s.equilibration_at(8, 2.0) == DEFAULT_EQUIL_SWEEPS
    # snapshots off: labels may collide, the grid is fine
    args = build_parser().parse_args(["sweep", "--temps", "2.0,2.0004"])
    assert settings_from_options(args).temps == [2.0, 2.0004]


@needs_package_engine
def test_defaults_are_sensible():
    s = settings_from_options(build_parser().parse_args(["sweep"]))
    assert s.sizes == [8, 16]
    assert 12 <= len(s.temps) <= 16
    assert min(s.temps) < 2.269 < max(s.temps)
    assert s.replicas >= 2  # so that standard errors exist


@needs_package_engine
def test_help_mentions_wolff_and_equilibration(capsys):
    with pytest.raises(SystemExit) as info:
        main(["sweep", "--help"])
    assert info.value.code == 0
    out = " ".join(capsys.readouterr().out.split())
    assert "No effect on the Wolff runs" in out
    assert "fixed 200 clusters" in out
    from quenlat.sweep.engine import algorithm_names

    assert "{auto," + ",".join(algorithm_names()) + "}" in out
    assert "--field H" in out
    assert "--measure-every K" in out and "--clusters-per-step auto|N" in out


@needs_package_engine
def test_version_is_the_package_metadata(capsys):
    with pytest.raises(SystemExit) as info:
        main(["--version"])
    assert info.value.code == 0
    assert capsys.readouterr().out.strip() == f"quenlat {__version__}"
    if not USE_SOURCES:  # the installed distribution takes its version from the package
        assert importlib.metadata.version("quenlat") == __version__


@needs_package_engine
def test_argument_error_in_subprocess(tmp_path):
    proc = run_cli(["sweep", "--temps", "3:1:x", "--output", str(tmp_path / "o")], tmp_path)
    assert_one_error(proc, "--temps", status=2)
    assert proc.stderr.count("\n") == 1
    assert not (tmp_path / "o").exists()


@needs_package_engine
def test_unknown_algorithm_in_subprocess(tmp_path):
    proc = run_cli(["sweep", "--algorithm", "swendsen"], tmp_path)
    assert_one_error(proc, "--algorithm", status=2)


def test_without_the_engine_the_package_loads_and_the_command_says_so(tmp_path):
    """A copy of the package without its compiled engine still imports (the
    version, the API), and the command stops in one line that names the engine."""
    shutil.copytree(Path(quenlat.__file__).parent, tmp_path / "quenlat",
                    ignore=shutil.ignore_patterns("_engine*.so", "__pycache__"))
    env = {**subprocess_env(), "PYTHONPATH": str(tmp_path)}
    probe = ("import importlib.util, quenlat, quenlat.api; "
             "print(quenlat.__file__, importlib.util.find_spec('quenlat._engine'), quenlat.__version__)")
    proc = subprocess.run([sys.executable, "-c", probe], cwd=tmp_path, env=env, capture_output=True,
                          text=True, timeout=TIMEOUT)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split() == [str(tmp_path / "quenlat" / "__init__.py"), "None", __version__]

    out = tmp_path / "o"
    proc = subprocess.run([sys.executable, "-m", "quenlat", "sweep", "--L", "4", "--temps", "2.0",
                           "--output", str(out)], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=TIMEOUT)
    assert_one_error(proc, "", status=1)
    assert proc.stderr.startswith("quenlat: error: cannot load the engine module quenlat._engine: ")
    assert proc.stderr.count("\n") == 1
    assert not out.exists()


# ---------------------------------------------------------------------------
# whole sweeps with the engine
# ---------------------------------------------------------------------------

def read_results(out):
    with open(os.path.join(out, "results.csv"), newline="") as fh:
        rows = list(csv.DictReader(fh))
    with open(os.path.join(out, "results.json")) as fh:
        doc = json.load(fh)
    return rows, doc


def check_outputs(out, mpi_size, replicas=2):
    rows, doc = read_results(out)
    assert [(r["L"], r["T"]) for r in rows] == [
        ("4", "1.8"), ("4", "2.3"), ("4", "3.0"), ("6", "1.8"), ("6", "2.3"), ("6", "3.0")]
    for r in rows:
        assert int(r["n_replicas"]) == replicas
        e, e_ex = float(r["energy_mean"]), float(r["energy_exact"])
        assert -2.0 <= e <= 0.0
        assert abs(e - e_ex) < 0.05
        assert 0.0 <= float(r["abs_magnetization_mean"]) <= 1.0
    assert doc["mpi_size"] == mpi_size
    assert len(doc["openmp_threads"]) == mpi_size
    assert len(doc["seeds"]) == 2 * replicas
    for name in ("observables.png", "correlation.png"):
        assert os.path.getsize(os.path.join(out, name)) > 1000
    return rows, doc


@needs_engine
def test_sweep_single_process(tmp_path):
    out = tmp_path / "single"
    proc = run_cli(["sweep"] + SMALL + ["--output", str(out)], tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert "Traceback" not in proc.stderr
    rows, doc = check_outputs(str(out), mpi_size=1)
    # plain progress lines, the engine's, ending once, and no per-job lines of the package
    assert proc.stdout.count(DONE_LINE) == 1 and plain_log(proc.stdout)
    assert "[quenlat]" not in proc.stderr + proc.stdout
    # the crossing of each quantity on a line of its own, and nowhere else
    pair = [line for line in proc.stdout.splitlines() if "L = 4/6" in line or "L=4/6" in line]
    assert len(pair) == 2 and pair[0].startswith("  crossings of U: L = 4/6 at T = ")
    assert pair[1].startswith("  crossings of xi/L: L = 4/6 at T = ")
    assert str(out / "results.csv") in proc.stdout
    assert not (out / "snapshots").exists()


@needs_engine
@needs_mpirun
def test_sweep_under_mpirun_matches_single_process(tmp_path):
    single, double = tmp_path / "one", tmp_path / "two"
    p1 = run_cli(["sweep"] + SMALL + ["--output", str(single), "--no-plots"], tmp_path)
    assert p1.returncode == 0, p1.stderr
    p2 = run_cli(["sweep"] + SMALL + ["--output", str(double)], tmp_path, mpi=True)
    assert p2.returncode == 0, p2.stderr
    assert "Traceback" not in p2.stderr
    rows2, doc2 = check_outputs(str(double), mpi_size=2)
    rows1, doc1 = read_results(str(single))
    # a temperature's seed does not depend on the number of processes
    assert doc1["seeds"] == doc2["seeds"]
    assert [r["energy_mean"] for r in rows1] == [r["energy_mean"] for r in rows2]
    assert doc1["results"] == doc2["results"]
    # one progress for the whole sweep, written by rank 0 only, as plain lines
    # although Open MPI gives each rank a terminal
    assert p2.stdout.count(DONE_LINE) == 1 and plain_log(p2.stdout)


@needs_engine
def test_wolff_sweep_with_snapshots(tmp_path):
    out = tmp_path / "w"
    proc = run_cli(["sweep", "--L", "6", "--temps", "1.5,2.3,3.5", "--steps", "300",
                    "--algorithm", "wolff", "--replicas", "1", "--snapshots",
                    "--snapshot-interval", "100", "--output", str(out)], tmp_path)
    assert proc.returncode == 0, proc.stderr
    import numpy as np

    snap = out / "snapshots" / "L_6" / "T_2.300" / "replica_0" / "step_200.npy"
    arr = np.load(snap)
    assert arr.shape == (6, 6) and arr.dtype == np.int32
    assert set(np.unique(arr)) <= {-1, 1}
    assert (out / "snapshots.png").exists()
    rows, doc = read_results(str(out))
    # one replica: error bars from its own bins, no spread of replicas
    assert all(float(r["energy_stderr"]) > 0 for r in rows)
    assert all(p["observables"]["energy"]["replica_stderr"] is None for p in doc["results"])
    assert doc["equ_N"] == {"6": 0}
    assert "L=6: largest |dev|" in proc.stdout


@needs_engine
@pytest.mark.parametrize("algorithm, extra", [
    ("checkerboard", ["--measure-every", "2"]),
    ("wolff", ["--clusters-per-step", "2", "--measure-every", "3"]),
])
def test_other_algorithms_agree_with_the_exact_energy(tmp_path, algorithm, extra):
    out = tmp_path / algorithm
    proc = run_cli(["sweep"] + SMALL + ["--algorithm", algorithm, "--no-plots",
                                        "--output", str(out)] + extra, tmp_path)
    assert proc.returncode == 0, proc.stderr
    rows, doc = read_results(str(out))
    for r in rows:
        assert abs(float(r["energy_mean"]) - float(r["energy_exact"])) < 0.05
    settings = doc["settings"]
    assert settings["algorithm"] == algorithm
    assert settings["measure_every"] == int(extra[extra.index("--measure-every") + 1])
    assert settings["clusters_per_step"] == (2 if algorithm == "wolff" else "auto")
    assert doc["equ_N"] == ({"4": 0, "6": 0} if algorithm == "wolff"
                            else {"4": 500 * 16, "6": 500 * 36})


@needs_engine
def test_cold_sweep_keeps_its_results(tmp_path):
    # sinh(2/T) overflows a double at T = 0.001; the exact references must not
    out = tmp_path / "cold"
    proc = run_cli(["sweep", "--L", "4", "--temps", "0.001", "--steps", "200",
                    "--equil-sweeps", "10", "--output", str(out)], tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert "Traceback" not in proc.stderr
    rows, doc = read_results(str(out))
    assert -2.0 <= float(rows[0]["energy_mean"]) < 0.0  # a quench may freeze in stripes
    assert float(rows[0]["energy_exact"]) == -2.0
    assert abs(float(rows[0]["specific_heat_exact"])) < 1e-12
    assert doc["exact_missing"] == []
    assert (out / "manifest.json").exists() and (out / "observables.png").exists()


@needs_engine
def test_unwritable_output_directory(tmp_path):
    blocker = tmp_path / "plain-file"
    blocker.write_text("not a directory")
    proc = run_cli(["sweep"] + SMALL + ["--output", str(blocker / "out")], tmp_path)
    assert_one_error(proc, "not usable", status=1)


@needs_engine
def test_engine_file_system_error_is_one_line(tmp_path):
    out = tmp_path / "o"
    out.mkdir()
    (out / "snapshots").write_text("in the way")  # the engine cannot make its directories
    proc = run_cli(["sweep"] + SMALL + ["--snapshots", "--output", str(out)], tmp_path)
    assert_one_error(proc, "snapshots", status=1)


@needs_engine
@needs_mpirun
def test_errors_under_mpirun(tmp_path):
    proc = run_cli(["sweep", "--temps", "3:1:x"], tmp_path, mpi=True)
    assert_one_error(proc, "--temps")
    blocker = tmp_path / "plain-file"
    blocker.write_text("x")
    proc = run_cli(["sweep"] + SMALL + ["--output", str(blocker / "out")], tmp_path, mpi=True)
    assert_one_error(proc, "not usable")


@needs_engine
def test_lattice_too_large_for_the_memory_limit_is_one_line(tmp_path):
    """Under a 3 GB address-space limit the largest lattice is refused
    before anything is allocated: one line naming L, no kill by the kernel."""
    script = ("import resource, runpy, sys; "
              "resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30)); "
              "sys.argv = ['quenlat'] + sys.argv[1:]; runpy.run_module('quenlat', run_name='__main__')")
    proc = subprocess.run(
        [sys.executable, "-c", script, "sweep", "--L", "23170", "--temps", "2.0", "--steps", "1",
         "--equil-sweeps", "0", "--replicas", "1", "--no-plots", "--output", str(tmp_path / "o")],
        cwd=tmp_path, env=subprocess_env(), capture_output=True, text=True, timeout=TIMEOUT)
    assert_one_error(proc, "L = 23170", status=1)
    assert "needs about" in error_lines(proc.stderr)[0]
    # every measurement of the series of 10^8 measurements of two tasks, held as states: 4 GB,
    # twice on rank 0
    proc = subprocess.run(
        [sys.executable, "-c", script, "sweep", "--L", "8", "--temps", "2.0,2.2", "--steps", "100000000",
         "--series-limit", "0", "--replicas", "1", "--no-plots", "--output", str(tmp_path / "s")],
        cwd=tmp_path, env=subprocess_env(), capture_output=True, text=True, timeout=TIMEOUT)
    assert_one_error(proc, "keep no series of the measurements, or fewer measurements", status=1)


def _enumerated_4x4(T, h):
    """<E>/N and <m> of the 4 x 4 torus in a field, summed over all 2^16 states."""
    codes = np.arange(1 << 16)
    s = (((codes[:, None] >> np.arange(16)) & 1) * 2 - 1).reshape(-1, 4, 4)
    M = s.sum(axis=(1, 2))
    E = -(s * np.roll(s, 1, 1) + s * np.roll(s, 1, 2)).sum(axis=(1, 2)) - h * M
    w = np.exp(-(E - E.min()) / T)
    return (w * E).sum() / w.sum() / 16, (w * M).sum() / w.sum() / 16


@needs_engine
def test_a_sweep_in_a_field_says_so_in_every_file(tmp_path):
    import h5py

    out = tmp_path / "field"
    proc = run_cli(["sweep", "--L", "4", "--temps", "2.0,3.0", "--steps", "20000", "--replicas", "2",
                    "--equil-sweeps", "200", "--field", "-0.5", "--algorithm", "swendsen-wang",
                    "--no-plots", "--output", str(out)], tmp_path)
    assert proc.returncode == 0, proc.stderr
    rows, doc = read_results(str(out))
    assert doc["settings"]["h"] == -0.5
    for r in rows:
        assert float(r["h"]) == -0.5
        assert r["energy_exact"] == "" and r["energy_dev_sigma"] == ""  # h = 0's solution does not apply
        e, m = _enumerated_4x4(float(r["T"]), -0.5)
        assert abs(float(r["energy_mean"]) - e) < 4.5 * float(r["energy_stderr"])
        assert abs(float(r["magnetization_mean"]) - m) < 4.5 * float(r["magnetization_stderr"])
    assert all(p["h"] == -0.5 for p in doc["results"])
    assert "swendsen-wang, h = -0.5," in proc.stdout
    assert "no exact value" in proc.stdout and "dev/se" not in proc.stdout
    assert "no transition at h = -0.5" in proc.stdout and "L -> inf" not in proc.stdout
    with h5py.File(out / "timeseries.h5") as f:
        assert json.loads(f.attrs["settings"])["h"] == -0.5


@needs_engine
def test_a_checkpoint_of_an_earlier_version_is_refused_in_one_line(tmp_path):
    """The layout as an earlier version wrote it: magic, header, states (little-endian lengths)."""
    import struct

    out = tmp_path / "old"
    out.mkdir()
    settings = {"sizes": [4], "temps": [2.0], "steps": 10, "equil_sweeps": 0, "algorithm": "metropolis",
                "seed": 1, "replicas": 1, "snapshots": False, "snapshot_interval": 1,
                "output": str(out), "measure_every": 1, "clusters_per_step": "auto"}
    head = json.dumps({"format": 1, "settings": settings, "checkpoint_every_minutes": 1.0}).encode()
    state = b"\x10\x00\x00\x00\x00\x00\x00\x00quenlat-task-run\x02\x00\x00\x00"
    blob = (b"QUENLAT-CHECKPOINT 1\n" + struct.pack("<Q", len(head)) + head + struct.pack("<Q", 1)
            + struct.pack("<Q", len(state)) + state)
    (out / "checkpoint.qck").write_bytes(blob)
    proc = run_cli(["sweep", "--resume", str(out)], tmp_path)
    assert_one_error(proc, "was written by another version of quenlat", status=2)
    assert "start the sweep again" in proc.stderr
    # and a state of the earlier run format on its own says which format it is
    from quenlat import _engine

    with pytest.raises(ValueError, match="saved in run format 2 by another version"):
        _engine.Run.from_bytes(state)
