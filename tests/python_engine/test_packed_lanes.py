"""A full pack of tasks at one temperature, T_c with no field, where every
lane has the same acceptance classes and most of them draw: each task ends
with the bytes of its run made alone (trajectory, the sums of E and E^2, the
bins), so its specific heat is the unpacked definition's, bit for bit. Run in
a process of its own (MPI is started once per process)."""

import subprocess
import sys
import textwrap

from conftest import engine  # noqa: F401  (skips the module without the engine)
from pkg_support import subprocess_env

SCRIPT = textwrap.dedent("""
    import math
    from mpi4py import MPI
    from quenlat import _engine

    T_c = 2.0 / math.log(1.0 + math.sqrt(2.0))
    # 64 lanes of one pack and 6 of a second, on two threads
    tasks = [dict(algorithm="multispin-packed", L=16, T=T_c, seed=9000 + 7 * i, measurements=3000,
                  equilibration=100, correlation_every=500, bins=32, series=i % 9 == 0)
             for i in range(70)]
    packed = _engine.run_sweep(tasks, "none")
    for i, t in enumerate(tasks):
        run = _engine.Run(**t)
        run.advance()
        assert run.to_bytes() == packed[i], f"task {i} differs from its run alone"
        alone, shared = run.results(), _engine.Run.from_bytes(packed[i]).results()
        assert alone["specific_heat"] == shared["specific_heat"]
    print("ok")
""")


def test_a_full_pack_at_tc_gives_every_task_the_bits_of_its_run_alone():
    done = subprocess.run([sys.executable, "-c", SCRIPT], capture_output=True, text=True, timeout=120,
                          env={**subprocess_env(), "OMP_NUM_THREADS": "2"})
    assert done.returncode == 0 and done.stdout.strip() == "ok", done.stderr
