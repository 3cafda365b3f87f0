"""Run.save and the sweep's checkpoint write through a new temporary file
next to the target: a symlink planted at a temporary name is never followed,
and what a writer killed mid-write (kill -9) left behind is removed by the
next write of that path. In real processes."""

import glob
import os
import signal
import subprocess
import sys
import textwrap
import time

from conftest import engine

SAVE_FOREVER = textwrap.dedent("""
    import sys
    from quenlat import _engine
    run = _engine.Run("metropolis", 1024, 2.3, 1, 10)
    while True:
        run.save(sys.argv[1])
""")


def temporaries(path):
    return sorted(glob.glob(glob.escape(str(path)) + ".tmp.*"))


def dead_pid():
    proc = subprocess.Popen([sys.executable, "-c", "pass"])
    proc.wait()
    return proc.pid


def test_a_planted_symlink_is_not_followed(tmp_path):
    target = tmp_path / "precious"
    target.write_bytes(b"keep me")
    path = tmp_path / "run.state"
    code = textwrap.dedent("""
        import os, sys
        from quenlat import _engine
        path, target = sys.argv[1], sys.argv[2]
        # Every name this process could have used before, and a writer's pattern of a dead one.
        os.symlink(target, "%s.tmp.%d" % (path, os.getpid()))
        os.symlink(target, sys.argv[3])
        run = _engine.Run("metropolis", 8, 2.3, 1, 10)
        run.advance()
        run.save(path)
        assert _engine.Run.load(path).to_bytes() == run.to_bytes()
        print("saved")
    """)
    planted = "%s.tmp.%d" % (path, dead_pid())
    done = subprocess.run([sys.executable, "-c", code, str(path), str(target), planted], capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0 and done.stdout.strip() == "saved", done.stderr
    assert target.read_bytes() == b"keep me"
    links = temporaries(path)
    assert len(links) == 2 and all(os.path.islink(p) for p in links), links  # left alone, not removed


def test_what_a_killed_writer_left_is_removed_by_the_next_write(tmp_path):
    path = tmp_path / "run.state"
    left = []
    for _ in range(20):
        proc = subprocess.Popen([sys.executable, "-c", SAVE_FOREVER, str(path)])
        try:
            deadline = time.monotonic() + 60
            while not temporaries(path) and time.monotonic() < deadline:
                time.sleep(0.001)
            proc.send_signal(signal.SIGKILL)
            proc.wait(timeout=30)
        finally:
            proc.kill()
        left = temporaries(path)
        if left:
            break
    assert left, "no kill landed during a write"
    assert all(os.path.isfile(p) and not os.path.islink(p) for p in left)
    run = engine.Run("metropolis", 8, 2.3, 1, 10)
    run.save(str(path))
    assert temporaries(path) == []
    assert engine.Run.load(str(path)).to_bytes() == run.to_bytes()


def test_the_checkpoint_writer_neither_follows_a_symlink_nor_leaves_stale_files(tmp_path):
    target = tmp_path / "precious"
    target.write_bytes(b"keep me")
    path = tmp_path / "checkpoint.qck"
    stale = "%s.tmp.%d" % (path, dead_pid())
    with open(stale, "wb") as f:
        f.write(b"x" * 1000)  # as a writer killed mid-write leaves it
    code = textwrap.dedent("""
        import os, sys
        from mpi4py import MPI
        from quenlat import _engine
        path, target = sys.argv[1], sys.argv[2]
        os.symlink(target, "%s.tmp.%d" % (path, os.getpid()))
        tasks = [dict(algorithm="metropolis", L=8, T=2.3, seed=1, measurements=2000000)]
        _engine.run_sweep(tasks, "none", checkpoint_path=path, checkpoint_header=b"{}", checkpoint_seconds=0.001)
        print("swept")
    """)
    done = subprocess.run([sys.executable, "-c", code, str(path), str(target)], capture_output=True, text=True,
                          timeout=120, env={**os.environ, "OMP_NUM_THREADS": "1"})
    assert done.returncode == 0 and done.stdout.strip() == "swept", done.stderr
    assert target.read_bytes() == b"keep me"
    assert not os.path.exists(stale)
    assert all(os.path.islink(p) for p in temporaries(path))
    assert engine.read_checkpoint(str(path))[0] == b"{}"
