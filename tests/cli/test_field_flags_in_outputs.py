"""Points in a field whose error cannot be trusted, in a whole sweep by the
command line: the flags in the summary, results.csv, results.json and
quenlat.load(), against the exact enumeration of the 4 x 4 torus.

At h = 0.05 the phase against the field weighs about a fifth at T = 1.0 and
1.2 and a third at 1.8 (L = 4): its <m> is 0.58 .. 0.39, not the |m| of one
phase.  Metropolis goes over from one phase to the other about once in
10^5 sweeps at T = 1.2, far less often at 1.0, and a hundred times in 10^5
at 1.8.  Quenched from the seed's random start, the run at T = 1.0 ordered
against the field and stayed there; the one at 1.2 ordered with it and never
left.  Both report |m| of one phase with a tiny error.
"""


import pytest

import quenlat
from pkg_support import needs_engine, points_and_flags
from quenlat.analysis.flags import MIN_PHASE_CHANGES
from quenlat.exact.enumeration import enumerate_lattice
from test_cli import run_cli

L, H = 4, 0.05
TEMPS = (1.0, 1.2, 1.8, 3.0)
ARGS = ["sweep", "--L", str(L), "--temps", ",".join(map(str, TEMPS)), "--field", str(H),
        "--algorithm", "metropolis", "--steps", "100000", "--equil-sweeps", "1000",
        "--replicas", "1", "--seed", "3", "--no-plots", "--progress", "none"]
WANTED = {1.0: ["metastable", "tunnel"], 1.2: ["tunnel"], 1.8: [], 3.0: []}


@needs_engine
def test_a_run_stuck_in_one_phase_is_flagged_everywhere(tmp_path):
    out = tmp_path / "out"
    proc = run_cli(ARGS + ["--output", str(out)], cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    points, codes = points_and_flags(out)
    loaded = quenlat.load(out)

    for j, T in enumerate(TEMPS):
        exact = enumerate_lattice(L, T, H).magnetization
        m = points[T]["observables"]["magnetization"]
        off = abs(m["mean"] - exact) / m["stderr"]
        # the oracle: the flagged points are far off, the others are not
        assert (off > 100) if WANTED[T] else (off < 4), (T, m, exact)
        assert codes[T] == ";".join(WANTED[T])
        assert [f.split(":")[0] for f in points[T]["flags"]] == \
            [{"metastable": "metastable", "tunnel": "rare tunnelling"}[c] for c in WANTED[T]]
        assert tuple(points[T]["flags"]) == loaded.flags[0, j]
        passages = points[T]["phase_changes"]
        assert (passages < MIN_PHASE_CHANGES) == ("tunnel" in WANTED[T])

    assert points[1.0]["observables"]["magnetization"]["mean"] < 0 < points[1.2]["observables"]["magnetization"]["mean"]
    assert points[1.0]["flags"][0].startswith("metastable: <m> = -0.99")
    assert points[1.2]["flags"][0].startswith("rare tunnelling: m passed between the two phases "
                                              f"0 times, fewer than the {MIN_PHASE_CHANGES}")
    # the table of the summary marks the two rows, and says what the codes mean
    rows = [line.split() for line in proc.stdout.splitlines() if line.split()[:1] == [str(L)]]
    marked = {float(r[1]): r[-1] for r in rows if "*" in r}
    assert marked == {1.0: "metastable;tunnel", 1.2: "tunnel"}
    assert "metastable = <m> against the field" in proc.stdout
    assert "tunnel = too few passages between the phases" in proc.stdout
