"""A sweep cut short and resumed from its checkpoint, in real processes:
killed outright (SIGKILL, as a node failure) or stopped by SIGTERM (as a
batch job's time limit), then resumed on another number of ranks. Its
results must be those of an uninterrupted sweep, bit for bit."""

import json
import os
import shlex
import signal
import sys
import time

import pytest

from mpi_harness import _descendants, child_env, launch, mpirun_prefix

SWEEP = ["-m", "quenlat", "sweep", "--L", "8", "16", "--temps", "2.0:2.6:4", "--steps", "240000",
         "--equil-sweeps", "100", "--replicas", "2", "--no-plots"]
CHECKPOINT = "checkpoint.qck"
# Keys of results.json that depend on the sweep's numbers, not on how it ran.
SAME = ("settings", "seeds", "results", "checks", "exact_missing")


def argv_for(ranks, *words):
    argv = [sys.executable] + list(words)
    if ranks is None:
        return argv
    return mpirun_prefix() + ["-n", str(ranks), "-x", "OMP_NUM_THREADS", "-x", "PYTHONPATH"] + argv


def numbers(directory):
    with open(os.path.join(directory, "results.json")) as f:
        data = json.load(f)
    data["settings"].pop("output", None)
    return {key: data[key] for key in SAME}


def wait_for(path, proc, seconds=40):
    deadline = time.monotonic() + seconds
    while not os.path.exists(path):
        assert proc.poll() is None, "the sweep ended before its first checkpoint"
        assert time.monotonic() < deadline, "no checkpoint within %d s" % seconds
        time.sleep(0.05)


def progress(directory):
    """(units done, units in all) of every task the checkpoint holds a state of."""
    from quenlat._engine import Run
    from quenlat.sweep.checkpoint import read_checkpoint

    runs = [Run.from_bytes(s) for s in read_checkpoint(str(directory)).states if s is not None]
    return [(r.units_done, r.units_total) for r in runs]


def kill_outright(proc):
    """SIGKILL to mpirun and every process below it: nothing can clean up."""
    for pid in list(_descendants(proc.pid)) + [proc.pid]:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


@pytest.fixture(scope="module")
def reference(module_workdir):
    done = launch(argv_for(None, *SWEEP, "--output", "straight"), child_env(1), module_workdir)
    assert done.returncode == 0, done.describe()
    return numbers(module_workdir / "straight")


def test_killed_on_two_ranks_resumed_on_one(tmp_path, reference):
    def kill_after_a_checkpoint(proc):
        # the first checkpoint comes a second into a sweep of several: mid-sweep
        wait_for(tmp_path / "cut" / CHECKPOINT, proc)
        kill_outright(proc)

    # one second, the shortest interval the command takes
    cut = launch(argv_for(2, *SWEEP, "--output", "cut", "--checkpoint-every", "0.017"),
                 child_env(1), tmp_path, timeout=60, while_running=kill_after_a_checkpoint)
    assert cut.returncode != 0, cut.describe()
    assert not (tmp_path / "cut" / "results.json").exists(), "killed after the end: " + cut.describe()

    resumed = launch(argv_for(1, "-m", "quenlat", "sweep", "--resume", "cut"), child_env(2), tmp_path)
    assert resumed.returncode == 0, resumed.describe()
    assert numbers(tmp_path / "cut") == reference


def wait_for_the_bar(proc):
    """Return once the sweep's first progress line shows: the signal handler is
    in place and the sweep has begun."""
    seen = b""
    while b" progress " not in seen:
        chunk = os.read(proc.stdout.fileno(), 4096)
        assert chunk, "the sweep ended before its progress showed"
        seen += chunk


def test_sigterm_writes_a_last_checkpoint_resumed_on_two_ranks(tmp_path, reference):
    def terminate_midway(proc):
        # alone on one thread the sweep runs for seconds, so 0.3 s in is far from its end
        wait_for_the_bar(proc)
        time.sleep(0.3)
        os.kill(proc.pid, signal.SIGTERM)

    # The interval is too long for a periodic checkpoint: the file must come from SIGTERM.
    cut = launch(argv_for(None, *SWEEP, "--output", "cut", "--checkpoint-every", "60"),
                 child_env(1), tmp_path, timeout=60, while_running=terminate_midway)
    assert cut.returncode == 130, cut.describe()
    stderr = cut.stderr.decode(errors="replace")
    assert "Traceback" not in stderr and "interrupted" in stderr, cut.describe()
    assert (tmp_path / "cut" / CHECKPOINT).exists(), cut.describe()
    assert not (tmp_path / "cut" / "results.json").exists(), cut.describe()
    assert any(0 < units < total for units, total in progress(tmp_path / "cut")), \
        "no run was caught midway"
    # The last lines say where the states are and the command that goes on.
    advice = [line for line in stderr.splitlines() if "go on with: " in line]
    assert len(advice) == 1 and os.path.join("cut", CHECKPOINT) in advice[0], cut.describe()
    command = shlex.split(advice[0].split("go on with: ", 1)[1])
    assert command[:3] == ["quenlat", "sweep", "--resume"], advice

    resumed = launch(argv_for(2, "-m", *command), child_env(1), tmp_path)  # python -m quenlat ...
    assert resumed.returncode == 0, resumed.describe()
    banner = resumed.stdout.decode().splitlines()[2]
    assert banner.endswith("resumed from " + str(tmp_path / "cut" / CHECKPOINT)), banner
    assert numbers(tmp_path / "cut") == reference


