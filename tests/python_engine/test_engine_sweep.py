"""The one sweep call, as real jobs: the same bits for every layout of ranks
and threads, one exception on every rank for bad input and for Ctrl-C on
one rank, each job bounded by a timeout so that a hang fails."""

import json
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import ALGORITHMS, engine

WORKER = Path(__file__).with_name("engine_sweep_worker.py")
MPIRUN = shutil.which("mpirun")
TIMEOUT = 120

# Every algorithm of the registry in turn, some in a field, one lattice large
# enough for the threads inside one lattice.
TASKS = [dict(algorithm=ALGORITHMS[i % len(ALGORITHMS)], L=L, T=T, seed=100 + i, measurements=60,
              equilibration=20, correlation_every=c, bins=8, h=h)
         for i, (L, T, c, h) in enumerate([(8, 2.0, 1, 0.0), (16, 2.3, 2, 0.2), (16, 2.6, 3, 0.0),
                                           (12, 3.0, 1, -0.4), (8, 1.8, 1, 0.0), (16, 2.269, 1, 0.0),
                                           (16, 2.269, 5, 1.0), (130, 2.4, 10, 0.1)])]


def job_env(threads):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads), OMPI_ALLOW_RUN_AS_ROOT="1",
               OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    for name in list(env):
        if name.startswith(("OMPI_COMM_WORLD", "PMIX_", "PMI_")):
            del env[name]
    return env


def start(tmp_path, tasks, ranks, threads, started=None):
    out = tmp_path / ("out_%dx%d" % (ranks, threads))
    out.mkdir()
    job = tmp_path / ("job_%dx%d.json" % (ranks, threads))
    job.write_text(json.dumps({"tasks": tasks, "out": str(out), "started": started}))
    argv = [sys.executable, str(WORKER), str(job)]
    if ranks > 1:
        argv = [MPIRUN, "--oversubscribe", "--bind-to", "none", "-n", str(ranks)] + argv
    proc = subprocess.Popen(argv, env=job_env(threads), cwd=tmp_path, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True)
    return proc, out


def finish(proc, out, ranks):
    try:
        stdout, stderr = proc.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        pytest.fail("the job did not end within %d s" % TIMEOUT)
    records = []
    for r in range(ranks):
        path = out / ("rank_%d.json" % r)
        assert path.exists(), (proc.returncode, stderr.decode(errors="replace")[-2000:])
        records.append(json.loads(path.read_text()))
    return records


def in_process(tasks):
    from engine_sweep_worker import exact

    results = []
    for t in tasks:
        run = engine.Run(**t)
        run.advance()
        results.append({k: exact(v) for k, v in run.results().items()})
    return results


needs_mpirun = pytest.mark.skipif(MPIRUN is None, reason="no mpirun on PATH")


@needs_mpirun
@pytest.mark.parametrize("ranks,threads", [(1, 1), (1, 2), (2, 1), (2, 2), (3, 1)])
def test_every_layout_gives_the_bits_of_runs_made_one_by_one(tmp_path, ranks, threads):
    proc, out = start(tmp_path, TASKS, ranks, threads)
    records = finish(proc, out, ranks)
    assert all(r["error"] is None for r in records), records
    assert records[0]["results"] == in_process(TASKS)


# More tasks of the multi-spin packing than one lattice holds, of two sides
# and two schedules: packs split over the ranks and threads.
PACKED = [dict(algorithm="multispin-packed", L=8 if i < 70 else 12, T=1.9 + 0.015 * i, seed=300 + i,
               measurements=60 if i % 7 else 61, equilibration=20, correlation_every=1 + i % 3, bins=8,
               h=0.1 * (i % 2))
          for i in range(76)]


@needs_mpirun
@pytest.mark.parametrize("ranks,threads", [(1, 2), (2, 2), (3, 1)])
def test_packed_tasks_give_the_bits_of_runs_made_one_by_one(tmp_path, ranks, threads):
    proc, out = start(tmp_path, PACKED, ranks, threads)
    records = finish(proc, out, ranks)
    assert all(r["error"] is None for r in records), records
    assert records[0]["results"] == in_process(PACKED)


@needs_mpirun
@pytest.mark.parametrize("bad,fragment", [
    (dict(algorithm="heatbath"), "algorithm"),
    (dict(L=7, algorithm="checkerboard"), "L"),
    (dict(measure_every=0), "measure_every"),
    (dict(seed=-1), "seed"),
])
def test_a_bad_task_is_a_value_error_on_every_rank(tmp_path, bad, fragment):
    tasks = [dict(TASKS[0]), dict(TASKS[1], **bad)]
    proc, out = start(tmp_path, tasks, 2, 1)
    records = finish(proc, out, 2)
    assert [r["error"] for r in records] == ["ValueError", "ValueError"], records
    assert all(fragment in r["message"] for r in records), records


@needs_mpirun
@pytest.mark.parametrize("target", [0, 1])
def test_ctrl_c_on_one_rank_stops_every_rank(tmp_path, target):
    long_tasks = [dict(algorithm="metropolis", L=64, T=2.3, seed=s, measurements=200000)
                  for s in range(4)]
    started = tmp_path / "started"
    proc, out = start(tmp_path, long_tasks, 2, 1, started=str(started))
    deadline = time.monotonic() + 60
    while not started.exists():
        assert proc.poll() is None and time.monotonic() < deadline, "the job did not start"
        time.sleep(0.05)
    time.sleep(1.0)
    workers = subprocess.run(["pgrep", "-f", str(WORKER)], capture_output=True, text=True).stdout.split()
    pids = [int(p) for p in workers if int(p) != proc.pid]
    ranked = {}
    for pid in pids:
        try:
            environ = Path("/proc/%d/environ" % pid).read_bytes().split(b"\0")
        except OSError:
            continue
        for item in environ:
            if item.startswith(b"OMPI_COMM_WORLD_RANK="):
                ranked[int(item.split(b"=")[1])] = pid
    assert target in ranked, ranked
    t0 = time.monotonic()
    os.kill(ranked[target], signal.SIGINT)
    records = finish(proc, out, 2)
    assert time.monotonic() - t0 < 30
    assert [r["error"] for r in records] == ["KeyboardInterrupt"] * 2, records
