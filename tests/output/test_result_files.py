"""The files of a run are replaced together, or the run says they are incomplete.

Real processes under a real file-size limit (RLIMIT_FSIZE, with SIGXFSZ
ignored so that a write past it fails with EFBIG instead of killing the
process) write a sweep into a directory that holds an earlier run.  The limit
is set after MPI has started, since Open MPI writes shared-memory files of its
own while starting.  Where a tmpfs can be mounted in a private mount
namespace (unshare), a truly full file system as well.  In process: an interruption while writing, and an exact
reference that cannot be computed.
"""

import csv
import glob
import hashlib
import json
import os
import shutil
import subprocess
import sys

import pytest

from quenlat.sweep.checkpoint import read_checkpoint

from pkg_support import needs_engine, subprocess_env
from quenlat.output.lock import LOCK_NAME

TIMEOUT = 120
SWEEP = ["sweep", "--L", "4", "--temps", "2.0,2.6", "--steps", "64", "--equil-sweeps", "20",
         "--replicas", "1"]
FIGURES = ("observables.png", "correlation.png")

LIMITED_CLI = """
import resource, signal, sys
from mpi4py import MPI  # MPI is up before the limit
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
limit = int(sys.argv[1])
if limit > 0:
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
from quenlat.cli import main
sys.exit(main(sys.argv[2:]))
"""


def run_limited(limit, args, cwd):
    env = subprocess_env()
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    return subprocess.run([sys.executable, "-c", LIMITED_CLI, str(limit)] + list(args),
                          cwd=cwd, env=env, capture_output=True, text=True, timeout=TIMEOUT)


def sha256(path):
    with open(path, "rb") as fh:
        return hashlib.sha256(fh.read()).hexdigest()


def snapshot_dir(out):
    """The result files (the kept states aside: a run whose results fail keeps its own,
    so that --resume can write them without running again)."""
    return {name: sha256(os.path.join(out, name)) for name in sorted(os.listdir(out))
            if name != "checkpoint.qck"}


def error_lines(stderr):
    return [line for line in stderr.splitlines() if line.startswith("quenlat: error:")]


def check_manifest(out, seed):
    """The manifest names this run, and every file it lists is on disk as listed."""
    with open(os.path.join(out, "manifest.json")) as fh:
        manifest = json.load(fh)
    assert manifest["seed"] == seed and manifest["settings"]["seed"] == seed
    for name, entry in manifest["files"].items():
        path = os.path.join(out, name)
        assert os.path.getsize(path) == entry["size"]
        assert sha256(path) == entry["sha256"]
    with open(os.path.join(out, "results.json")) as fh:
        assert json.load(fh)["settings"]["seed"] == seed
    return manifest


# limit: a function of the earlier run's file sizes; 0 means no limit
CASES = [
    pytest.param(lambda size: 0, [], None, id="no-limit"),
    pytest.param(lambda size: 0, ["--no-plots"], None, id="no-plots-drops-old-figures"),
    # results.csv fits, results.json does not: nothing may be replaced; timeseries.h5,
    # larger still and staged first, is the file that is named
    pytest.param(lambda size: (size["results.csv"] + size["results.json"]) // 2, [],
                 "timeseries.h5", id="data-file-too-large"),
    # the data files and correlation.png fit, observables.png does not
    pytest.param(lambda size: (size["correlation.png"] + size["observables.png"]) // 2, [],
                 "observables.png", id="figure-too-large"),
]


