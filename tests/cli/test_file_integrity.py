"""What quenlat reads back from an output directory, and who may write there,
in real processes: timeseries.h5 checked against the manifest and its contents
checked before `quenlat report` uses them; checkpoint headers and intervals
within range; one sweep or report per directory at a time; temporary
checkpoint and result files of a killed writer cleared."""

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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import fuzz_checkpoints  # noqa: E402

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
# report: the manifest's sha256 first
# ---------------------------------------------------------------------------

@needs_engine
@pytest.mark.parametrize("trial", range(5))
def test_report_refuses_a_timeseries_with_flipped_bits(finished, tmp_path, trial):
    out = copy_of(finished, tmp_path)
    data = bytearray((out / "timeseries.h5").read_bytes())
    rng = np.random.default_rng(trial)
    for bit in rng.choice(8 * len(data), size=3, replace=False):
        data[bit // 8] ^= 1 << (bit % 8)
    (out / "timeseries.h5").write_bytes(bytes(data))
    before = (out / "results.json").read_bytes()
    one_error(quenlat(["report", str(out)], tmp_path), "timeseries.h5", "sha256")
    assert (out / "results.json").read_bytes() == before


@needs_engine
def test_report_without_a_manifest_entry_needs_no_verify(finished, tmp_path):
    out = copy_of(finished, tmp_path)
    manifest = json.loads((out / "manifest.json").read_text())
    del manifest["files"]["timeseries.h5"]
    (out / "manifest.json").write_text(json.dumps(manifest))
    one_error(quenlat(["report", str(out)], tmp_path), "does not list timeseries.h5", "--no-verify")
    (out / "manifest.json").unlink()
    one_error(quenlat(["report", str(out)], tmp_path), "manifest.json not found", "--no-verify")
    (out / "results.json").unlink()
    done = quenlat(["report", "--no-verify", str(out)], tmp_path)
    assert done.returncode == 0, done.stderr
    assert json.loads((out / "results.json").read_text())["results"] == \
        json.loads((finished / "results.json").read_text())["results"]


def test_report_help_tells_of_no_verify(tmp_path):
    done = quenlat(["report", "--help"], tmp_path)
    assert done.returncode == 0 and "--no-verify" in done.stdout and "sha256" in done.stdout


# ---------------------------------------------------------------------------
# report: every value checked before it is used (--no-verify skips only the sha256)
# ---------------------------------------------------------------------------

def _settings(**changes):
    def edit(f):
        values = json.loads(f.attrs["settings"])
        values.update(changes)
        f.attrs["settings"] = json.dumps(values)
    return edit


def _attribute(where, name, value):
    def edit(f):
        f[where].attrs[name] = value
    return edit


def _dataset(name, **kw):
    """The dataset replaced by another, its units and description kept: refused for its data."""
    def edit(f):
        attrs = dict(f[RUN][name].attrs)
        del f[RUN][name]
        f[RUN].create_dataset(name, **kw).attrs.update(attrs)
    return edit


def _rename(old, new):
    def edit(f):
        f[RUN].move(old, new)
    return edit


def _dataset_attribute(name, attribute, value):
    def edit(f):
        if value is None:
            del f[RUN][name].attrs[attribute]
        else:
            f[RUN][name].attrs[attribute] = value
    return edit


EDITS = {
    "no sizes": (_settings(sizes=[]), "'sizes'"),
    "unknown algorithm": (_settings(algorithm="bogus"), "'algorithm'"),
    "steps not a count": (_settings(steps=1e300), "'steps'"),
    "negative replicas": (_settings(replicas=-2), "--replicas"),
    "run is a list": (_attribute("/", "run", "[1, 2]"), "attribute 'run'"),
    "run without times": (_attribute("/", "run", "{}"), "attribute 'run'"),
    "bin size 0": (_attribute(RUN, "bin_size", 0), "bin_size"),
    "bin size -5": (_attribute(RUN, "bin_size", -5), "bin_size"),
    "bin size not a power of two": (_attribute(RUN, "bin_size", 3), "bin_size"),
    "bin size a text": (_attribute(RUN, "bin_size", "4"), "bin_size"),
    # auto never chooses Swendsen-Wang
    "other algorithm": (_attribute(RUN, "algorithm", "swendsen-wang"), "algorithm"),
    "scalar bins": (_dataset("bin_energy_total", data=3.0), f"{RUN}/bin_energy_total"),
    "10^9 bins declared": (_dataset("bin_m2", shape=(10 ** 9,), dtype="f8"), f"{RUN}/bin_m2"),
    "huge energy": (_dataset("bin_energy_total", data=np.full(200, 1e300)), f"{RUN}/bin_energy_total"),
    "m^2 above 1": (_dataset("bin_m2", data=np.full(200, 1.5)), f"{RUN}/bin_m2"),
    "|m| negative": (_dataset("bin_abs_m", data=np.full(200, -0.5)), f"{RUN}/bin_abs_m"),
    "infinite energy": (_dataset("bin_energy2_total", data=np.full(200, np.inf)),
                        f"{RUN}/bin_energy2_total"),
    "integer |m|": (_dataset("bin_abs_m", data=np.ones(200, dtype=np.int64)), f"{RUN}/bin_abs_m"),
    "correlation rows": (_dataset("correlation_function", data=np.zeros(7)),
                         f"{RUN}/correlation_function"),
    "foreign dataset": (lambda f: f[RUN].create_dataset("extra", data=np.zeros(3)),
                        f"{RUN}/extra"),
    "energy under the earlier name": (_rename("bin_energy_total", "bin_energy"),
                                      f"{RUN}/bin_energy: is not a dataset of a run in layout 2"),
    "no units": (_dataset_attribute("bin_m2", "units", None), "'units' is missing"),
    "description a number": (_dataset_attribute("bin_m2", "description", 3), "'description'"),
    "unit list": (_dataset_attribute("bin_m2", "units", np.array([b"1", b"2"])), "'units' has shape"),
    # variable-length text points into the heap, where a damaged file can claim any size
    "units of variable length": (_dataset_attribute("bin_m2", "units", "1"),
                                 "'units' is not text of at most"),
    "setting text of variable length": (_attribute("/settings", "algorithm", "metropolis"),
                                        "'algorithm' is not text of at most"),
    "extra dataset attribute": (_dataset_attribute("bin_m2", "scale", "per site"),
                                "attribute 'scale' besides"),
    "layout version 3": (_attribute("/", "layout_version", 3), "layout version 3"),
    "no conventions": (lambda f: f.attrs.__delitem__("conventions"), "'conventions' is missing"),
    "no settings group": (lambda f: f.__delitem__("settings"), "/settings: is missing"),
    "settings group disagrees": (_attribute("/settings", "temps", np.array([2.0, 2.6])),
                                 "'temps' differs from the JSON"),
    "setting as text": (_attribute("/settings", "steps", "200"), "'steps'"),
    "settings group extra": (_attribute("/settings", "colour", "red"), "'colour' is not one of"),
    "settings group holds a run": (lambda f: f.copy(RUN, "/settings/replica_0"),
                                   "/settings: holds more than attributes"),
}


@needs_engine
@pytest.mark.parametrize("case", sorted(EDITS))
def test_report_refuses_contents_out_of_shape_or_range(finished, tmp_path, case):
    edit, fragment = EDITS[case]
    out = copy_of(finished, tmp_path)
    with h5py.File(out / "timeseries.h5", "r+") as f:
        edit(f)
    before = (out / "results.json").read_bytes()
    started = time.monotonic()
    line = one_error(quenlat(["report", "--no-verify", str(out)], tmp_path), fragment)
    assert "timeseries.h5" in line
    assert time.monotonic() - started < 60  # refused from the shapes, nothing huge read
    assert (out / "results.json").read_bytes() == before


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
    from quenlat.sweep.planned import planned_sweep

    parser = build_parser()
    for minutes, seconds in (("0.016666666666666666", 1.0), ("10080", 604800.0)):
        _, options = planned_sweep(parser.parse_args(["sweep", "--checkpoint-every", minutes]))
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
    _engine.run_sweep(tasks, "none", checkpoint_path=directory + "/checkpoint.qck",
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


def _rewritten_checkpoint(tmp_path, edit):
    """A checkpoint of a real sweep with edit(header, states) -> (header, states)
    applied and its checksum made right, as a file made up on purpose has."""
    made = subprocess.run([sys.executable, "-c", WRITE_CHECKPOINT, str(tmp_path), "1.0", "{}"],
                          env=subprocess_env(), capture_output=True, text=True, timeout=TIMEOUT)
    assert made.returncode == 0, made.stderr
    path = tmp_path / "checkpoint.qck"
    head, states = fuzz_checkpoints.parse(path.read_bytes())
    path.write_bytes(fuzz_checkpoints.build(*edit(head, states)))


@needs_engine
def test_a_checkpoint_header_nested_too_deep_is_refused(tmp_path):
    _rewritten_checkpoint(tmp_path, lambda head, states: (b"[" * 100000 + b"]" * 100000, states))
    done = quenlat(["sweep", "--resume", str(tmp_path)], tmp_path)
    one_error(done, "checkpoint", "unreadable header", status=2)


@pytest.fixture(scope="module")
def auto_sweep(tmp_path_factory):
    """A finished sweep of --algorithm auto whose every run is a Wolff run, which
    ignores --equil-sweeps: neither setting leaves a trace in its states."""
    base = tmp_path_factory.mktemp("auto")
    done = quenlat(["sweep", "--L", "4", "--temps", "2.0,2.5", "--steps", "200", "--equil-sweeps", "10",
                    "--algorithm", "auto", "--replicas", "1", "--no-plots", "--quiet", "--output", "out"], base)
    assert done.returncode == 0, done.stderr
    head = json.loads(fuzz_checkpoints.parse((base / "out" / "checkpoint.qck").read_bytes())[0])
    assert {chosen for _, _, chosen in head["ran"]["chosen"]} == {"wolff-philox"}
    return base / "out"


def _set(*path_and_value):
    *path, value = path_and_value

    def edit(head):
        where = head
        for key in path[:-1]:
            where = where[key]
        where[path[-1]] = value
    return edit


EQUIL = "equil_sweeps 11 in its settings but 10"
AUTO = "'wolff-philox' in its settings but 'auto'"
ANOTHER_RUN = "belongs to another run"


@needs_engine
@pytest.mark.parametrize("command, edit, status, fragments", [
    pytest.param("sweep", _set("settings", "equil_sweeps", 11), 2, (EQUIL,), id="equil_sweeps"),
    pytest.param("report", _set("settings", "equil_sweeps", 11), 1, (EQUIL,), id="equil_sweeps-report"),
    pytest.param("sweep", _set("settings", "algorithm", "wolff-philox"), 2, (AUTO,), id="algorithm"),
    pytest.param("report", _set("settings", "algorithm", "wolff-philox"), 1, (AUTO,), id="algorithm-report"),
    pytest.param("sweep", _set("ran", "algorithm", "wolff-philox"), 2,
                 ("'auto' in its settings but 'wolff-philox'",), id="record-algorithm"),
    pytest.param("sweep", _set("ran", "chosen", 0, 2, "metropolis"), 2,
                 ("wolff-philox run", "record of the sweep gives metropolis"), id="record-chosen"),
    pytest.param("sweep", _set("ran", "chosen", "all"), 2, ("unreadable record", "'chosen' is not a list"),
                 id="record-malformed"),
    pytest.param("sweep", _set("settings", "seed", 4), 1, (ANOTHER_RUN,), id="seed"),
    pytest.param("sweep", _set("settings", "steps", 201), 1, (ANOTHER_RUN,), id="steps"),
    pytest.param("sweep", _set("settings", "measure_every", 2), 1, (ANOTHER_RUN,), id="measure_every"),
])
def test_a_checkpoint_header_edited_with_its_checksum_made_right_is_refused(
        auto_sweep, tmp_path, command, edit, status, fragments):
    out = copy_of(auto_sweep, tmp_path)
    if command == "report":  # the checkpoint alone: its partial results
        for name in os.listdir(out):
            if name not in ("checkpoint.qck", ".quenlat.lock"):
                os.remove(out / name)
    path = out / "checkpoint.qck"
    head, states = fuzz_checkpoints.parse(path.read_bytes())
    doc = json.loads(head)
    edit(doc)
    path.write_bytes(fuzz_checkpoints.build(json.dumps(doc, sort_keys=True).encode(), states))
    words = ["sweep", "--resume", str(out), "--quiet"] if command == "sweep" else ["report", str(out)]
    done = quenlat(words, tmp_path)
    one_error(done, *fragments, status=status)


def _damaged_state(head, states):
    started = [i for i, s in enumerate(states) if s]
    state = bytearray(states[started[0]])
    state[len(state) // 2] ^= 0x10
    states[started[0]] = bytes(state)
    return head, states


@needs_engine
def test_a_checkpoint_with_a_state_that_does_not_load_is_refused_before_the_sweep(tmp_path):
    _rewritten_checkpoint(tmp_path, _damaged_state)
    done = quenlat(["sweep", "--resume", str(tmp_path)], tmp_path)
    one_error(done, "checkpoint", "cannot be resumed", "checksum mismatch", status=2)


@needs_engine
def test_a_checkpoint_of_another_format_is_named_in_text_whatever_its_bytes(tmp_path):
    (tmp_path / "checkpoint.qck").write_bytes(b"QUENLAT-CHECKPOINT \xff\xfe 3\n" + bytes(64))
    done = quenlat(["sweep", "--resume", str(tmp_path)], tmp_path)
    one_error(done, "another version of quenlat", "file format \\xff\\xfe 3", status=2)


@needs_engine
def test_report_removes_partial_result_files_of_a_killed_writer(finished, tmp_path):
    out = copy_of(finished, tmp_path)
    (out / ".results.json.a1b2.partial").write_text('{"half": ')
    done = quenlat(["report", str(out), "--no-plots"], tmp_path)
    assert done.returncode == 0, done.stderr
    warnings = [line for line in done.stderr.splitlines() if line.startswith("quenlat: warning:")]
    assert len(warnings) == 1 and "removed 1 stale temporary file (.results.json.a1b2.partial)" in warnings[0]
    assert not (out / ".results.json.a1b2.partial").exists()


# ---------------------------------------------------------------------------
# one sweep per directory
# ---------------------------------------------------------------------------

def wait_for_lock(directory, proc, seconds=60):
    """The holder's note in the lock file, once the running sweep has written it."""
    lock = directory / ".quenlat.lock"
    deadline = time.monotonic() + seconds
    while True:
        if lock.exists() and lock.read_text().strip():
            return lock.read_text()
        assert proc.poll() is None, "the sweep ended early"
        assert time.monotonic() < deadline, "the sweep never took the lock"
        time.sleep(0.05)


def descendants(pid):
    """Every process below pid (mpirun's daemons and ranks are not in its process group)."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as fh:
                    ppid = int(fh.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def kill_tree(proc):
    """SIGKILL to proc and everything below it: nothing can clean up."""
    below = descendants(proc.pid)
    for pid in [proc.pid] + below:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    proc.wait(timeout=30)
    deadline = time.monotonic() + 30
    while any(os.path.exists(f"/proc/{pid}") and not _zombie(pid) for pid in below):
        assert time.monotonic() < deadline, "killed processes still there"
        time.sleep(0.05)


def _zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as fh:
            return fh.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


@needs_engine
@pytest.mark.parametrize("mpi", [False, pytest.param(True, marks=needs_mpirun)])
def test_a_second_run_in_a_busy_directory_is_refused_until_the_first_is_killed(
        finished, tmp_path, mpi):
    out = copy_of(finished, tmp_path, "busy")
    first = start(["sweep"] + LONG + ["--output", str(out), "--force"], tmp_path, tmp_path / "first.err",
                  mpi=mpi)
    try:
        note = wait_for_lock(out, first)
        host = socket.gethostname()
        assert host in note
        holder = note.split()[1]
        if not mpi:
            assert holder == str(first.pid)
        second = quenlat(["sweep"] + SMALL + ["--output", str(out), "--force"], tmp_path, mpi=mpi)
        one_error(second, "in use", f"pid {holder}", host)
        report = quenlat(["report", str(out)], tmp_path)
        one_error(report, "in use", f"pid {holder}", host)
        assert first.poll() is None, "the first sweep did not keep running"
        assert json.loads((out / "results.json").read_text()) == \
            json.loads((finished / "results.json").read_text())
    finally:
        kill_tree(first)
    # the kernel dropped the killed holder's lock
    again = quenlat(["sweep"] + SMALL + ["--output", str(out), "--seed", "99", "--force"], tmp_path, mpi=mpi)
    assert again.returncode == 0, again.stderr
    assert json.loads((out / "results.json").read_text())["settings"]["seed"] == 99


@needs_engine
def test_two_sweeps_started_together_one_is_refused(tmp_path):
    runs = [start(["sweep"] + LONG + ["--output", "both", "--seed", str(s)], tmp_path,
                  tmp_path / f"{s}.err") for s in (1, 2)]
    try:
        deadline = time.monotonic() + 60
        while all(p.poll() is None for p in runs):
            assert time.monotonic() < deadline, "neither sweep was refused"
            time.sleep(0.05)
        refused = next(p for p in runs if p.poll() is not None)
        running = next(p for p in runs if p is not refused)
        assert refused.returncode == 1
        lines = (tmp_path / f"{runs.index(refused) + 1}.err").read_text().splitlines()
        assert len(lines) == 1 and lines[0].startswith("quenlat: error: ")
        assert f"pid {running.pid}" in lines[0]
        time.sleep(0.5)
        assert running.poll() is None, "the sweep holding the lock stopped"
    finally:
        for p in runs:
            kill_tree(p)


# ---------------------------------------------------------------------------
# temporary files of a killed writer (checkpoint and result files)
# ---------------------------------------------------------------------------

@needs_engine
@pytest.mark.parametrize("mpi", [False, pytest.param(True, marks=needs_mpirun)])
def test_stale_temporaries_of_a_killed_writer_are_removed_with_one_warning(tmp_path, mpi):
    out = tmp_path / "out"
    out.mkdir()
    (out / "checkpoint.qck.tmp.4242").write_bytes(b"half a checkpoint")
    (out / "checkpoint.qck.tmp.77").write_bytes(b"")
    elsewhere = tmp_path / "precious"
    elsewhere.write_text("keep me")
    (out / "checkpoint.qck.tmp.link").symlink_to(elsewhere)
    (out / "checkpoint.qck.tmpx").write_text("not a temporary of the writer")
    os.mkdir(out / "checkpoint.qck.tmp.dir")
    # result files of a killed writer, and hidden files that are none
    (out / ".timeseries.h5.k2j4x9.partial").write_bytes(b"\x89HDF half")
    (out / ".manifest.json.q81.partial").write_text("{")
    (out / ".notes.partial").write_text("someone else's")
    (out / ".results.csv.x").write_text("not a temporary of the writer")
    # (no states kept: the run below replaces this one and would say it removed them)
    done = quenlat(["sweep"] + SMALL + ["--output", str(out), "--no-states"], tmp_path, mpi=mpi)
    assert done.returncode == 0, done.stderr
    warnings = [line for line in done.stderr.splitlines() if line.startswith("quenlat: warning:")]
    assert len(warnings) == 1, done.stderr
    assert "removed 4 stale" in warnings[0] and "checkpoint.qck.tmp.4242" in warnings[0]
    assert not (out / "checkpoint.qck.tmp.4242").exists()
    assert not (out / "checkpoint.qck.tmp.77").exists()
    assert not (out / ".timeseries.h5.k2j4x9.partial").exists()
    assert not (out / ".manifest.json.q81.partial").exists()
    assert (out / ".notes.partial").exists() and (out / ".results.csv.x").exists()
    assert (out / "checkpoint.qck.tmp.link").is_symlink() and elsewhere.read_text() == "keep me"
    assert (out / "checkpoint.qck.tmpx").exists() and (out / "checkpoint.qck.tmp.dir").is_dir()
    # nothing left: nothing said
    again = quenlat(["sweep"] + SMALL + ["--output", str(out), "--force"], tmp_path, mpi=mpi)
    assert again.returncode == 0 and "warning" not in again.stderr, again.stderr
