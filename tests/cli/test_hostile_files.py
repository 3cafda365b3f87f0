"""Files that are not what their names say, in each place quenlat reads one:
a symlink to /dev/zero, a FIFO, a directory, a 50 GB sparse file.  Each
command runs in its own process under a real address-space limit (ulimit
-v) and a timeout, so that a hang or a runaway read fails the test; each
must end at once with one line naming the file, a non-zero status and no
traceback."""

import os
import resource
import shutil
import subprocess
import sys
import textwrap

import pytest

from pkg_support import needs_engine, subprocess_env

pytestmark = needs_engine

TIMEOUT = 60
ADDRESS_SPACE = 3 * 2 ** 30
"""ulimit -v of every command: ample for quenlat, far below the sparse file."""
SPARSE = 50 * 2 ** 30
SMALL = ["--L", "4", "--temps", "2.0,2.5", "--steps", "200", "--equil-sweeps", "10", "--replicas", "1",
         "--no-plots", "--quiet"]
LOAD = textwrap.dedent("""
    import sys
    import quenlat
    try:
        quenlat.load(sys.argv[1])
    except (quenlat.StoreError, OSError) as exc:
        print(f"quenlat: error: {exc}", file=sys.stderr)
        sys.exit(1)
""")
RUN_LOAD = textwrap.dedent("""
    import sys
    import quenlat
    try:
        quenlat.Run.load(sys.argv[1])
    except OSError as exc:
        print(f"quenlat: error: {exc}", file=sys.stderr)
        sys.exit(1)
""")


def _limited():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))


def run_limited(args, cwd):
    env = dict(subprocess_env(), OMP_NUM_THREADS="1")
    return subprocess.run([sys.executable] + list(args), cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=TIMEOUT, preexec_fn=_limited)


def plant(path, kind):
    """Put a file of kind where path is."""
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)
    if kind == "zero":
        os.symlink("/dev/zero", path)
    elif kind == "fifo":
        os.mkfifo(path)
    elif kind == "directory":
        os.mkdir(path)
    else:
        with open(path, "wb") as fh:
            fh.truncate(SPARSE)


@pytest.fixture(scope="module")
def finished(tmp_path_factory):
    base = tmp_path_factory.mktemp("finished")
    done = subprocess.run([sys.executable, "-m", "quenlat", "sweep"] + SMALL + ["--output", "out"], cwd=base,
                          env=subprocess_env(), capture_output=True, text=True, timeout=TIMEOUT)
    assert done.returncode == 0, done.stderr
    return base / "out"


KINDS = ["zero", "fifo", "directory", "sparse"]
# (the file, what reads it, the kinds): every kind at its first reader, a FIFO
# (which hung) at every other one
CASES = ([("checkpoint.qck", "status", k) for k in KINDS]
         + [("checkpoint.qck", c, "fifo") for c in ("resume", "report")]
         + [("checkpoint.qck", "resume", "sparse")]
         + [(".quenlat.lock", "status", k) for k in ("zero", "fifo", "directory")]
         + [(".quenlat.lock", c, "fifo") for c in ("resume", "report")]
         + [("manifest.json", "status", k) for k in KINDS]
         + [("manifest.json", c, k) for c in ("report", "load") for k in ("fifo", "sparse")]
         + [("timeseries.h5", "report", k) for k in KINDS]
         + [("timeseries.h5", "load", k) for k in ("fifo", "zero")]
         + [("job.toml", "config", k) for k in KINDS]
         + [("run.state", "Run.load", k) for k in KINDS])


def command(reader, out):
    return {"status": ["-m", "quenlat", "status", str(out)],
            "resume": ["-m", "quenlat", "sweep", "--resume", str(out), "--quiet"],
            "report": ["-m", "quenlat", "report", str(out), "--no-plots"],
            "load": ["-c", LOAD, str(out)],
            "config": ["-m", "quenlat", "sweep", "--config", str(out / "job.toml"), "--quiet"],
            "Run.load": ["-c", RUN_LOAD, str(out / "run.state")]}[reader]


@pytest.mark.parametrize("name, reader, kind", CASES)
def test_a_file_that_is_not_a_regular_file_of_its_size_is_one_error(finished, tmp_path, name, reader, kind):
    out = tmp_path / "out"
    shutil.copytree(finished, out)
    if name == "checkpoint.qck" and reader == "report":  # report reads the checkpoint of a sweep under way
        for result in ("timeseries.h5", "manifest.json"):
            os.remove(out / result)
    plant(out / name, kind)
    done = run_limited(command(reader, out), tmp_path)
    assert done.returncode != 0, done.stdout + done.stderr
    assert "Traceback" not in done.stderr, done.stderr
    lines = done.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("quenlat: error: ") and name in lines[0], lines
    said = {"zero": ("is a character device", "is a symbolic link"),  # the lock's own: no link followed
            "fifo": ("is a FIFO",), "directory": ("is a directory",), "sparse": ("is 50.0",)}[kind]
    if (name, kind) == ("timeseries.h5", "sparse"):  # caught by its size in the manifest, before it is hashed
        said = ("does not match",)
    assert any(s in lines[0] for s in said), lines[0]


def test_an_unreadable_snapshot_is_left_out_of_the_figure(tmp_path):
    """Snapshots are drawn when they can be: one that is not a regular file is skipped, not waited on."""
    done = run_limited(["-m", "quenlat", "sweep"] + SMALL + ["--snapshots", "--output", "out"], tmp_path)
    assert done.returncode == 0, done.stderr
    snapshots = sorted((tmp_path / "out" / "snapshots").rglob("*.npy"))
    assert snapshots
    plant(snapshots[0], "fifo")
    again = run_limited(["-m", "quenlat", "report", str(tmp_path / "out"), "--plots"], tmp_path)
    assert again.returncode == 0 and "Traceback" not in again.stderr, again.stderr
    assert (tmp_path / "out" / "snapshots.png").stat().st_size > 0
