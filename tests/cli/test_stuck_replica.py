"""A replica really stuck in a metastable state, in a whole sweep by the command line.

Quenched from a random start to T = 0.5 with a few sweeps of equilibration,
an L = 16 lattice orders about two times in three and freezes into two
stripes otherwise: straight domain walls, which a wall at T = 0.5 hardly
moves off (a step costs 4 J).  The seed below gives one replica of each.
"""


import pytest

from pkg_support import needs_engine, points_and_flags
from quenlat.analysis.flags import inconsistent_replicas
from test_cli import run_cli

L = 16
ARGS = ["sweep", "--L", str(L), "--temps", "0.5,3.0", "--algorithm", "checkerboard",
        "--steps", "1000", "--equil-sweeps", "10", "--replicas", "2", "--seed", "1",
        "--no-plots", "--progress", "none"]


@needs_engine
def test_a_replica_frozen_in_stripes_flags_its_point(tmp_path):
    out = tmp_path / "out"
    proc = run_cli(ARGS + ["--output", str(out)], cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    points, codes = points_and_flags(out)

    # what the replicas did, by their own estimates: one ordered (e = -2, |m| = 1),
    # one in two straight stripes (e = -2 + 4 / L, |m| near 0)
    cold = points[0.5]["observables"]
    ordered, striped = sorted(range(2), key=lambda r: cold["energy"]["replicas"][r])
    assert cold["energy"]["replicas"][ordered] == pytest.approx(-2.0, abs=1e-3)
    assert cold["abs_magnetization"]["replicas"][ordered] == pytest.approx(1.0, abs=1e-3)
    assert cold["energy"]["replicas"][striped] == pytest.approx(-2.0 + 4.0 / L, abs=0.05)
    assert cold["abs_magnetization"]["replicas"][striped] < 0.5
    # the pooled error covers the offset, so the energy looks fine by itself
    assert abs(cold["energy"]["mean"] - (-2.0)) < 3 * cold["energy"]["stderr"]

    disagree = [f for f in points[0.5]["flags"] if f.startswith("replicas disagree")]
    assert disagree
    assert disagree[0].startswith("replicas disagree: their means of e differ by chi^2 = ")
    assert all(f.endswith("; one of them may be stuck in a metastable state") for f in disagree)
    assert "replicas" in codes[0.5].split(";")
    assert inconsistent_replicas(codes[0.5]) and inconsistent_replicas(points[0.5]["flags"])

    # the hot point, where both replicas sample one phase, is not flagged so
    assert not inconsistent_replicas(codes[3.0]) and not inconsistent_replicas(points[3.0]["flags"])
    flagged_rows = [line for line in proc.stdout.splitlines() if line.rstrip().endswith("replicas")]
    assert len(flagged_rows) == 1 and flagged_rows[0].split()[:2] == [str(L), "0.5000"]
