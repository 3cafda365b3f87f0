"""run_sweep with saved states and checkpoints, in a process of its own
(MPI is started once per process): tasks resumed from half-way states, of
every algorithm, give the bits of a sweep run straight through; a state of
another task is refused; checkpoints written every few milliseconds are
readable and change nothing."""

import os
import subprocess
import sys
import textwrap

from conftest import engine  # noqa: F401  (skips the module without the engine)

SCRIPT = textwrap.dedent("""
    import sys
    from mpi4py import MPI
    from quenlat import _engine
    from quenlat.sweep.checkpoint import FORMAT, read_checkpoint
    from quenlat.sweep.engine import algorithm_names

    directory = sys.argv[1]
    tasks = [dict(algorithm=a, L=8, T=2.0 + 0.2 * i, seed=11 + i, measurements=3000, equilibration=50)
             for i, a in enumerate((list(algorithm_names()) * 2)[:6])]
    straight = _engine.run_sweep(tasks, "none")

    states = []
    for i, t in enumerate(tasks):
        run = _engine.Run(**t)
        run.advance([0, 1, 400, 10 ** 9, 2000, 0][i])  # fresh, barely begun, half-way, finished
        states.append(None if i == 0 else run.to_bytes())
    resumed = _engine.run_sweep(tasks, "none", states=states)
    assert resumed == straight, "resumed runs differ"

    try:
        _engine.run_sweep(tasks, "none", states=[straight[1]] + [None] * 5)
        raise AssertionError("a state of another task was taken")
    except ValueError as exc:
        assert "another run" in str(exc), exc

    out = _engine.run_sweep(tasks, "none", checkpoint_path=directory + "/checkpoint.qck",
                            checkpoint_header=b'{"format": %d, "settings": {}, '
                                              b'"checkpoint_every_minutes": 0.0001}' % FORMAT,
                            checkpoint_seconds=0.005)
    assert out == straight, "checkpointing changed the results"
    saved = read_checkpoint(directory).states
    assert len(saved) == len(tasks) and any(s is not None for s in saved)

    # A damaged file or a damaged state is refused, naming what failed.
    path = directory + "/checkpoint.qck"
    data = bytearray(open(path, "rb").read())
    data[len(data) // 2] ^= 0x01
    open(path, "wb").write(bytes(data))
    try:
        _engine.read_checkpoint(path)
        raise AssertionError("a damaged checkpoint was read")
    except ValueError as exc:
        assert "checkpoint.qck': checksum mismatch" in str(exc), exc
    damaged = bytearray(states[2])
    damaged[100] ^= 0x40
    try:
        _engine.run_sweep(tasks, "none", states=states[:2] + [bytes(damaged)] + states[3:])
        raise AssertionError("a damaged state was resumed")
    except ValueError as exc:
        assert str(exc).startswith("task 2: cannot resume from the saved state: state: checksum mismatch"), exc
    print("ok")
""")


def test_states_and_checkpoints(tmp_path):
    done = subprocess.run([sys.executable, "-c", SCRIPT, str(tmp_path)], capture_output=True,
                          text=True, timeout=120, env={**os.environ, "OMP_NUM_THREADS": "2"})
    assert done.returncode == 0 and done.stdout.strip() == "ok", done.stderr


# Tasks of an algorithm whose runs share a lattice: packs of up to its lanes
# of one side and one schedule, some resumed at other points than the rest,
# paused by checkpoints every few milliseconds; each task ends with the bits
# of its run made alone.
PACKED = textwrap.dedent("""
    import sys
    from mpi4py import MPI
    from quenlat import _engine
    from quenlat.sweep.checkpoint import FORMAT

    directory, name = sys.argv[1], sys.argv[2]
    lanes = 64
    tasks = [dict(algorithm=name, L=8 if i < lanes + 6 else 10, T=1.8 + 0.01 * i, h=0.05 * (i % 3),
                  seed=500 + i, measurements=400 if i % 11 else 401, equilibration=30,
                  correlation_every=1 + i % 4, series=i % 5 == 0, bins=16)
             for i in range(lanes + 10)]
    alone = []
    for t in tasks:
        run = _engine.Run(**t)
        run.advance()
        alone.append(run.to_bytes())
    straight = _engine.run_sweep(tasks, "none")
    assert straight == alone, "a packed sweep differs from its runs made alone"

    states = []
    for i, t in enumerate(tasks):
        run = _engine.Run(**t)
        run.advance([0, 7, 200, 10 ** 9][i % 4] if i % 2 else 0)
        states.append(run.to_bytes() if i % 2 else None)
    assert _engine.run_sweep(tasks, "none", states=states) == alone, "resumed packs differ"

    out = _engine.run_sweep(tasks, "none", checkpoint_path=directory + "/checkpoint.qck",
                            checkpoint_header=b'{"format": %d, "settings": {}, '
                                              b'"checkpoint_every_minutes": 0.0001}' % FORMAT,
                            checkpoint_seconds=0.003)
    assert out == alone, "checkpoints changed a packed sweep"
    print("ok")
""")


def test_packed_tasks_resume_and_checkpoint_with_the_bits_of_runs_alone(tmp_path):
    from conftest import engine as _engine

    names = [n for n in _engine.ALGORITHMS if n == "multispin-packed"]
    assert names, "no algorithm whose runs share a lattice"
    done = subprocess.run([sys.executable, "-c", PACKED, str(tmp_path), names[0]], capture_output=True,
                          text=True, timeout=300, env={**os.environ, "OMP_NUM_THREADS": "2"})
    assert done.returncode == 0 and done.stdout.strip() == "ok", done.stderr
