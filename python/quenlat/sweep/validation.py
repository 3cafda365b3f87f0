"""Validation of every engine algorithm against exact results.

Each algorithm runs short simulations where the answer is known exactly:
L = 4 (summed over all 2^16 configurations: E, |m|, m^2 without a field; E,
the signed m, m^2, the specific heat and both susceptibilities in the fields
h = +0.1 and -1.0) and L = 8 and 16 (Kaufman's torus solution, at h = 0 only:
E and the specific heat). Every comparison is a z-score, (estimate - exact)
/ error with the error of quenlat.analysis.point, and fails when |z| > Z_FAIL.
For a correct engine a check fails by chance with probability P_FALSE
(two-sided Gaussian tail); the report prints the family-wise rate for its
number of checks.

`quenlat validate [--budget B] [--seed S]` runs it; budget scales every run
length (1.0 takes under a minute on two cores).
"""

from __future__ import annotations

import math
import time
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence, Tuple

from ..analysis.point import PointAnalysis, analyse_runs
from ..exact.enumeration import MAX_SITES, enumerate_lattice
from ..exact.kaufman import finite_lattice
from ..text.notation import value_error
from ..text.plural import plural
from .engine import algorithm_names

__all__ = ["Z_FAIL", "P_FALSE", "Check", "ValidationReport", "run_validation", "format_report"]

Z_FAIL = 4.0
P_FALSE = math.erfc(Z_FAIL / math.sqrt(2.0))
"""Chance that one correct check has |z| > Z_FAIL: about 6.3e-5."""

FIELD_QUANTITIES = ("energy_per_site", "magnetization", "m2", "specific_heat", "susceptibility",
                    "thermodynamic_susceptibility")

# (L, h, temperatures, quantities compared); L = 4 against enumeration, larger L
# against Kaufman, which holds at h = 0 only.  The weak field leaves both phases
# of the small lattice in play, so <m> tests their balance; it is not put at
# T = 1.5, where single-spin updates cross between the phases so rarely that the
# error bars come out too small.  The strong negative field tests the sign.
POINTS: Tuple[Tuple[int, float, Tuple[float, ...], Tuple[str, ...]], ...] = (
    (4, 0.0, (1.5, 2.269, 3.5), ("energy_per_site", "abs_magnetization", "m2")),
    (8, 0.0, (2.0, 2.269, 3.0), ("energy_per_site", "specific_heat")),
    (16, 0.0, (1.8, 2.6), ("energy_per_site", "specific_heat")),
    (4, 0.1, (2.269, 4.0), FIELD_QUANTITIES),
    (4, -1.0, (1.5, 4.0), FIELD_QUANTITIES),
)

MEASUREMENTS = 200000
"""Measurements per replica at budget 1."""
REPLICAS = 2
EQUILIBRATION = 2000
"""Units of every algorithm before measuring, whatever the budget.  A sweep-type
unit relaxes the lattice in O(L^2 / 4) of them near T_c, a cluster unit (at least
about N spins flipped) in far fewer: 2000 is ample for L <= 16 in either, and
costs at most 1% of a run at budget 1."""


@dataclass
class Check:
    """One comparison of a simulated quantity with its exact value."""

    algorithm: str
    L: int
    T: float
    h: float
    quantity: str
    value: float
    error: float
    exact: float
    z: float
    passed: bool


@dataclass
class ValidationReport:
    budget: float
    seed: int
    checks: List[Check] = field(default_factory=list)
    warnings: List[str] = field(default_factory=list)
    """Flags raised by the error analysis (short runs, drifting equilibration)."""
    seconds: float = 0.0

    @property
    def passed(self) -> bool:
        return bool(self.checks) and all(c.passed for c in self.checks)

    @property
    def family_false_alarm(self) -> float:
        """Chance that at least one check of a correct engine fails."""
        return -math.expm1(len(self.checks) * math.log1p(-P_FALSE))


