"""Launching sweep_worker.py as an MPI job and reading back what each rank saw.

Every launch runs in its own session with a hard deadline: a job that hangs
is killed as a whole process group and fails the test that started it.
"""

import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time
import tty
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Dict, List, Optional, Sequence

HERE = Path(__file__).resolve().parent
WORKER = HERE / "sweep_worker.py"

# Deadline of one launch. The jobs of this directory take about a second;
# the margin covers a loaded CI machine, not a hang.
LAUNCH_TIMEOUT = float(os.environ.get("QUENLAT_MPI_TEST_TIMEOUT", "90"))

MPIRUN = shutil.which("mpirun") or shutil.which("mpiexec")

BAR_WIDTH = 50
BAR_TEXT = "Running simulations..."
BOLD_YELLOW = "\x1b[1m\x1b[33m"
RESET = "\x1b[0m"


def module_dir() -> str:
    import _quenlat

    return os.path.dirname(os.path.abspath(_quenlat.__file__))


def child_env(threads: int = 1, extra: Optional[Dict[str, str]] = None) -> Dict[str, str]:
    """The environment of a launched job: the parent's, with the directory of
    the _quenlat that this test process imports put first on PYTHONPATH."""
    env = dict(os.environ)
    paths = [module_dir()] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p]
    env["PYTHONPATH"] = os.pathsep.join(paths)
    env["OMP_NUM_THREADS"] = str(threads)
    env["OMPI_ALLOW_RUN_AS_ROOT"] = "1"
    env["OMPI_ALLOW_RUN_AS_ROOT_CONFIRM"] = "1"
    # A job started from inside another job would try to join it.
    for name in list(env):
        if name.startswith(("OMPI_COMM_WORLD", "PMIX_", "PMI_")):
            del env[name]
    if extra:
        env.update(extra)
    return env


def mpirun_prefix(mpirun_args: Sequence[str] = ()) -> List[str]:
    return [MPIRUN, "--oversubscribe", "--bind-to", "none", *mpirun_args]


def worker_argv(job_file: Path) -> List[str]:
    return [sys.executable, str(WORKER), str(job_file)]


@dataclass
class Launch:
    argv: List[str]
    returncode: int
    stdout: bytes
    stderr: bytes

    def describe(self) -> str:
        return "command: %s\nexit status: %s\nstdout: %r\nstderr:\n%s" % (
            " ".join(self.argv),
            self.returncode,
            self.stdout[-2000:],
            self.stderr.decode(errors="replace")[-4000:],
        )


class LaunchTimeout(AssertionError):
    pass


