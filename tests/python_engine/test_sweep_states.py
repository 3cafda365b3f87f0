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
