"""The flags of a point in a field, case by case, from made-up bins: <m>
against the field, and too few passages between the phases where the other
phase matters at the error of <m>; a count the results do not hold is
unknown and flags nothing."""

import math

import numpy as np
import pytest

import pkg_support  # noqa: F401  (puts the sources first on sys.path)
from quenlat.analysis.flags import MIN_PHASE_CHANGES, short_flags
from quenlat.analysis.point import analyse_runs

K = MIN_PHASE_CHANGES


def ordered(m, L=4, h=0.05, changes=None, spread=0.002, seed=1, **lattice):
    """One run's results: 256 bins of one phase, m about the given value (or
    these bin means of m)."""
    rng = np.random.default_rng(seed)
    x = np.asarray(m, dtype=float) if np.ndim(m) else m + spread * rng.standard_normal(256)
    nb = len(x)
    e = -1.95 * L * L + 0.5 * rng.standard_normal(nb)
    r = {"L": L, "h": h, "bin_size": 64, "bin_abs_m": np.abs(x), "bin_m": x, "bin_m2": x * x,
         "bin_m4": x ** 4, "bin_energy": e, "bin_energy2": e * e,
         "bin_structure_factor": np.full(nb, 0.5), "bin_correlation_measurements": np.full(nb, 64),
         "equilibration_energy": np.zeros(0), "equilibration_units": np.zeros(0)}
    if changes is not None:
        r["phase_changes"] = changes
    r.update(lattice)
    return r


@pytest.mark.parametrize("case, runs, T, codes", [
    # L = 4 at T = 1.2, h = 0.05: the other phase weighs a fifth
    ("never left its phase", [ordered(0.997, changes=0)], 1.2, "tunnel"),
    ("a few passages", [ordered(0.997, changes=K - 1)], 1.2, "tunnel"),
    ("enough passages", [ordered(0.997, changes=K)], 1.2, ""),
    ("enough over the replicas", [ordered(0.997, changes=K // 2),
                                  ordered(0.997, changes=K - K // 2, seed=2)], 1.2, ""),
    ("no count: unknown, not 0", [ordered(0.997)], 1.2, ""),
    ("one replica without a count", [ordered(0.997, changes=0), ordered(0.997, seed=2)], 1.2, ""),
    ("above T_c no phases", [ordered(0.4, changes=0)], 3.0, ""),
    ("no field", [ordered(0.997, h=0.0, changes=0)], 1.2, ""),
    # L = 32: the other phase weighs e^-85, far below any error
    ("the other phase weighs nothing", [ordered(0.997, L=32, changes=0)], 1.2, ""),
    # L = 8 at T = 1.8: the other phase weighs 3% and moves <m> by 0.06; sixteen long
    # bins, two of them in that phase, give <m> an error of 0.12
    ("an error that covers the other phase", [ordered(np.r_[[-0.96] * 2, [0.96] * 14], L=8,
                                                      changes=4)], 1.8, ""),
    ("an error short of it", [ordered(0.96, L=8, changes=4)], 1.8, "tunnel"),
    ("against the field", [ordered(-0.997, changes=0)], 1.2, "metastable;tunnel"),
    ("against a negative field", [ordered(0.997, h=-0.05, changes=0)], 1.2, "metastable;tunnel"),
    ("against the field above T_c", [ordered(-0.3, changes=0)], 3.0, "metastable"),
    ("near 0 within its errors", [ordered(-0.001, changes=900, spread=0.05)], 3.0, ""),
    # m does not order these: it has no two phases, whatever its passages
    ("an antiferromagnet below its T_c", [ordered(0.1, changes=0, J=-1.0)], 1.2, ""),
    ("a frustrated antiferromagnet", [ordered(0.3, changes=0, J=-1.0, lattice="triangular")], 1.2, ""),
    ("a ferromagnet of another lattice", [ordered(0.997, changes=0, lattice="triangular")], 2.0, "tunnel"),
])
def test_field_flags(case, runs, T, codes):
    p = analyse_runs(runs, runs[0]["L"], T)
    assert short_flags([f for f in p.flags if not f.startswith("too short")]) == codes, p.flags
    counts = [r.get("phase_changes") for r in runs]
    assert p.phase_changes == (None if None in counts else sum(counts))
    for flag in p.flags:
        if flag.startswith("rare tunnelling"):
            assert f"phases {p.phase_changes} time" in flag and f"the {K} an error" in flag
            assert math.isfinite(p.error["magnetization"])