def _process_table() -> Dict[int, tuple]:
    """pid -> (parent pid, start time) of every process, read from /proc."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        table[int(entry)] = (int(fields[1]), fields[19])
    return table


def _descendants(pid: int) -> Dict[int, str]:
    """pid -> start time of every process below pid."""
    table = _process_table()
    children: Dict[int, List[int]] = {}
    for child, (parent, _) in table.items():
        children.setdefault(parent, []).append(child)
    found, todo = {}, [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found[child] = table[child][1]
            todo.append(child)
    return found


def _kill_group(proc: subprocess.Popen) -> None:
    """Ends a launch that ran out of time. mpirun puts the ranks in process
    groups of their own, so it is asked first to take the job down; whatever
    it started and is still there afterwards is killed by process id (the
    start time guards against a reused id)."""
    started = _descendants(proc.pid) if os.path.isdir("/proc") else {}
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    if started:
        now = _process_table()
        for pid, start_time in started.items():
            if pid in now and now[pid][1] == start_time:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass


def launch(argv, env, cwd, timeout=LAUNCH_TIMEOUT, terminal=False,
           while_running: Optional[Callable[[subprocess.Popen], None]] = None) -> Launch:
    """Runs argv to completion within `timeout` seconds. With `terminal`, its
    standard output is a pseudo-terminal (raw mode, so that bytes arrive as
    written); otherwise a pipe. Standard input is always /dev/null.
    `while_running` (not with `terminal`) is called with the started process,
    e.g. to signal one of its ranks; the deadline covers it too."""
    stderr_path = Path(cwd) / (".stderr.%d.%d" % (os.getpid(), time.monotonic_ns()))
    with open(stderr_path, "w+b") as stderr_file:
        if terminal:
            master, slave = os.openpty()
            tty.setraw(slave)
            try:
                proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=slave,
                                        stderr=stderr_file, env=env, cwd=cwd,
                                        start_new_session=True)
            finally:
                os.close(slave)
            out = bytearray()
            deadline = time.monotonic() + timeout
            try:
                while True:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        _kill_group(proc)
                        raise LaunchTimeout("no end within %.0f s: %s\noutput so far: %r"
                                            % (timeout, " ".join(argv), bytes(out)))
                    ready, _, _ = select.select([master], [], [], min(left, 0.5))
                    if not ready:
                        if proc.poll() is not None and not _readable(master):
                            break
                        continue
                    try:
                        chunk = os.read(master, 65536)
                    except OSError:  # EIO: every writer has closed the terminal
                        break
                    if not chunk:
                        break
                    out += chunk
                try:
                    proc.wait(timeout=max(1.0, deadline - time.monotonic()))
                except subprocess.TimeoutExpired:
                    _kill_group(proc)
                    raise LaunchTimeout("no end within %.0f s: %s" % (timeout, " ".join(argv)))
            finally:
                os.close(master)
            stdout = bytes(out)
        else:
            proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=stderr_file, env=env, cwd=cwd,
                                    start_new_session=True)
            started = time.monotonic()
            try:
                if while_running is not None:
                    try:
                        while_running(proc)
                    except BaseException:
                        _kill_group(proc)
                        raise
                left = max(1.0, timeout - (time.monotonic() - started))
                stdout, _ = proc.communicate(timeout=left)
            except subprocess.TimeoutExpired:
                _kill_group(proc)
                stderr_file.seek(0)
                raise LaunchTimeout("no end within %.0f s: %s\nstderr:\n%s" % (
                    timeout, " ".join(argv), stderr_file.read().decode(errors="replace")))
        stderr_file.seek(0)
        stderr = stderr_file.read()
    stderr_path.unlink()
    return Launch(list(argv), proc.returncode, stdout, stderr)


def _readable(fd) -> bool:
    ready, _, _ = select.select([fd], [], [], 0)
    return bool(ready)


@dataclass
class Job:
    launch: Launch
    ranks: List[dict]
    workdir: Path
    stdout_dir: Optional[Path] = None

    @property
    def stdout(self) -> str:
        return self.launch.stdout.decode()

    def outcome(self, rank: int, call: int = 0) -> dict:
        return self.ranks[rank]["calls"][call]

    def outcomes(self, call: int = 0) -> List[dict]:
        return [r["calls"][call] for r in self.ranks]

    def results(self, rank: int, call: int = 0) -> List[dict]:
        outcome = self.outcome(rank, call)
        assert outcome["ok"], "rank %d, call %d raised %s: %s" % (
            rank, call, outcome.get("type"), outcome.get("message"))
        return [d["values"] for d in outcome["results"]]

    def all_results(self, call: int = 0) -> List[dict]:
        """The results of every rank, concatenated in rank order."""
        return [d for rank in range(len(self.ranks)) for d in self.results(rank, call)]

    def rank_stdout(self, rank: int) -> str:
        return (self.stdout_dir / ("stdout_%d.txt" % rank)).read_bytes().decode()


_job_counter = [0]


def run_job(workdir: Path, calls: List[dict], ranks: Optional[int] = 1, threads: int = 1,
            mpi: str = "init", thread_level: Optional[str] = None,
            stdout_to_files: bool = False, probe_window: bool = False,
            address_space_mb: Optional[int] = None, file_size_limit: Optional[int] = None,
            while_running: Optional[Callable[[subprocess.Popen], None]] = None,
            mpirun_args: Sequence[str] = (), env_extra: Optional[Dict[str, str]] = None,
            terminal: bool = False, timeout: float = LAUNCH_TIMEOUT,
            expect_ranks: Optional[int] = None, argv: Optional[List[str]] = None) -> Job:
    """Runs the worker with `calls` as an MPI job of `ranks` processes, each
    with `threads` OpenMP threads. `ranks=None` starts one plain python
    process (MPI, if initialised, is then a singleton). Relative paths in the
    calls are taken from `workdir`, the job's working directory."""
    workdir = Path(workdir)
    workdir.mkdir(parents=True, exist_ok=True)
    _job_counter[0] += 1
    tag = "job%03d" % _job_counter[0]
    result_dir = workdir / (".results-" + tag)
    result_dir.mkdir()
    stdout_dir = None
    if stdout_to_files:
        stdout_dir = workdir / (".stdout-" + tag)
        stdout_dir.mkdir()
    job_file = workdir / (".%s.json" % tag)
    job_file.write_text(json.dumps({
        "mpi": mpi,
        "thread_level": thread_level,
        "probe_window": probe_window,
        "address_space_mb": address_space_mb,
        "file_size_limit": file_size_limit,
        "stdout_dir": str(stdout_dir) if stdout_dir else None,
        "result_dir": str(result_dir),
        "calls": calls,
    }))
    if argv is None:
        if ranks is None:
            argv = worker_argv(job_file)
        else:
            argv = mpirun_prefix(mpirun_args) + ["-n", str(ranks), "-x", "OMP_NUM_THREADS",
                                                 "-x", "PYTHONPATH"] + worker_argv(job_file)
    else:
        argv = [a.replace("{job}", str(job_file)) for a in argv]
    done = launch(argv, child_env(threads, env_extra), workdir, timeout, terminal, while_running)
    expected = expect_ranks if expect_ranks is not None else (ranks or 1)
    records = []
    for rank in range(expected):
        path = result_dir / ("rank_%d.json" % rank)
        assert path.exists(), "rank %d left no record\n%s" % (rank, done.describe())
        records.append(json.loads(path.read_text()))
    assert not (result_dir / ("rank_%d.json" % expected)).exists()
    assert done.returncode == 0, done.describe()
    return Job(done, records, workdir, stdout_dir)