@needs_engine
@pytest.mark.parametrize("limit_of, extra, failing", CASES)
def test_rerun_into_earlier_run_under_file_size_limit(tmp_path, limit_of, extra, failing):
    out = str(tmp_path / "out")
    first = run_limited(0, SWEEP + ["--seed", "777", "--output", out], tmp_path)
    assert first.returncode == 0, first.stderr
    check_manifest(out, 777)
    before = snapshot_dir(out)
    size = {name: os.path.getsize(os.path.join(out, name)) for name in before}
    assert size["results.csv"] < size["results.json"] < size["correlation.png"] \
        < size["observables.png"]

    proc = run_limited(limit_of(size), SWEEP + ["--seed", "778", "--output", out, "--force"] + extra,
                       tmp_path)
    assert "Traceback" not in proc.stderr
    hidden = {os.path.basename(p) for p in glob.glob(os.path.join(out, ".*"))}
    assert not hidden - {LOCK_NAME}, "temporary files left behind"
    if failing is None:
        assert proc.returncode == 0, proc.stderr
        manifest = check_manifest(out, 778)
        assert manifest["complete"] is True
        for name in FIGURES:
            assert (name in manifest["files"]) == ("--no-plots" not in extra)
            assert os.path.exists(os.path.join(out, name)) == (name in manifest["files"])
        return
    assert proc.returncode == 1
    lines = error_lines(proc.stderr)
    assert len(lines) == 1, proc.stderr
    assert os.path.join(out, failing) in lines[0] and "File too large" in lines[0]
    if failing in ("timeseries.h5", "results.csv", "results.json"):
        # nothing replaced: the earlier run is whole, its manifest still vouches for it
        assert "nothing in" in lines[0]
        assert snapshot_dir(out) == before
        check_manifest(out, 777)
        # the new sweep's states are there, or (if they did not fit) none:
        # never the earlier run's, which --force removed
        kept = os.path.join(out, "checkpoint.qck")
        assert not os.path.exists(kept) or read_checkpoint(out).settings["seed"] == 778
    else:
        manifest = check_manifest(out, 778)
        assert manifest["complete"] is False
        assert failing in manifest["not_written"] and failing not in manifest["files"]
        assert not os.path.exists(os.path.join(out, failing))  # the earlier run's is gone
        assert "marks the run incomplete" in lines[0]
        with open(os.path.join(out, "results.csv"), newline="") as fh:
            assert len(list(csv.DictReader(fh))) == 2


# A real file-size limit, lowered only while one file is written: the checkpoint
# of the final states (save_states) or one result file (StagedFiles.stage).
# The interpreter ignores SIGXFSZ, so a write past the limit fails with EFBIG.
ONE_FILE_LIMITED_CLI = """
import resource, sys
from mpi4py import MPI  # MPI is up before the limit
from quenlat.output import staging
from quenlat.sweep import run

target, limit = sys.argv[1], int(sys.argv[2])


def limited(write):
    def call(*args, **kwargs):
        soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, hard))
        try:
            return write(*args, **kwargs)
        finally:
            resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
    return call


if target == "checkpoint.qck":
    run.save_states = limited(run.save_states)
else:
    stage = staging.StagedFiles.stage
    staging.StagedFiles.stage = lambda self, name, write: (limited(stage) if name == target else stage)(
        self, name, write)
from quenlat.cli import main
sys.exit(main(sys.argv[3:]))
"""
ONE_FILE_SWEEP = ["sweep", "--L", "4", "6", "--temps", "2.0,2.6", "--steps", "64", "--equil-sweeps", "20",
                  "--replicas", "1", "--seed", "5", "--quiet"]
SAME = ("results", "seeds", "checks")


def numbers(out):
    with open(os.path.join(out, "results.json")) as fh:
        doc = json.load(fh)
    return {key: doc[key] for key in SAME}


@pytest.fixture(scope="module")
def written_at_once(tmp_path_factory):
    base = tmp_path_factory.mktemp("at-once")
    done = subprocess.run([sys.executable, "-m", "quenlat"] + ONE_FILE_SWEEP + ["--no-plots", "--output", "out"],
                          cwd=base,
                          env=subprocess_env(), capture_output=True, text=True, timeout=TIMEOUT)
    assert done.returncode == 0, done.stderr
    return numbers(base / "out")


