"""Validation of every engine algorithm against exact results.

Each algorithm runs short simulations where the answer is known exactly:
the square torus of L = 4 (summed over all 2^16 configurations: E, |m|, m^2
without a field; E, the signed m, m^2, the specific heat and both
susceptibilities in the fields h = +0.1 and -1.0) and L = 8 and 16
(Kaufman's torus solution, at h = 0 only: E and the specific heat); then,
for the algorithms that run them, the other lattices and couplings, each
against the enumeration of its small torus: the 4 x 4 triangular torus
(ferromagnetic, and frustrated in a field), the 2 x 3 x 3 honeycomb torus
(antiferromagnetic in a field) and the 4 x 4 square torus with Jx != Jy and
with J = -1 in a field. The cluster algorithms are not run on frustrated
couplings: they are exact there, but their clusters span the torus and a
run needs hundreds of steps per independent measurement, far more than a
validation affords (the test suite checks them there with long runs). Every comparison is a z-score, (estimate - exact)
/ error with the error of quenlat.analysis.point, and fails when |z| > Z_FAIL.
For a correct engine a check fails by chance with probability P_FALSE
(two-sided Gaussian tail); the report prints the family-wise rate for its
number of checks.

`quenlat validate [--budget B] [--seed S]` runs it; budget scales every run
length (1.0 takes under a minute on two cores).
"""

from __future__ import annotations

import functools
import math
import time
from dataclasses import dataclass, field
from typing import Callable, Dict, List, NamedTuple, Optional, Sequence, Tuple, Union

from ..analysis.point import PointAnalysis, analyse_runs
from ..exact.enumeration import MAX_SITES, enumerate_lattice
from ..exact.kaufman import finite_lattice
from ..exact.torus_enumeration import enumerate_torus
from ..text.notation import value_error
from ..text.plural import plural
from .auto_algorithm import CLUSTERS, frustrated
from .engine import algorithm_names, couplings_tuple, runs_lattice, unit_couplings

__all__ = ["Z_FAIL", "P_FALSE", "Check", "ValidationReport", "run_validation", "format_report"]

Z_FAIL = 4.0
P_FALSE = math.erfc(Z_FAIL / math.sqrt(2.0))
"""Chance that one correct check has |z| > Z_FAIL: about 6.3e-5."""

FIELD_QUANTITIES = ("energy_per_site", "magnetization", "m2", "specific_heat", "susceptibility",
                    "thermodynamic_susceptibility")

ORDER_QUANTITIES = ("energy_per_site", "abs_magnetization", "m2", "specific_heat")


class Point(NamedTuple):
    """Temperatures of one lattice, couplings, size and field, and the quantities compared."""

    L: int
    h: float
    temperatures: Tuple[float, ...]
    quantities: Tuple[str, ...]
    lattice: str = "square"
    J: Union[float, Tuple[float, ...]] = 1.0
    share: float = 1.0
    """Of the budget's measurements: the small tori of the other lattices are
    checked on a quarter, so that they add a few seconds to the whole."""


# The square torus with J = 1: L = 4 against enumeration, larger L against
# Kaufman, which holds at h = 0 only.  The weak field leaves both phases of
# the small lattice in play, so <m> tests their balance; it is not put at
# T = 1.5, where single-spin updates cross between the phases so rarely that
# the error bars come out too small.  The strong negative field tests the sign.
# Then the other lattices and couplings, each where its algorithms run it:
# temperatures near each torus's ordering, fields that break its symmetry.
POINTS: Tuple[Point, ...] = (
    Point(4, 0.0, (1.5, 2.269, 3.5), ("energy_per_site", "abs_magnetization", "m2")),
    Point(8, 0.0, (2.0, 2.269, 3.0), ("energy_per_site", "specific_heat")),
    Point(16, 0.0, (1.8, 2.6), ("energy_per_site", "specific_heat")),
    Point(4, 0.1, (2.269, 4.0), FIELD_QUANTITIES),
    Point(4, -1.0, (1.5, 4.0), FIELD_QUANTITIES),
    Point(4, 0.0, (1.8,), ORDER_QUANTITIES, "square", (1.0, 0.5), 0.25),
    Point(4, 0.3, (1.5,), FIELD_QUANTITIES, "square", -1.0, 0.25),
    Point(4, 0.0, (3.0, 4.5), ORDER_QUANTITIES, "triangular", 1.0, 0.25),
    Point(4, 0.5, (1.0,), FIELD_QUANTITIES, "triangular", -1.0, 0.25),
    Point(3, 0.3, (1.0,), FIELD_QUANTITIES, "honeycomb", -1.0, 0.25),
)

MEASUREMENTS = 200000
"""Measurements per replica at budget 1."""
MIN_MEASUREMENTS = 4096
"""Per replica at any budget: fewer leave the errors of the specific heat and the
susceptibilities, whose measurements are skewed, too uncertain for |z| <= Z_FAIL
(1500 gave a correct Swendsen-Wang a z of -4.3 on the honeycomb torus)."""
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
    lattice: str = "square"
    J: Tuple[float, ...] = (1.0,)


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


@functools.lru_cache(maxsize=None)
def _reference(point: Point, T: float, h: float) -> Dict[str, float]:
    """The exact values at a point (the same for every algorithm: computed once)."""
    L = point.L
    if point.lattice != "square" or not unit_couplings(point.J):
        e = enumerate_torus(point.lattice, L, T, J=point.J, h=h)
        return {"energy_per_site": e.energy, "specific_heat": e.specific_heat,
                "abs_magnetization": e.abs_m, "magnetization": e.magnetization, "m2": e.m2,
                "susceptibility": e.susceptibility,
                "thermodynamic_susceptibility": e.thermodynamic_susceptibility}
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


