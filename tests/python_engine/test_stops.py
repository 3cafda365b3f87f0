"""However long one unit of a run is (a Wolff step of 2^40 clusters) or its
preparation (a warm-up of 2^31 - 1 clusters), a signal ends Run.advance and a
sweep within about a second, in real processes, and the run stopped part-way
inside a step or the warm-up is a whole state."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from conftest import engine  # noqa: F401  (skips the module without the engine)

HUGE_STEP = 2 ** 40  # clusters per step: days of work for one unit (the command line takes up to 2^31 - 1)

ADVANCE = textwrap.dedent("""
    import signal, sys
    from quenlat import _engine

    class Stopped(Exception):
        pass

    def stop(signum, frame):
        raise Stopped()

    signal.signal(signal.SIGTERM, stop)  # as a program that ends cleanly on SIGTERM does
    run = _engine.Run("wolff", 32, 2.3, 1, 5, **%s)
    print("started", flush=True)
    try:
        run.advance()
    except (KeyboardInterrupt, Stopped) as exc:
        again = _engine.Run.from_bytes(run.to_bytes())
        assert again.to_bytes() == run.to_bytes() and again.units_done == run.units_done == 0
        print("stopped", type(exc).__name__, flush=True)
""")
LONG = {"step": dict(clusters_per_step=HUGE_STEP, warmup_clusters=10),
        "warm-up": dict(clusters_per_step=5, warmup_clusters=2 ** 31 - 1)}


def wait_for_line(proc, text, seconds):
    deadline = time.monotonic() + seconds
    line = proc.stdout.readline()
    assert text in line and time.monotonic() < deadline, (line, proc.stderr.read())


@pytest.mark.parametrize("part", sorted(LONG))
@pytest.mark.parametrize("sig, name", [(signal.SIGINT, "KeyboardInterrupt"), (signal.SIGTERM, "Stopped")])
def test_a_signal_ends_a_huge_wolff_step_or_warm_up(sig, name, part):
    proc = subprocess.Popen([sys.executable, "-c", ADVANCE % repr(LONG[part])], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        wait_for_line(proc, "started", 60)
        time.sleep(0.5)  # inside the step or the warm-up
        sent = time.monotonic()
        proc.send_signal(sig)
        out, err = proc.communicate(timeout=30)
        took = time.monotonic() - sent
    finally:
        proc.kill()
    assert proc.returncode == 0 and out.split() == ["stopped", name], err
    assert took < 2.0, "the run went on for %.1f s after the signal" % took


def test_sigterm_ends_a_sweep_of_huge_wolff_steps(tmp_path):
    argv = [sys.executable, "-m", "quenlat", "sweep", "--L", "32", "--temps", "2.3", "--steps", "5",
            "--equil-sweeps", "0", "--replicas", "1", "--algorithm", "wolff", "--clusters-per-step",
            str(2 ** 31 - 1), "--no-plots", "--output", str(tmp_path / "out")]
    env = dict(os.environ, OMP_NUM_THREADS="1", OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=tmp_path, env=env,
                            start_new_session=True)
    try:
        time.sleep(4.0)  # started, and inside its first step
        assert proc.poll() is None, proc.communicate()[1].decode(errors="replace")
        sent = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        proc.communicate(timeout=30)
        took = time.monotonic() - sent
    finally:
        os.killpg(proc.pid, signal.SIGKILL) if proc.poll() is None else None
    assert proc.returncode != 0
    assert took < 2.0, "the sweep went on for %.1f s after SIGTERM" % took