@needs_engine
@pytest.mark.parametrize("target, again", [
    ("checkpoint.qck", None),
    ("timeseries.h5", "sweep"),
    ("results.csv", "sweep"),
    ("fss.csv", "sweep"),
    ("results.json", "sweep"),
    ("observables.png", "report"),  # the other figures take the same way
    ("manifest.json", "sweep"),
])
def test_a_file_that_cannot_be_written_loses_nothing(tmp_path, written_at_once, target, again):
    """Each file of a sweep in turn cannot be written: the process ends without
    a crash, leaves no temporary file, keeps the final states until every
    result file is in place, and names the command that writes them; that
    command gives the results of a sweep whose files were written at once."""
    out = str(tmp_path / "out")
    env = subprocess_env()
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    figures = [] if target.endswith(".png") else ["--no-plots"]  # drawn only where they are the point
    proc = subprocess.run([sys.executable, "-c", ONE_FILE_LIMITED_CLI, target, "100"] + ONE_FILE_SWEEP
                          + figures + ["--output", out], cwd=tmp_path, env=env, capture_output=True,
                          text=True, timeout=TIMEOUT)
    assert "Traceback" not in proc.stderr
    hidden = {os.path.basename(p) for p in glob.glob(os.path.join(out, ".*"))}
    assert not hidden - {LOCK_NAME}, "temporary files left behind"
    lines = [line for line in proc.stderr.splitlines() if line.startswith("quenlat:")]
    assert len(lines) == 1, proc.stderr
    if again is None:  # the results do not need the states: the sweep cannot grow, and says so
        assert proc.returncode == 0 and lines[0].startswith("quenlat: warning:"), proc.stderr
        assert "final states were not kept" in lines[0] and "File too large" in lines[0]
        assert check_manifest(out, 5)["complete"] is True
        assert not os.path.exists(os.path.join(out, "checkpoint.qck"))
        assert numbers(out) == written_at_once
        return
    assert proc.returncode == 1, proc.stderr
    assert lines[0].startswith("quenlat: error:")
    assert f"cannot write {os.path.join(out, target)}: File too large" in lines[0]
    command = f"quenlat sweep --resume {out}" if again == "sweep" else f"quenlat report {out}"
    assert lines[0].endswith(f"with: {command}"), lines[0]
    assert read_checkpoint(out).settings["seed"] == 5
    options = ["--quiet"] + figures if again == "sweep" else []
    written = subprocess.run([sys.executable, "-m"] + command.split() + options, cwd=tmp_path,
                             env=subprocess_env(), capture_output=True, text=True, timeout=TIMEOUT)
    assert written.returncode == 0, written.stderr
    assert check_manifest(out, 5)["complete"] is True
    assert numbers(out) == written_at_once


