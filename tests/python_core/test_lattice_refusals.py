"""Lattices that cannot be built or run are refused with the right exception.

The memory cases run in a child process under a real address-space limit
(RLIMIT_AS): a lattice that cannot fit must raise MemoryError naming L and
the bytes involved, never be killed by the kernel or surface as a bare
std::bad_alloc.
"""

import subprocess
import sys
import textwrap

import pytest

from _quenlat import Ising2D

CHILD = textwrap.dedent("""
    import resource, sys
    from mpi4py import MPI
    import _quenlat
    L, headroom_mb = int(sys.argv[1]), int(sys.argv[2])
    with open("/proc/self/statm") as f:
        used = int(f.read().split()[0]) * 4096
    cap = used + headroom_mb * 2**20
    resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    try:
        _quenlat.Ising2D(L, 1)
    except MemoryError as e:
        print("MemoryError:", e)
        sys.exit(3)
    print("built")
""")


@pytest.mark.parametrize("L,headroom_mb,phrases", [
    # Refused by the estimate before any allocation: several GB against 64 MB.
    (23170, 64, ["L = 23170", "needs about", "GiB", "address-space limit left"]),
    (8000, 64, ["L = 8000", "needs about", "address-space limit left"]),
    # Too small to be estimated (below 64 MB), so the allocation itself fails.
    (1400, 4, ["out of memory while building a lattice of L = 1400", "1960000 sites"]),
])
def test_lattice_that_cannot_fit_is_a_memory_error(L, headroom_mb, phrases):
    child = subprocess.run([sys.executable, "-c", CHILD, str(L), str(headroom_mb)],
                           capture_output=True, text=True, timeout=120)
    assert child.returncode == 3, (child.stdout, child.stderr)
    line = child.stdout.strip()
    for phrase in phrases:
        assert phrase in line, line
    assert "bad_alloc" not in line


def test_a_lattice_that_fits_is_built_under_the_same_limit():
    child = subprocess.run([sys.executable, "-c", CHILD, "64", "64"],
                           capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, (child.stdout, child.stderr)
    assert child.stdout.strip() == "built"


@pytest.mark.parametrize("run,args", [("do_step_metropolis", (2.0, 10, 0, 1)),
                                      ("do_step_wolff", (2.0, 10, 1))])
def test_runs_refuse_a_lattice_that_was_never_initialised(run, args):
    lat = Ising2D(8, 3)
    with pytest.raises(RuntimeError, match=r"call initialize_spins\(\) first"):
        getattr(lat, run)(*args)
    # Nothing was drawn or flipped: the lattice is still the fresh one.
    assert lat.get_configuration() == [1] * 64
    lat.initialize_spins()
    getattr(lat, run)(*args)
