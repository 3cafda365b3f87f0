"""A sweep does not replace another sweep's files unless told to (--force),
in real processes."""

import json

import pytest

from quenlat.output.lock import LOCK_NAME
from quenlat.sweep.checkpoint import read_checkpoint

from pkg_support import needs_engine
from test_cli import run_cli

pytestmark = needs_engine

SWEEP = ["sweep", "--L", "4", "--temps", "2.0,2.5", "--steps", "200", "--equil-sweeps", "10",
         "--replicas", "1", "--no-plots"]


def finished(out, tmp_path):
    done = run_cli(SWEEP + ["--output", str(out), "--seed", "5"], tmp_path)
    assert done.returncode == 0, done.stderr


def checkpoint_only(out, tmp_path):
    out.mkdir()
    (out / "checkpoint.qck").write_bytes(b"a checkpoint of some other sweep")


def results_without_manifest(out, tmp_path):
    out.mkdir()
    (out / "results.csv").write_text("L,T\n")


@pytest.mark.parametrize("make, named", [
    (finished, "the results of a sweep made "),
    (checkpoint_only, "the checkpoint of an unfinished sweep"),
    (results_without_manifest, "files of an unfinished sweep (results.csv"),
])
def test_another_sweeps_directory_is_refused_without_force(tmp_path, make, named):
    out = tmp_path / "out"
    make(out, tmp_path)
    def files():  # the lock file notes its last holder; it is not the sweep's
        return {p.name: p.read_bytes() for p in out.iterdir() if p.is_file() and p.name != LOCK_NAME}

    before = files()
    refused = run_cli(SWEEP + ["--output", str(out), "--seed", "6"], tmp_path)
    assert refused.returncode == 1
    lines = refused.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("quenlat: error: " + str(out) + " already holds " + named), lines
    assert "--force" in lines[0] and "--resume" in lines[0]
    assert files() == before, "files were touched"

    forced = run_cli(SWEEP + ["--output", str(out), "--seed", "6", "--force"], tmp_path)
    assert forced.returncode == 0, forced.stderr
    assert json.loads((out / "manifest.json").read_text())["seed"] == 6
    # the checkpoint there now is this sweep's own final states, not the other's
    assert read_checkpoint(str(out)).settings["seed"] == 6


def test_an_empty_or_foreign_directory_is_taken(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    (out / "notes.txt").write_text("mine")
    done = run_cli(SWEEP + ["--output", str(out)], tmp_path)
    assert done.returncode == 0, done.stderr
    assert (out / "notes.txt").read_text() == "mine"