def _private_mount_namespace(tmp_path):
    """unshare command giving a mount namespace of our own, or None where there is none."""
    if shutil.which("unshare") is None or shutil.which("mount") is None:
        return None
    cmd = ["unshare", "-m"] if os.geteuid() == 0 else ["unshare", "-rm"]
    probe_dir = tmp_path / "probe"
    probe_dir.mkdir()
    try:
        probe = subprocess.run(cmd + ["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs",
                                      str(probe_dir)], capture_output=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return cmd if probe.returncode == 0 else None


@needs_engine
def test_rerun_into_earlier_run_on_full_tmpfs(tmp_path):
    unshare = _private_mount_namespace(tmp_path)
    if unshare is None:
        pytest.skip("cannot mount a tmpfs in a private mount namespace here")
    mnt = tmp_path / "mnt"
    mnt.mkdir()
    driver = os.path.join(os.path.dirname(__file__), "disk_full_driver.py")
    # an antiferromagnet: its figure has the staggered panels too, well larger
    # than the room the driver leaves for the other files
    proc = subprocess.run(unshare + [sys.executable, driver, str(tmp_path), str(mnt), "--"]
                          + SWEEP + ["--J=-1"], env=subprocess_env(), capture_output=True, text=True,
                          timeout=2 * TIMEOUT)
    assert proc.returncode == 0, proc.stderr
    state = json.loads(proc.stdout.strip().splitlines()[-1])
    assert "setup_failed" not in state, state
    assert state["sizes"]["observables.png"] > 4096 * state["room_pages"], "figure would fit"
    out = state["out"]
    assert state["returncode"] == 1
    lines = error_lines(state["stderr"])
    assert len(lines) == 1, state["stderr"]
    assert os.path.join(out, "observables.png") in lines[0]
    assert "No space left on device" in lines[0]
    after = state["after"]
    assert not [name for name in after if name.startswith(".") and name != LOCK_NAME], \
        "temporary files left behind"
    manifest = state["manifest"]
    assert manifest["seed"] == 778 and manifest["complete"] is False
    assert "observables.png" in manifest["not_written"] and "observables.png" not in after
    for name, entry in manifest["files"].items():
        assert after[name] == entry["sha256"]
    assert after["results.json"] != state["before"]["results.json"]  # the new run's


# ---------------------------------------------------------------------------
# in process, with the substitute engine
# ---------------------------------------------------------------------------

def _sweep(tmp_path, fake_engine, seed):
    from quenlat.sweep.mpienv import SerialComm
    from quenlat.sweep.run import Settings, run_sweep

    s = Settings(sizes=[4], temps=[0.001, 2.0, 2.6], steps=6, equil_sweeps=3,
                 algorithm="metropolis", seed=seed, replicas=2, snapshots=False,
                 snapshot_interval=2, output=str(tmp_path / "out"))
    os.makedirs(s.output, exist_ok=True)
    return s, run_sweep(s, SerialComm(), fake_engine)


def test_interrupt_while_drawing_leaves_earlier_run_whole(tmp_path, fake_engine, monkeypatch):
    pytest.importorskip("matplotlib")
    from quenlat.output import plots
    from quenlat.output.results import write_results

    s, res = _sweep(tmp_path, fake_engine, seed=1)
    write_results(s, res, 0.0, plots=False)
    before = snapshot_dir(s.output)

    def interrupted(*args, **kw):
        raise KeyboardInterrupt

    monkeypatch.setattr(plots, "plot_correlation", interrupted)
    s2, res2 = _sweep(tmp_path, fake_engine, seed=2)
    with pytest.raises(KeyboardInterrupt):
        write_results(s2, res2, 0.0, plots=True)
    assert snapshot_dir(s.output) == before
    check_manifest(s.output, 1)


def test_exact_value_that_cannot_be_had_is_missing_not_fatal(tmp_path, fake_engine,
                                                            monkeypatch, capsys):
    from quenlat.exact import kaufman
    from quenlat.output.results import write_results

    s, res = _sweep(tmp_path, fake_engine, seed=5)
    real = kaufman.finite_lattice

    def failing(L, T, J=1.0):
        if T == 2.0:
            raise ArithmeticError("no value here")
        return real(L, T, J)

    monkeypatch.setattr(kaufman, "finite_lattice", failing)
    write_results(s, res, 0.0, plots=False, out=sys.stdout)
    with open(os.path.join(s.output, "results.csv"), newline="") as fh:
        rows = {float(r["T"]): r for r in csv.DictReader(fh)}
    assert rows[2.0]["energy_exact"] == "" and rows[2.0]["energy_dev_sigma"] == ""
    assert rows[2.0]["energy_mean"] != ""
    assert float(rows[0.001]["energy_exact"]) == -2.0
    check_manifest(s.output, 5)
    with open(os.path.join(s.output, "results.json")) as fh:
        doc = json.load(fh)
    point = [p for p in doc["results"] if p["T"] == 2.0][0]
    assert point["exact"]["energy"] is None
    assert doc["exact_missing"][0]["T"] == 2.0 and "no value here" in doc["exact_missing"][0]["reason"]
    assert "exact reference not available" in capsys.readouterr().out
