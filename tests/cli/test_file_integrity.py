"""What quenlat reads back from an output directory, and who may write there,
in real processes: timeseries.h5 checked against the manifest and its contents
checked before `quenlat report` uses them; checkpoint headers and intervals
within range; one sweep or report per directory at a time; temporary
checkpoint files of a killed writer cleared."""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

from pkg_support import needs_engine, needs_mpirun, subprocess_env

h5py = pytest.importorskip("h5py")

TIMEOUT = 120
MPIRUN = ["mpirun", "-n", "2", "--oversubscribe", "--allow-run-as-root"]
SMALL = ["--L", "4", "6", "--temps", "2.0,2.5", "--steps", "200", "--equil-sweeps", "10",
         "--replicas", "2", "--no-plots"]
# long enough to be caught running; always killed by the test
LONG = ["--L", "64", "--temps", "2.0:2.6:8", "--steps", "2000000", "--replicas", "2", "--no-plots"]
RUN = "/L_4/T_2.000/replica_0"


def quenlat(args, cwd, mpi=False):
    env = subprocess_env()
    if mpi:
        env["OMP_NUM_THREADS"] = "1"
    return subprocess.run((MPIRUN if mpi else []) + [sys.executable, "-m", "quenlat"] + list(args),
                          cwd=cwd, env=env, capture_output=True, text=True, timeout=TIMEOUT)


def start(args, cwd, log, mpi=False):
    """A sweep left running, its standard error in the file log (a pipe could fill up)."""
    env = subprocess_env()
    env["OMP_NUM_THREADS"] = "1"
    with open(log, "wb") as err:
        return subprocess.Popen((MPIRUN if mpi else []) + [sys.executable, "-m", "quenlat"]
                                + list(args), cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                                stderr=err, start_new_session=True)


def one_error(proc, *fragments, status=1):
    assert proc.returncode == status, proc.stderr
    assert "Traceback" not in proc.stderr and "Traceback" not in proc.stdout
    lines = [line for line in proc.stderr.splitlines() if line.startswith("quenlat: error:")]
    assert len(lines) == 1, proc.stderr
    for fragment in fragments:
        assert fragment in lines[0], lines[0]
    return lines[0]


@pytest.fixture(scope="module")
def finished(tmp_path_factory):
    """A small sweep's output directory, copied by each test that changes it."""
    base = tmp_path_factory.mktemp("finished")
    done = quenlat(["sweep"] + SMALL + ["--output", "out"], base)
    assert done.returncode == 0, done.stderr
    return base / "out"


def copy_of(finished, tmp_path, name="out"):
    target = tmp_path / name
    shutil.copytree(finished, target)
    return target


# ---------------------------------------------------------------------------
# the checkpoint interval, on the command line and in a checkpoint
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("minutes", ["1e-6", "0", "-1", "0.0166", "10080.5", "1e300", "inf", "nan"])
def test_checkpoint_interval_out_of_range_is_a_usage_error(tmp_path, minutes):
    done = quenlat(["sweep"] + SMALL + ["--output", "out", "--checkpoint-every", minutes], tmp_path)
    one_error(done, "--checkpoint-every", "one second", status=2)
    assert not (tmp_path / "out").exists()


@needs_engine
def test_checkpoint_interval_bounds_are_taken():
    from quenlat.cli.parser import build_parser
    from quenlat.cli.settings import planned_sweep

    parser = build_parser()
    for minutes, seconds in (("0.016666666666666666", 1.0), ("10080", 604800.0)):
        words = ["sweep", "--checkpoint-every", minutes]
        _, options = planned_sweep(parser, parser.parse_args(words), words)
        assert options["checkpoint_seconds"] == pytest.approx(seconds)


WRITE_CHECKPOINT = textwrap.dedent("""
    import json, sys
    from mpi4py import MPI  # the engine's sweep needs MPI up
    from quenlat import _engine
    from quenlat.sweep.checkpoint import header
    from quenlat.sweep.plan import Settings, plan_tasks

    directory, minutes, changes = sys.argv[1], float(sys.argv[2]), json.loads(sys.argv[3])
    settings = Settings(sizes=[4], temps=[2.0, 2.5], steps=20000, equil_sweeps=0,
                        algorithm="metropolis", seed=3, replicas=1, snapshots=False,
                        snapshot_interval=1, output=directory)
    tasks = [t.engine_args(settings) for t in plan_tasks(settings)]
    values = settings.to_dict()
    values.update(changes)
    _engine.run_sweep(tasks, False, checkpoint_path=directory + "/checkpoint.qck",
                      checkpoint_header=header(values, minutes), checkpoint_seconds=0.001)
""")


@needs_engine
@pytest.mark.parametrize("minutes, changes, fragment", [
    (float("inf"), {}, "checkpoint_every_minutes"),
    (1e-6, {}, "checkpoint_every_minutes"),
    (1e300, {}, "checkpoint_every_minutes"),
    (1.0, {"algorithm": "bogus"}, "'algorithm'"),
    (1.0, {"sizes": []}, "'sizes'"),
    (1.0, {"steps": 0}, "--steps"),
    (1.0, {"temps": [2.0, -1.0]}, "positive"),
    (1.0, {"sizes": "4"}, "'sizes'"),
])
def test_a_checkpoint_header_out_of_range_is_refused(tmp_path, minutes, changes, fragment):
    made = subprocess.run([sys.executable, "-c", WRITE_CHECKPOINT, str(tmp_path), repr(minutes),
                           json.dumps(changes)], env=subprocess_env(), capture_output=True,
                          text=True, timeout=TIMEOUT)
    assert made.returncode == 0 and (tmp_path / "checkpoint.qck").exists(), made.stderr
    # a livelocking interval would never end: the timeout fails the test
    done = quenlat(["sweep", "--resume", str(tmp_path)], tmp_path)
    one_error(done, "checkpoint", fragment, status=2)
    assert not (tmp_path / "results.json").exists()
