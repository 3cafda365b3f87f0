"""Lattices past the largest side of a byte-per-spin lattice with the Fourier
transform (MAX_L): the bit-packed multispin runs them, S(k_min) comes from
the row and column sums, and the correlation function is not measured."""

import os
import re
import subprocess
import sys

import numpy as np
import pytest

from conftest import ALGORITHMS, engine

from quenlat.sweep.engine import MAX_L, max_side, sides_run_by

L_BIG = MAX_L + 2  # the smallest even side past it


def recount(c):
    """Energy (J = 1, h = 0), m and S(k_min) of a configuration, by NumPy alone."""
    L = c.shape[0]
    bonds = int((c * np.roll(c, 1, axis=0)).sum(dtype=np.int64)) + int((c * np.roll(c, 1, axis=1)).sum(dtype=np.int64))
    m = int(c.sum(dtype=np.int64)) / c.size
    phase = np.exp(2j * np.pi * np.arange(L) / L)
    rows, cols = c.sum(axis=1, dtype=np.int64), c.sum(axis=0, dtype=np.int64)
    s_min = (abs(cols @ phase) ** 2 + abs(rows @ phase) ** 2) / (2.0 * c.size)
    return -bonds, m, s_min


def test_only_multispin_runs_past_max_l():
    assert max_side("multispin") == 65536
    assert sides_run_by(L_BIG) == ("multispin",)
    assert sides_run_by(L_BIG + 1) == ()
    assert "metropolis" in sides_run_by(MAX_L - 1) and "multispin" not in sides_run_by(MAX_L - 1)
    for name in ALGORITHMS:
        if name != "multispin":
            with pytest.raises(ValueError, match=f"between 2 and {MAX_L} for the {name} algorithm.*multispin runs it"):
                engine.Run(name, L_BIG, 2.3, seed=1, measurements=1)
    with pytest.raises(ValueError, match="between 2 and 65536 for the multispin algorithm; got L = 65538$"):
        engine.Run("multispin", 65538, 2.3, seed=1, measurements=1)


def test_multispin_past_max_l_measures_against_a_recount():
    run = engine.Run("multispin", L_BIG, 2.3, seed=5, measurements=1, equilibration=2, correlation_every=1, bins=2)
    run.advance()
    r = run.results()
    c = run.configuration()
    assert c.shape == (L_BIG, L_BIG)
    energy, m, s_min = recount(c)
    assert r["mean_ene"] == energy
    assert r["mean_m"] == pytest.approx(m, abs=1e-15)
    assert r["correlation_measurements"] == 1
    assert r["structure_factor_min"] == pytest.approx(s_min, rel=1e-9)
    assert np.isfinite(r["correlation_length"])
    assert np.isnan(r["correlation_function"]).all() and len(r["correlation_function"]) == L_BIG // 2 + 1
    assert np.isnan(r["bin_correlation_function"]).all()
    assert r["bin_structure_factor"][0] == pytest.approx(s_min, rel=1e-9)
    again = engine.Run.from_bytes(run.to_bytes())
    assert again.to_bytes() == run.to_bytes()


# The words of L = 65536 are 512 MiB: under a 256 MiB address-space limit the
# run is refused before anything is allocated, with what it needs.
def test_largest_side_is_refused_under_a_memory_limit():
    code = (
        "import os, resource, sys\n"
        "import quenlat._engine as e\n"
        "size = int(open('/proc/self/statm').read().split()[0]) * os.sysconf('SC_PAGE_SIZE')\n"
        "resource.setrlimit(resource.RLIMIT_AS, (size + (256 << 20), size + (256 << 20)))\n"
        "try:\n"
        "    e.Run('multispin', 65536, 2.3, seed=1, measurements=1)\n"
        "except MemoryError as x:\n"
        "    print(x)\n"
        "    sys.exit(3)\n"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, OMP_NUM_THREADS="1"))
    assert done.returncode == 3, done.stderr
    # 512 MiB of words, a few of sums and bins
    assert re.search(r"a run of L = 65536 needs about 51[2-9]\.\d MiB, but only 256\.0 MiB can be had", done.stdout)
