"""A sweep with the default --algorithm auto, in real processes: it records
the algorithm of every point in each result file, each point is the bits of
a sweep asking for that algorithm, its energies agree with the exact ones,
and one stopped and resumed gives the results of one run at once."""

import csv
import json
import math
import os
import signal
import subprocess
import sys
import time

import pytest

from pkg_support import needs_engine, subprocess_env
from test_cli import run_cli

pytestmark = needs_engine

# L = 4 and 6 run Wolff at T = 2.0 and packed multi-spin coding at 3.3 and 3.8 (above
# T_c + 1.7 / sqrt(L)); the odd L = 5 runs Wolff up to 3.5, Metropolis above
SIZES = ["4", "5", "6"]
TEMPS = "2.0,3.3,3.8"
CHOSEN = {(4, 2.0): "wolff-philox", (4, 3.3): "multispin-packed", (4, 3.8): "multispin-packed",
          (5, 2.0): "wolff-philox", (5, 3.3): "wolff-philox", (5, 3.8): "metropolis",
          (6, 2.0): "wolff-philox", (6, 3.3): "multispin-packed", (6, 3.8): "multispin-packed"}
COMMON = ["--steps", "20000", "--replicas", "2", "--equil-sweeps", "200", "--no-plots", "--quiet"]


def text(value):
    """A text attribute as Python reads it, fixed-length bytes decoded."""
    return value.decode("utf-8") if isinstance(value, bytes) else str(value)


def points(directory):
    return {(p["L"], p["T"]): p for p in json.loads((directory / "results.json").read_text())["results"]}


@pytest.fixture(scope="module")
def auto_sweep(tmp_path_factory):
    out = tmp_path_factory.mktemp("auto") / "out"
    done = run_cli(["sweep", "--L", *SIZES, "--temps", TEMPS, *COMMON, "--output", str(out)], out.parent)
    assert done.returncode == 0, done.stderr
    return out, done


def test_every_file_records_each_points_algorithm(auto_sweep):
    out, done = auto_sweep
    doc = json.loads((out / "results.json").read_text())
    assert doc["settings"]["algorithm"] == "auto"
    assert {key: p["algorithm"] for key, p in points(out).items()} == CHOSEN
    # Wolff only warms up: no equilibration sweeps at its points
    assert {key: p["equ_N"] for key, p in points(out).items()} == {
        (L, T): 0 if name == "wolff-philox" else 200 * L * L for (L, T), name in CHOSEN.items()}
    with open(out / "results.csv", newline="") as fh:
        rows = list(csv.DictReader(fh))
    assert {(int(r["L"]), float(r["T"])): r["algorithm"] for r in rows} == CHOSEN
    import h5py
    from quenlat import _engine

    with h5py.File(out / "timeseries.h5", "r") as f:
        stored = {}
        for group in f.values():
            for tgroup in group.values() if "L" in group.attrs else []:
                for rgroup in tgroup.values():
                    stored[int(group.attrs["L"]), float(tgroup.attrs["T"]), int(rgroup.attrs["task_replica"])] = \
                        text(rgroup.attrs["algorithm"])
                    # each run's units are its own algorithm's
                    assert text(rgroup["equilibration_units"].attrs["units"]) == \
                        _engine.ALGORITHMS[text(rgroup.attrs["algorithm"])]["unit"]
        assert "each run's own algorithm" in text(f["settings"].attrs["equil_sweeps_units"])
    assert stored == {(L, T, r): name for (L, T), name in CHOSEN.items() for r in (0, 1)}
    before = points(out)
    shown = run_cli(["report", str(out), "--no-plots"], out.parent)
    assert shown.returncode == 0, shown.stderr
    lines = shown.stdout.splitlines()
    assert lines[0].split(": ", 1)[1].startswith("auto (wolff-philox, multispin-packed, metropolis), L = 4 5 6"), lines[0]
    table = [line.split() for line in lines[2:11]]
    assert lines[1].split()[:3] == ["L", "T", "algorithm"]
    assert {(int(row[0]), float(row[1])): row[2] for row in table} == CHOSEN
    # the report, from timeseries.h5, writes again what the sweep wrote
    assert points(out) == before


def test_auto_energies_agree_with_the_exact_torus(auto_sweep):
    """Kaufman's finite-torus energy, independent of the sweep's own checks."""
    from quenlat.exact.kaufman import finite_lattice

    out, _ = auto_sweep
    for (L, T), p in points(out).items():
        e = p["observables"]["energy"]
        z = (e["mean"] - finite_lattice(L, T).energy) / e["stderr"]
        assert abs(z) < 4.5, (L, T, p["algorithm"], z)


