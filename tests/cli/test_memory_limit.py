"""A sweep under an address-space limit (ulimit -v) either completes or is
refused before it runs: the memory check counts everything the sweep holds at
its largest, checkpoints written along the way included.

Each case is a real `quenlat sweep` process under a real RLIMIT_AS. The
check's refusal names what the sweep needs and how much address space the
process had left, so the limit can be set to let the sweep through with
almost nothing to spare: the sweep must then finish, not die of an
allocation half-way."""

import os
import re
import resource
import subprocess
import sys

from pkg_support import needs_engine, subprocess_env

TIMEOUT = 120
MIB = 1 << 20
# States that outweigh everything else (80 tasks of 30000 measurements, each
# one kept), two packs of runs on two threads, and a checkpoint every second.
SWEEP = ["sweep", "--L", "8", "--temps", "2.0:3.0:4", "--replicas", "20", "--steps", "30000",
         "--series-limit", "0", "--equil-sweeps", "10", "--algorithm", "multispin-packed",
         "--checkpoint-every", "0.0167", "--no-plots", "--progress", "none"]
REFUSAL = re.compile(r"needs about ([0-9.]+) MiB, .*address-space limit left: ([0-9.]+) MiB\)")
SPARE = 2  # MiB above the check's figure: the rounding of its message


def sweep_under(limit_mib, output):
    def lower():
        limit = int(limit_mib * MIB)
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    env = dict(subprocess_env(), OMP_NUM_THREADS="2")
    return subprocess.run([sys.executable, "-m", "quenlat"] + SWEEP + ["--output", str(output)],
                          env=env, capture_output=True, text=True, preexec_fn=lower, timeout=TIMEOUT)


def refusal(proc):
    """(need, left) in MiB from a one-line refusal by the memory check, or None."""
    lines = [line for line in proc.stderr.splitlines() if line.startswith("quenlat: error:")]
    found = REFUSAL.search(lines[0]) if len(lines) == 1 else None
    return (float(found.group(1)), float(found.group(2))) if found else None


@needs_engine
def test_a_sweep_the_memory_check_lets_through_completes(tmp_path):
    # Too small a limit: refused up front, in one line, before anything ran.
    limit = 448.0
    proc = sweep_under(limit, tmp_path / "refused")
    assert proc.returncode == 1, proc.stderr
    assert "Traceback" not in proc.stderr
    need, left = refusal(proc)
    assert left < need
    assert not (tmp_path / "refused" / "checkpoint.qck").exists()
    assert not (tmp_path / "refused" / "timeseries.h5").exists()
    # What the process takes before the check grows a little with the limit
    # (libraries size their pools by it): close in on the smallest limit
    # that the check lets through.
    for attempt in range(4):
        limit = (limit - left) + need + SPARE
        out = tmp_path / f"run{attempt}"
        proc = sweep_under(limit, out)
        refused = refusal(proc)
        if refused is None:
            break
        need, left = refused
    assert refused is None, "the check refused every limit tried"
    assert proc.returncode == 0, proc.stderr[-2000:]
    for name in ("timeseries.h5", "results.csv", "checkpoint.qck"):
        assert (out / name).stat().st_size > 0, name
    # The last checkpoint holds every task finished.
    from quenlat import _engine
    _, states = _engine.read_checkpoint(str(out / "checkpoint.qck"))
    assert len(states) == 80
    assert all(_engine.Run.from_bytes(s).done for s in states)
    assert os.path.getsize(out / "checkpoint.qck") > 80 * 30000 * 20