def _reference(L: int, T: float, h: float) -> Dict[str, float]:
    if L * L <= MAX_SITES:
        e = enumerate_lattice(L, T, h)
        return {"energy_per_site": e.energy, "specific_heat": e.specific_heat,
                "abs_magnetization": e.abs_m, "magnetization": e.magnetization, "m2": e.m2,
                "susceptibility": e.susceptibility,
                "thermodynamic_susceptibility": e.thermodynamic_susceptibility}
    if h != 0.0:
        raise ValueError(f"no exact values for L = {L} in a field")
    f = finite_lattice(L, T)
    return {"energy_per_site": f.energy, "specific_heat": f.specific_heat}


def _run_point(engine, algorithm: str, L: int, T: float, h: float, measurements: int,
               seed: int) -> PointAnalysis:
    results = []
    for r in range(REPLICAS):
        run = engine.Run(algorithm, L, T, seed=seed + r, measurements=measurements,
                         equilibration=EQUILIBRATION, h=h)
        run.advance()
        results.append(run.results())
    return analyse_runs(results, L, T)


def run_validation(budget: float = 1.0, seed: int = 1, *,
                   algorithms: Optional[Sequence[str]] = None,
                   reference_temperature_scale: float = 1.0,
                   reference_field_scale: float = 1.0) -> ValidationReport:
    """Run every algorithm at every validation point and compare with the exact values.

    reference_temperature_scale and reference_field_scale evaluate the exact
    values at a scaled temperature or field: anything but 1 is a wrong
    reference, which a working validation must catch (the field scale only
    where h != 0).  algorithms: all the engine's if None.
    """
    from .. import _engine  # compiled; imported here so that the module loads without it

    if not budget > 0:
        raise ValueError(f"budget must be positive, got {budget!r}")
    measurements = max(256, int(round(MEASUREMENTS * budget)))
    report = ValidationReport(budget=budget, seed=seed)
    start = time.perf_counter()
    index = 0
    for algorithm in algorithm_names() if algorithms is None else algorithms:
        for L, h, temperatures, quantities in POINTS:
            for T in temperatures:
                point_seed = (seed * 1009 + index * REPLICAS) % _engine.SEED_SPACE
                index += 1
                point = _run_point(_engine, algorithm, L, T, h, measurements, point_seed)
                ref = _reference(L, T * reference_temperature_scale, h * reference_field_scale)
                for flag in point.flags:
                    report.warnings.append(f"{algorithm} L={L} T={T} h={h:g}: {flag}")
                for q in quantities:
                    value, error = point.mean[q], point.error[q]
                    z = (value - ref[q]) / error if error > 0 else math.copysign(math.inf, value - ref[q])
                    report.checks.append(Check(algorithm, L, T, h, q, value, error, ref[q], z,
                                               passed=bool(abs(z) <= Z_FAIL)))
    report.seconds = time.perf_counter() - start
    return report


def format_report(report: ValidationReport) -> str:
    """A table of every check, the warnings and the verdict."""
    measured = [value_error(c.value, c.error) for c in report.checks]
    width = max([len("value(error)")] + [len(m) for m in measured]) + 2
    lines = [f"quenlat validation: budget {report.budget:g}, seed {report.seed}",
             f"{'algorithm':<13}{'L':>3}{'T':>7}{'h':>6}  {'quantity':<18}{'value(error)':>{width}}"
             f"{'exact':>12}{'z':>8}"]
    for c, m in zip(report.checks, measured):
        lines.append(f"{c.algorithm:<13}{c.L:>3}{c.T:>7.3f}{c.h:>6g}  {c.quantity:<18}"
                     f"{m:>{width}}{c.exact:>12.6f}{c.z:>8.2f}  "
                     f"{'ok' if c.passed else 'FAIL'}")
    for w in report.warnings:
        lines.append(f"warning: {w}")
    failed = sum(not c.passed for c in report.checks)
    lines.append(f"{plural(len(report.checks), 'check')}, fail at |z| > {Z_FAIL:g} (per check "
                 f"false alarm {P_FALSE:.1e}, all {len(report.checks)} together "
                 f"{report.family_false_alarm:.1e}); {failed} failed; {report.seconds:.1f} s")
    lines.append("PASS" if report.passed else "FAIL")
    return "\n".join(lines)
