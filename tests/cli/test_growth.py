"""A finished sweep keeps its tasks' final states and grows on --resume: more
measurements, lattice sizes, temperatures and replicas give the bits of a
sweep made at once with the final settings, also when the growth is cut
short before its first checkpoint. Real processes."""

import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import time

import pytest

from pkg_support import needs_engine, subprocess_env
from test_cli import TIMEOUT, run_cli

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


# long enough to be caught running, short enough to finish on resuming
GROWTH = ["--steps", "80000", "--temps", "2.0,2.3,2.6", "--replicas", "2"]


@pytest.fixture(scope="module")
def grown_at_once(tmp_path_factory):
    """A finished sweep to grow, and the same sweep grown in one go."""
    base = tmp_path_factory.mktemp("growth")
    first = run_cli(["sweep", "--L", "8", "--steps", "300", "--output", str(base / "sweep")] + BASE, base)
    assert first.returncode == 0, first.stderr
    shutil.copytree(base / "sweep", base / "once")
    once = run_cli(["sweep", "--resume", str(base / "once"), "--quiet"] + GROWTH, base)
    assert once.returncode == 0, once.stderr
    return base / "sweep", numbers(base / "once")


def _recorded_steps(directory):
    """The steps in the checkpoint's header, read without loading its states (None: no checkpoint)."""
    try:
        with open(directory / "checkpoint.qck", "rb") as fh:
            fh.readline()  # the format line
            head = fh.read(struct.unpack("<Q", fh.read(8))[0])
    except FileNotFoundError:
        return None
    return json.loads(head)["settings"]["steps"]


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGKILL], ids=lambda s: s.name)
def test_a_growth_cut_short_before_its_first_checkpoint_goes_on_with_a_plain_resume(
        tmp_path, grown_at_once, sig):
    sweep, expected = grown_at_once
    out = tmp_path / "out"
    shutil.copytree(sweep, out)
    env = subprocess_env()
    env["OMP_NUM_THREADS"] = "1"
    # --checkpoint-every 60: no periodic checkpoint before the signal
    with open(tmp_path / "err", "wb") as err:
        proc = subprocess.Popen([sys.executable, "-m", "quenlat", "sweep", "--resume", str(out), "--quiet",
                                 "--checkpoint-every", "60"] + GROWTH, env=env, cwd=tmp_path,
                                stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
    try:
        deadline = time.monotonic() + TIMEOUT
        while _recorded_steps(out) != 80000:  # the growth is recorded before any work
            assert proc.poll() is None, (tmp_path / "err").read_text()
            assert time.monotonic() < deadline, "the growth was never recorded"
            time.sleep(0.01)
        assert proc.poll() is None, "the growth ended before it could be cut short"
        proc.send_signal(sig)
        status = proc.wait(timeout=TIMEOUT)
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
    lines = (tmp_path / "err").read_text().splitlines()
    if sig == signal.SIGKILL:
        assert status == -signal.SIGKILL and lines == []
    else:
        assert status == 130 and len(lines) == 1, lines
        assert lines[0].endswith(f"go on with: quenlat sweep --resume {out}"), lines
    assert not (out / "manifest.json").exists() or \
        json.loads((out / "results.json").read_text())["settings"]["steps"] == 300
    again = run_cli(["sweep", "--resume", str(out), "--quiet"], tmp_path)
    assert again.returncode == 0, again.stderr
    assert numbers(out) == expected
