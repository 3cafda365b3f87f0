"""quenlat status DIR: a finished sweep, one cut short, one running, and a
directory with no sweep; quenlat report DIR on one cut short; real processes."""

import os
import re
import signal
import subprocess
import sys
import time

from pkg_support import needs_engine, subprocess_env
from test_cli import run_cli

import pytest

pytestmark = needs_engine

LONG = ["sweep", "--L", "8", "16", "--temps", "2.0:2.6:4", "--steps", "2400000", "--replicas", "1",
        "--no-plots", "--checkpoint-every", "60"]


def status(directory, cwd):
    return run_cli(["status", str(directory)], cwd)


def test_a_finished_sweep(tmp_path):
    out = tmp_path / "out"
    done = run_cli(["sweep", "--L", "4", "6", "--temps", "2.0,2.5", "--steps", "200", "--replicas", "1",
                    "--no-plots", "--quiet", "--output", str(out)], tmp_path)
    assert done.returncode == 0, done.stderr
    shown = status(out, tmp_path)
    assert shown.returncode == 0, shown.stderr
    assert "tasks: 4 done, 0 part-way, 0 not started, of 4" in shown.stdout
    assert "L = 6: 2 done" in shown.stdout and "running now: no" in shown.stdout
    assert re.search(r"results: complete, written \d{4}-", shown.stdout), shown.stdout
    assert len(shown.stdout.splitlines()) < 25


def test_a_sweep_cut_short_and_one_running(tmp_path):
    out = tmp_path / "out"
    proc = subprocess.Popen([sys.executable, "-m", "quenlat"] + LONG + ["--output", str(out)], cwd=tmp_path,
                            env=dict(subprocess_env(), OMP_NUM_THREADS="1"), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True)
    try:
        deadline = time.monotonic() + 60
        while b" progress " not in proc.stdout.readline():
            assert time.monotonic() < deadline and proc.poll() is None, "the sweep did not start"
        running = status(out, tmp_path)
        assert f"running now: pid {proc.pid} on host" in running.stdout, running.stdout + running.stderr
        proc.send_signal(signal.SIGTERM)
        proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
    assert proc.returncode == 130
    cut = status(out, tmp_path)
    assert cut.returncode == 0, cut.stderr
    found = re.search(r"tasks: (\d+) done, (\d+) part-way, (\d+) not started, of 8", cut.stdout)
    assert found and int(found.group(2)) >= 1, cut.stdout
    assert "running now: no" in cut.stdout and "results: none yet" in cut.stdout
    # report on the checkpoint: the partial results, marked so, and nothing written
    partial = run_cli(["report", str(out)], tmp_path)
    assert partial.returncode == 0, partial.stderr
    lines = partial.stdout.splitlines()
    assert lines[0].startswith(f"PARTIAL results from {out / 'checkpoint.qck'} (written ")
    assert "the sweep is not finished" in lines[0] and lines[-1] == f"go on with: quenlat sweep --resume {out}"
    # the default --algorithm auto shows each point's algorithm
    assert re.match(r" *L +T +algorithm +\|m\|", lines[1]) and len(lines) >= 5, partial.stdout
    assert not (out / "results.csv").exists() and not (out / "manifest.json").exists()


def test_report_on_a_damaged_checkpoint_is_one_error(tmp_path):
    (tmp_path / "checkpoint.qck").write_bytes(b"not a checkpoint")
    shown = run_cli(["report", str(tmp_path)], tmp_path)
    assert shown.returncode == 1 and shown.stdout == ""
    lines = shown.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("quenlat: error: ") and "checkpoint.qck" in lines[0], lines


@pytest.mark.parametrize("make", [lambda d: None, lambda d: (d / "notes.txt").write_text("x")])
def test_a_directory_without_a_sweep_is_one_error(tmp_path, make):
    make(tmp_path)
    shown = status(tmp_path, tmp_path)
    assert shown.returncode == 1 and shown.stdout == ""
    assert shown.stderr.splitlines() == [f"quenlat: error: {tmp_path} holds no sweep "
                                         "(no checkpoint.qck, manifest.json or results)"]
