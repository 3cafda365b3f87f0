"""A finished sweep keeps its tasks' final states and grows on --resume: more
measurements, lattice sizes, temperatures and replicas give the bits of a
sweep made at once with the final settings. Real processes."""

import json

import pytest

from pkg_support import needs_engine
from test_cli import run_cli

pytestmark = needs_engine

BASE = ["--temps", "2.0,2.6", "--replicas", "2", "--equil-sweeps", "20", "--no-plots", "--quiet"]
SAME = ("results", "seeds", "checks")


def numbers(directory):
    doc = json.loads((directory / "results.json").read_text())
    return {key: doc[key] for key in SAME}


@pytest.mark.parametrize("algorithm", ["metropolis", "wolff"])
def test_a_sweep_grown_by_measurements_and_a_size_equals_one_made_at_once(tmp_path, algorithm):
    grown, once = tmp_path / "grown", tmp_path / "once"
    first = run_cli(["sweep", "--L", "4", "--steps", "300", "--algorithm", algorithm, "--output", str(grown)]
                    + BASE, tmp_path)
    assert first.returncode == 0, first.stderr
    assert (grown / "checkpoint.qck").exists(), "a finished sweep keeps its states"
    more = run_cli(["sweep", "--resume", str(grown), "--steps", "700", "--progress", "none"], tmp_path)
    assert more.returncode == 0, more.stderr
    assert "in this session; 2 sessions, " in more.stdout, more.stdout
    bigger = run_cli(["sweep", "--resume", str(grown), "--L", "4", "6", "--quiet"], tmp_path)
    assert bigger.returncode == 0, bigger.stderr
    # a temperature inside the grid and a replica
    wider = run_cli(["sweep", "--resume", str(grown), "--temps", "2.0,2.3,2.6", "--replicas", "3", "--quiet"],
                    tmp_path)
    assert wider.returncode == 0, wider.stderr
    made = run_cli(["sweep", "--L", "4", "6", "--steps", "700", "--algorithm", algorithm, "--output", str(once)]
                   + BASE + ["--temps", "2.0,2.3,2.6", "--replicas", "3"], tmp_path)
    assert made.returncode == 0, made.stderr
    assert numbers(grown) == numbers(once)
    # every session is recorded with its layout, and the wall time over all of them
    doc = json.loads((grown / "results.json").read_text())
    assert [(x["mpi_size"], x["openmp_threads"] >= 1) for x in doc["sessions"]] == [(1, True)] * 4
    assert doc["wall_time_all_sessions_s"] == pytest.approx(sum(x["wall_time_s"] for x in doc["sessions"]))
    assert doc["wall_time_all_sessions_s"] > doc["wall_time_sweep_s"] > 0
    assert json.loads((grown / "results.json").read_text())["settings"]["steps"] == 700


@pytest.mark.parametrize("rule, words, says", [
    (2, ["--steps", "100"], "below the sweep's 300"),
    (2, ["--L", "6"], "--L must keep the sweep's own (4 left out)"),
    (2, ["--temps", "2.0,2.3"], "--temps must keep the sweep's own (2.6 left out)"),
    (2, ["--replicas", "1"], "a resumed sweep can add replicas, not drop them"),
    (2, ["--seed", "4"], "drop --seed"),
    (2, ["--series"], "drop --series"),
    (1, ["--L", "6", "4"], "--L must list the sweep's sizes first"),
    (1, ["--temps", "2.0,2.3,2.6"], "may grow by --steps and --L only"),
    (1, ["--replicas", "3"], "may grow by --steps and --L only"),
])
def test_what_is_not_growth_is_refused_in_one_line(tmp_path, rule, words, says):
    out = tmp_path / "out"
    first = run_cli(["sweep", "--L", "4", "--steps", "300", "--output", str(out), "--seed-rule", str(rule)]
                    + BASE, tmp_path)
    assert first.returncode == 0, first.stderr
    before = (out / "results.json").read_bytes()
    refused = run_cli(["sweep", "--resume", str(out)] + words, tmp_path)
    assert refused.returncode == 2
    lines = refused.stderr.splitlines()
    assert len(lines) == 1 and says in lines[0], lines
    assert (out / "results.json").read_bytes() == before


def test_without_states_a_sweep_cannot_grow(tmp_path):
    out = tmp_path / "out"
    done = run_cli(["sweep", "--L", "4", "--steps", "300", "--output", str(out), "--no-states",
                    "--checkpoint-every", "60"] + BASE, tmp_path)
    assert done.returncode == 0, done.stderr
    assert not (out / "checkpoint.qck").exists()
    refused = run_cli(["sweep", "--resume", str(out), "--steps", "600"], tmp_path)
    assert refused.returncode == 2 and "checkpoint.qck" in refused.stderr, refused.stderr


def test_a_grown_series_is_the_series_of_a_sweep_made_at_once(tmp_path):
    quenlat = pytest.importorskip("quenlat")
    np = pytest.importorskip("numpy")
    grown, once = tmp_path / "grown", tmp_path / "once"
    first = run_cli(["sweep", "--L", "4", "--steps", "300", "--series", "--output", str(grown)] + BASE, tmp_path)
    assert first.returncode == 0, first.stderr
    more = run_cli(["sweep", "--resume", str(grown), "--steps", "500", "--temps", "2.0,2.3,2.6", "--quiet"],
                   tmp_path)
    assert more.returncode == 0, more.stderr
    made = run_cli(["sweep", "--L", "4", "--steps", "500", "--series", "--output", str(once)] + BASE
                   + ["--temps", "2.0,2.3,2.6"], tmp_path)
    assert made.returncode == 0, made.stderr
    a, b = quenlat.load(grown), quenlat.load(once)
    for T in (2.0, 2.3, 2.6):
        for replica in (0, 1):
            x, y = a.series(4, T, replica), b.series(4, T, replica)
            assert len(x["spin_sum"]) == 500
            assert all(np.array_equal(x[k], y[k]) for k in x)