def test_resume_refuses_settings_and_missing_checkpoints(tmp_path):
    for words, expected in (([ "--resume", "nowhere"], "cannot read the checkpoint"),
                            (["--resume", "nowhere", "--seed", "5"], "drop --seed")):
        done = launch(argv_for(None, "-m", "quenlat", "sweep", *words), child_env(1), tmp_path)
        lines = done.stderr.decode(errors="replace").splitlines()
        assert done.returncode == 2, done.describe()
        assert len(lines) == 1 and lines[0].startswith("quenlat: error: ") and expected in lines[0], \
            done.describe()


def test_sigterm_to_mpirun_writes_a_last_checkpoint(tmp_path):
    # A batch system that ends a job may signal mpirun alone. Open MPI 4's
    # mpirun then waits odls_base_sigkill_timeout seconds, sends SIGTERM to
    # every rank, and SIGKILL as long again later: the ranks have that long
    # to agree and write the last checkpoint. The sweep is long enough (tens
    # of seconds on one rank) that the SIGTERM lands mid-sweep.
    def terminate_midway(proc):
        wait_for_the_bar(proc)
        os.kill(proc.pid, signal.SIGTERM)

    long_sweep = [w if w != "240000" else "1000000" for w in SWEEP]
    argv = (mpirun_prefix() + ["--mca", "odls_base_sigkill_timeout", "3", "-n", "2",
                               "-x", "OMP_NUM_THREADS", "-x", "PYTHONPATH", sys.executable]
            + long_sweep + ["--output", "cut", "--checkpoint-every", "60"])
    cut = launch(argv, child_env(1), tmp_path, timeout=60, while_running=terminate_midway)
    assert cut.returncode != 0, cut.describe()
    assert (tmp_path / "cut" / CHECKPOINT).exists(), cut.describe()
    assert not (tmp_path / "cut" / "results.json").exists(), cut.describe()
    assert any(0 < units < total for units, total in progress(tmp_path / "cut")), \
        "no run was caught midway"


def test_signals_repeated_while_the_sweep_ends_give_one_line(tmp_path):
    """Launchers signal more than once (mpirun forwards SIGTERM, then sends its own):
    the later ones arrive while the first is handled and must not end it with a traceback."""
    def terminate_thrice(proc):
        wait_for_the_bar(proc)
        time.sleep(0.3)
        for _ in range(3):
            os.kill(proc.pid, signal.SIGTERM)
            time.sleep(0.05)

    cut = launch(argv_for(None, *SWEEP, "--output", "cut", "--checkpoint-every", "60"),
                 child_env(1), tmp_path, timeout=60, while_running=terminate_thrice)
    assert cut.returncode == 130, cut.describe()
    stderr = cut.stderr.decode(errors="replace")
    assert "Traceback" not in stderr, cut.describe()
    assert [line for line in stderr.splitlines() if "interrupted" in line], cut.describe()
    assert (tmp_path / "cut" / CHECKPOINT).exists(), cut.describe()


def test_a_moved_output_gets_the_snapshots_of_its_resumed_sweep(tmp_path):
    from quenlat.sweep.plan import snapshot_dir

    def terminate_midway(proc):
        wait_for_the_bar(proc)
        time.sleep(0.3)
        os.kill(proc.pid, signal.SIGTERM)

    words = SWEEP + ["--snapshots", "--snapshot-interval", "20000"]
    cut = launch(argv_for(None, *words, "--output", "first", "--checkpoint-every", "60"), child_env(1), tmp_path,
                 timeout=60, while_running=terminate_midway)
    assert cut.returncode == 130, cut.describe()
    assert any(0 < units < total for units, total in progress(tmp_path / "first")), "no run was caught midway"
    os.rename(tmp_path / "first", tmp_path / "moved")

    resumed = launch(argv_for(None, "-m", "quenlat", "sweep", "--resume", "moved"), child_env(1), tmp_path)
    assert resumed.returncode == 0, resumed.describe()
    assert not (tmp_path / "first").exists(), "snapshots were written where the sweep first ran"
    # Every snapshot of every task, in the directory the sweep now lives in.
    with open(tmp_path / "moved" / "results.json") as f:
        settings = json.load(f)["settings"]
    steps = int(words[words.index("--steps") + 1])
    expected = set()
    for L in settings["sizes"]:
        for T in settings["temps"]:
            for replica in range(settings["replicas"]):
                folder = snapshot_dir(str(tmp_path / "moved"), replica, L, T)
                expected |= {os.path.join(folder, "step_%d.npy" % i) for i in range(0, steps, 20000)}
    found = {os.path.join(d, name) for d, _, names in os.walk(tmp_path / "moved" / "snapshots") for name in names
             if name.endswith(".npy")}
    assert found == expected