@pytest.mark.parametrize("algorithm, sizes, temps", [
    ("wolff-philox", ["4", "5", "6"], "2.0"),
    ("wolff-philox", ["5"], "3.3"),
    ("multispin-packed", ["4", "6"], "3.3,3.8"),
    ("metropolis", ["5"], "3.8"),
])
def test_each_auto_point_is_the_point_of_its_algorithm(auto_sweep, tmp_path, algorithm, sizes, temps):
    out, _ = auto_sweep
    alone = tmp_path / algorithm
    done = run_cli(["sweep", "--algorithm", algorithm, "--L", *sizes, "--temps", temps, *COMMON,
                    "--output", str(alone)], tmp_path)
    assert done.returncode == 0, done.stderr
    mine, theirs = points(out), points(alone)
    assert theirs and all(p["algorithm"] == algorithm for p in theirs.values())
    for key, p in theirs.items():
        assert mine[key] == p


@pytest.mark.parametrize("sizes, chosen", [(["4"], "multispin-packed"), (["3"], "metropolis")])
def test_an_auto_sweep_in_a_field_agrees_with_enumeration(tmp_path, sizes, chosen):
    from quenlat.exact.enumeration import enumerate_lattice

    out = tmp_path / "out"
    done = run_cli(["sweep", "--L", *sizes, "--temps", "1.8,2.269,3.0", "--field", "0.1", *COMMON,
                    "--output", str(out)], tmp_path)
    assert done.returncode == 0, done.stderr
    for (L, T), p in points(out).items():
        assert p["algorithm"] == chosen
        exact = enumerate_lattice(L, T, 0.1)
        for column, value in (("energy", exact.energy), ("magnetization", exact.magnetization)):
            q = p["observables"][column]
            assert abs(q["mean"] - value) < 4.5 * q["stderr"], (L, T, column)


def test_an_auto_sweep_stopped_and_resumed_is_one_run_at_once(tmp_path):
    """Stopped by SIGTERM part-way (a Wolff and a multi-spin task among the
    ones cut short), resumed: the results of a sweep run without a stop."""
    words = ["sweep", "--L", "8", "16", "--temps", "2.2,3.2", "--steps", "400000", "--replicas", "1",
             "--no-plots", "--checkpoint-every", "60"]
    env = dict(subprocess_env(), OMP_NUM_THREADS="1")
    stopped, once = tmp_path / "stopped", tmp_path / "once"
    proc = subprocess.Popen([sys.executable, "-m", "quenlat", *words, "--output", str(stopped)], cwd=tmp_path,
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    try:
        deadline = time.monotonic() + 60
        while b" progress " not in proc.stdout.readline():
            assert time.monotonic() < deadline and proc.poll() is None, "the sweep did not start"
        time.sleep(0.5)
        proc.send_signal(signal.SIGTERM)
        proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
    assert proc.returncode == 130
    assert not (stopped / "results.json").exists()
    cut = run_cli(["status", str(stopped)], tmp_path)
    assert "0 not started" in cut.stdout or "part-way" in cut.stdout, cut.stdout
    resumed = run_cli(["sweep", "--resume", str(stopped), "--quiet"], tmp_path)
    assert resumed.returncode == 0, resumed.stderr
    made = subprocess.run([sys.executable, "-m", "quenlat", *words, "--quiet", "--output", str(once)],
                          cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)
    assert made.returncode == 0, made.stderr
    assert {key: p["algorithm"] for key, p in points(once).items()} == {
        (8, 2.2): "wolff-philox", (8, 3.2): "multispin-packed", (16, 2.2): "wolff-philox",
        (16, 3.2): "multispin-packed"}
    assert points(stopped) == points(once)
    assert not any(math.isnan(p["observables"]["energy"]["mean"]) for p in points(once).values())


def test_a_checkpoint_whose_runs_auto_would_not_choose_is_refused_in_one_line(tmp_path):
    """--algorithm auto chooses again on --resume: saved runs of another
    algorithm (a rule changed since) are refused, not mixed in."""
    from quenlat import _engine
    from quenlat.sweep.checkpoint import checkpoint_path, header, read_checkpoint

    out = tmp_path / "out"
    done = run_cli(["sweep", "--algorithm", "metropolis", "--L", "4", "--temps", "2.0", "--steps", "100",
                    "--replicas", "1", "--no-plots", "--quiet", "--output", str(out)], tmp_path)
    assert done.returncode == 0, done.stderr
    saved = read_checkpoint(str(out))
    saved.settings["algorithm"] = "auto"  # which runs Wolff at L = 4, T = 2
    _engine.write_checkpoint(checkpoint_path(str(out)), header(saved.settings, saved.minutes, saved.sessions),
                             saved.states)
    resumed = run_cli(["sweep", "--resume", str(out), "--steps", "200"], tmp_path)
    assert resumed.returncode != 0 and "Traceback" not in resumed.stderr
    lines = [line for line in resumed.stderr.splitlines() if line.startswith("quenlat: error:")]
    assert len(lines) == 1, resumed.stderr
    assert "holds a metropolis run for L=4 T=2" in lines[0] and "runs wolff-philox" in lines[0], lines[0]