def _run_point(engine, algorithm: str, point: Point, T: float, measurements: int,
               seed: int) -> PointAnalysis:
    # the square with J = 1 as the runs have always been made: the settings' defaults
    lattice = {} if point.lattice == "square" and unit_couplings(point.J) else \
        {"lattice": point.lattice, "J": point.J}
    results = []
    for r in range(REPLICAS):
        run = engine.Run(algorithm, point.L, T, seed=seed + r, measurements=measurements,
                         equilibration=EQUILIBRATION, h=point.h, **lattice)
        run.advance()
        results.append(run.results())
    return analyse_runs(results, point.L, T)


def run_validation(budget: float = 1.0, seed: int = 1, *,
                   algorithms: Optional[Sequence[str]] = None,
                   reference_temperature_scale: float = 1.0,
                   reference_field_scale: float = 1.0,
                   progress: Optional[Callable[[str], None]] = None) -> ValidationReport:
    """Run every algorithm at every validation point it runs and compare with the exact values.

    reference_temperature_scale and reference_field_scale evaluate the exact
    values at a scaled temperature or field: anything but 1 is a wrong
    reference, which a working validation must catch (the field scale only
    where h != 0).  algorithms: all the engine's if None.  progress, if
    given, is called with one line as each algorithm finishes.
    """
    from .. import _engine  # compiled; imported here so that the module loads without it

    if not budget > 0:
        raise ValueError(f"budget must be positive, got {budget!r}")
    measurements = int(round(MEASUREMENTS * budget))
    report = ValidationReport(budget=budget, seed=seed)
    start = time.perf_counter()
    names = algorithm_names() if algorithms is None else tuple(algorithms)
    # Each run of an algorithm at a point and temperature has its own index,
    # the square J = 1 ones first, numbered as they were before the other lattices.
    square = [(p, T) for p in POINTS if p.lattice == "square" and unit_couplings(p.J) for T in p.temperatures]
    others = [(p, T) for p in POINTS for T in p.temperatures if (p, T) not in square]
    indices = {(a, p, T): i for i, (a, (p, T)) in enumerate(
        [(a, pt) for a in names for pt in square] + [(a, pt) for a in names for pt in others])}
    for algorithm in names:
        began, checks_before = time.perf_counter(), len(report.checks)
        for point in POINTS:
            if not runs_lattice(algorithm, point.lattice, point.J) or (
                    algorithm in CLUSTERS and frustrated(point.lattice, point.L, point.J)):
                continue
            for T in point.temperatures:
                point_seed = (seed * 1009 + indices[algorithm, point, T] * REPLICAS) % _engine.SEED_SPACE
                analysed = _run_point(_engine, algorithm, point, T, max(MIN_MEASUREMENTS, int(measurements * point.share)),
                                      point_seed)
                ref = _reference(point, T * reference_temperature_scale, point.h * reference_field_scale)
                where = _where(algorithm, point, T)
                for flag in analysed.flags:
                    report.warnings.append(f"{where}: {flag}")
                for q in point.quantities:
                    value, error = analysed.mean[q], analysed.error[q]
                    z = (value - ref[q]) / error if error > 0 else math.copysign(math.inf, value - ref[q])
                    report.checks.append(Check(algorithm, point.L, T, point.h, q, value, error, ref[q], z,
                                               passed=bool(abs(z) <= Z_FAIL), lattice=point.lattice,
                                               J=couplings_tuple(point.J)))
        if progress is not None:
            mine = report.checks[checks_before:]
            progress(f"{algorithm}: {plural(len(mine), 'check')}, {sum(not c.passed for c in mine)} failed, "
                     f"{time.perf_counter() - began:.1f} s")
    report.seconds = time.perf_counter() - start
    return report


def _couplings_text(J: Sequence[float]) -> str:
    return ",".join(f"{j:g}" for j in J)


def _where(algorithm: str, point: Point, T: float) -> str:
    lattice = "" if point.lattice == "square" and unit_couplings(point.J) else \
        f" {point.lattice} J={_couplings_text(couplings_tuple(point.J))}"
    return f"{algorithm}{lattice} L={point.L} T={T} h={point.h:g}"


def format_report(report: ValidationReport) -> str:
    """A table of every check, the warnings and the verdict."""
    measured = [value_error(c.value, c.error) for c in report.checks]
    width = max([len("value(error)")] + [len(m) for m in measured]) + 2
    lines = [f"quenlat validation: budget {report.budget:g}, seed {report.seed}",
             f"{'algorithm':<17}{'L':>3}{'T':>7}{'h':>6}  {'quantity':<29}{'lattice':<12}{'J':<10}"
             f"{'value(error)':>{width}}{'exact':>12}{'z':>8}"]
    for c, m in zip(report.checks, measured):
        lines.append(f"{c.algorithm:<17}{c.L:>3}{c.T:>7.3f}{c.h:>6g}  {c.quantity:<29}{c.lattice:<12}"
                     f"{_couplings_text(c.J):<10}{m:>{width}}{c.exact:>12.6f}{c.z:>8.2f}  "
                     f"{'ok' if c.passed else 'FAIL'}")
    for w in report.warnings:
        lines.append(f"warning: {w}")
    failed = sum(not c.passed for c in report.checks)
    lines.append(f"{plural(len(report.checks), 'check')}, fail at |z| > {Z_FAIL:g} (per check "
                 f"false alarm {P_FALSE:.1e}, all {len(report.checks)} together "
                 f"{report.family_false_alarm:.1e}); {failed} failed; {report.seconds:.1f} s")
    lines.append("PASS" if report.passed else "FAIL")
    return "\n".join(lines)