def sweep_call(temps, output_dir, L=8, N_steps=40, equ_N=None, snapshot_interval=1,
               seed_base=1234, use_wolff=False, save_all_configs=False) -> dict:
    return {
        "temps": list(temps),
        "L": L,
        "N_steps": N_steps,
        "equ_N": L * L * 20 if equ_N is None else equ_N,
        "snapshot_interval": snapshot_interval,
        "seed_base": seed_base,
        "output_dir": str(output_dir),
        "use_wolff": use_wolff,
        "save_all_configs": save_all_configs,
    }


def block(n: int, size: int, rank: int):
    """The global indices a rank runs: contiguous, rank order, the first
    n mod size ranks one more."""
    q, m = divmod(n, size)
    start = rank * q + min(rank, m)
    return range(start, start + q + (1 if rank < m else 0))


def exact(value):
    """A form of a result in which equal means bit-for-bit equal (NaN included)."""
    if isinstance(value, float):
        return value.hex()
    if isinstance(value, dict):
        return {k: exact(v) for k, v in value.items()}
    if isinstance(value, list):
        return [exact(v) for v in value]
    return value


# ---------------------------------------------------------------- progress bar

_DRAWING = re.compile(
    r"(?P<style>%s)?\[(?P<cells>[=> ]{%d})\] \[(?P<elapsed>\d\dm:\d\ds)<(?P<remaining>\d\dm:\d\ds)\] %s"
    r"(?P<reset>%s)?(?P<newline>\n)?\Z"
    % (re.escape(BOLD_YELLOW), BAR_WIDTH, re.escape(BAR_TEXT), re.escape(RESET)))


@dataclass
class Drawing:
    text: str
    filled: int  # cells of "=" before the lead, or BAR_WIDTH when full
    styled: bool
    reset: bool
    completed: bool
    elapsed: str
    remaining: str


def parse_bar(output: str) -> List[Drawing]:
    """Splits the standard output of rank 0 into the bar's drawings; every
    drawing must start with a carriage return and be a well-formed bar."""
    if not output:
        return []
    assert output.startswith("\r"), "output does not start with a carriage return: %r" % output[:80]
    drawings = []
    for piece in output.split("\r")[1:]:
        m = _DRAWING.match(piece)
        assert m, "not a bar drawing: %r" % piece
        cells = m.group("cells")
        filled = len(cells) - len(cells.lstrip("="))
        if filled < BAR_WIDTH:
            assert cells == "=" * filled + ">" + " " * (BAR_WIDTH - filled - 1), cells
        drawings.append(Drawing(piece, filled, bool(m.group("style")), bool(m.group("reset")),
                                bool(m.group("newline")), m.group("elapsed"), m.group("remaining")))
    return drawings


def filled_cells(done: int, total: int) -> int:
    """How many "=" a drawing of done out of total shows."""
    if total == 0 or done >= total:
        return BAR_WIDTH
    return int(float(done) / float(total) * float(BAR_WIDTH))


def assert_one_completed_bar(output: str) -> List[Drawing]:
    drawings = parse_bar(output)
    assert drawings, "no bar was drawn"
    completed = [d for d in drawings if d.completed]
    assert len(completed) == 1, "%d completed drawings in %r" % (len(completed), output)
    last = drawings[-1]
    assert last.completed and last.filled == BAR_WIDTH and output.endswith("\n")
    assert last.remaining == "00m:00s"
    for d in drawings[:-1]:
        assert d.filled < BAR_WIDTH and not d.reset
    return drawings
