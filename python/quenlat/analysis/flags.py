"""The flags of a point: a replica with fewer than MIN_TAUS tau_int of
measurements (the slowest of the quantities whose variance is exact: |m|,
m^2 and E), or whose equilibration energy still drifts (the means of the
last two quarters of equilibration_energy differ by more than DRIFT_SIGMAS
errors); and replicas that disagree with each other beyond their own errors.
The flags are sentences for results.json; short_flags gives the codes of
results.csv and the summary.

The replicas are compared because neither of the other flags, nor the
pooled error, can see a replica stuck in a metastable state (a lattice
frozen into two stripes below T_c, say): its equilibration series is flat,
its own autocorrelation time is short, and the Gamma method over the pooled
bins, a linearisation about the pooled mean, takes the offset between the
replicas for a fluctuation of long period at most.  For each quantity of
REPLICA_QUANTITIES, each replica's own mean x_r and its Gamma-method error
s_r from its own bins give

    chi^2 = sum_r (x_r - xbar)^2 / s_r^2,   xbar = sum_r (x_r / s_r^2) / sum_r (1 / s_r^2)

for n - 1 degrees of freedom, n replicas; its p-value is chi2_sf.  The point
is flagged when that p-value falls below REPLICA_FALSE_ALARM divided among
the quantities.  inconsistent_replicas tells from a point's flags whether it
was flagged so, for analyses that leave such points out.

In a field two more faults show, which none of the above can see:

* metastable: in equilibrium <m> has the sign of h (flipping every spin
  maps each configuration of the other sign onto one of less energy), yet
  a lattice that ordered against the field below T_c stays there for ever,
  with a flat energy and a short tau.  A point whose <m> has the sign
  against h by more than METASTABLE_SIGMAS errors is flagged.
* rare tunnelling: the slowest process below T_c is the passage of m from
  one phase to the other, which the engine counts (phase_changes, a phase
  entered where |m| reaches quenlat._engine.PHASE_ENTRY on its side).  A
  run that saw it a few times gives an error of <m> that cannot be trusted:
  the Gamma method measures the spread of what it saw.  The other phase
  weighs at least other_phase_share; where that share, left out or badly
  sampled, moves <m> by more than its error, the point needs at least
  MIN_PHASE_CHANGES passages over its replicas.  A count that is unknown
  (results of an engine that did not count) flags nothing, and nor does a
  lattice that m does not order (an antiferromagnet, frustrated or not):
  its m has no two phases to pass between.
"""

from __future__ import annotations

import math
from types import MappingProxyType
from typing import List, Mapping, NamedTuple, Optional, Sequence

import numpy as np

from ..exact.critical import critical_temperature
from ..sweep.engine import DEFAULT_LATTICE, sites
from ..text.notation import value_error
from ..text.plural import plural
from .order_parameter import MAGNETIZATION, order_parameter
from .quantities import derived

__all__ = ["MIN_TAUS", "DRIFT_SIGMAS", "NO_BINS", "REPLICA_FALSE_ALARM", "REPLICA_QUANTITIES",
           "ReplicaRun", "ReplicaChi2", "equilibration_drift", "chi2_sf", "replica_chi2",
           "replica_flags", "point_flags", "REPLICAS_DISAGREE", "short_flags",
           "inconsistent_replicas", "METASTABLE_SIGMAS", "MIN_PHASE_CHANGES", "other_phase_share",
           "field_flags", "FLAG_LEGEND"]

MIN_TAUS = 50.0
"""A replica shorter than this many tau_int (slowest quantity) is flagged."""

DRIFT_SIGMAS = 4.0
"""Last two quarters of the equilibration energy further apart than this many errors: flagged."""

REPLICA_FALSE_ALARM = 1e-3
"""The chance, per point, that replicas which all sample the same distribution
are flagged as disagreeing: each of the REPLICA_QUANTITIES is flagged below a
p-value of REPLICA_FALSE_ALARM / len(REPLICA_QUANTITIES), so that by
Bonferroni's inequality the point's rate is at most this, whatever the
correlation of the quantities.  A sweep of a hundred points then raises a
false alarm about once in ten sweeps, while a replica stuck in a metastable
state usually differs in e by tens to thousands of its errors (p far below
1e-10)."""

REPLICA_QUANTITIES = ("energy_per_site", "abs_magnetization")
"""The derived quantities (quenlat.analysis.quantities) whose replica means are
compared: e and |m|, each the mean of one primary quantity, so that a
replica's own bins give its mean and error directly."""

METASTABLE_SIGMAS = 3.0
"""<m> against the sign of h by more than this many errors: flagged as metastable.
Where the true <m> is near 0 (above T_c in a weak field) an honest error
gives a false alarm with a chance of 0.13% per point; a lattice ordered
against the field is off by hundreds to thousands of errors."""

MIN_PHASE_CHANGES = 16
"""Passages of m between the phases that a point in a field below T_c must
have seen, over its replicas, where the other phase matters at its error.

Measured on the 8 x 8 torus with Metropolis against the exact <m> of the
transfer matrix (bench/phase_passages.py), at T = 2.0, h = 0.02 (the other
phase weighs 30%; 940 runs of every length) and T = 1.8, h = 0.05 (3%; 760
runs, most of them stretches of 24 long ones): with fewer than 16 passages
|<m> - exact| exceeds 3 errors in 3% to 20% of the runs (by far more with a
few), from 16 on in 0.5% and none, and 2 errors in 6% and 4%, as a normal
deviate does (0.3%, 4.6%).  An error from a handful of passages measures
the spread of those few, like a variance from a handful of samples."""

NO_BINS = "no complete bins"

REPLICAS_DISAGREE = "replicas"
"""The code of a point whose replicas disagree (results.csv, the summary)."""

_DISAGREE = "replicas disagree"
_METASTABLE = "metastable"
_RARE = "rare tunnelling"

_NOTHING: Mapping[str, float] = MappingProxyType({})


class ReplicaRun(NamedTuple):
    """What the flags look at in one replica's run."""

    measurements: int
    equilibration_energy: np.ndarray
    equilibration_units: np.ndarray
    measure_every: int
    mean: Mapping[str, float] = _NOTHING
    """The replica's own mean of each of REPLICA_QUANTITIES, from its own bins."""
    error: Mapping[str, float] = _NOTHING
    """Its Gamma-method error from the same bins: 0 when they are all the same, NaN when unknown."""
    phase_changes: Optional[int] = None
    """The passages of m between the phases while it measured; None where unknown."""


class ReplicaChi2(NamedTuple):
    """The replicas' means of one quantity tested against their own errors."""

    chi2: float
    dof: int
    p: float
    """P(chi^2 at least this large) for replicas that sample the same distribution."""


def equilibration_drift(series: np.ndarray, units: np.ndarray, tau_units: float = 0.0) -> float:
    """Difference of the means of the last two quarters of an equilibration series, in errors.

    The points are spaced by du units; with tau_units the autocorrelation
    time in the same units, each quarter's variance of the mean is
    inflated by 1 + 2 tau / du. NaN when there are too few points or no
    spread.
    """
    series = np.asarray(series, dtype=float)
    n = series.size
    q = n // 4
    if q < 2:
        return math.nan
    third, fourth = series[n - 2 * q:n - q], series[n - q:]
    du = float(units[1] - units[0]) if len(units) > 1 else 1.0
    inflate = 1.0 + 2.0 * max(tau_units, 0.0) / max(du, 1e-300)
    var = (third.var(ddof=1) + fourth.var(ddof=1)) / q * inflate
    if not var > 0.0:
        return 0.0 if third.mean() == fourth.mean() else math.inf
    return float((fourth.mean() - third.mean()) / math.sqrt(var))


def chi2_sf(x: float, dof: int) -> float:
    """P(X >= x) for X chi^2-distributed with dof degrees of freedom.

    That is Q(dof / 2, x / 2), the regularised upper incomplete gamma
    function, which for whole dof has a closed form: with y = x / 2,

        dof = 2k:      Q = e^-y sum_{j<k} y^j / j!
        dof = 2k + 1:  Q = erfc(sqrt y) + e^-y sum_{j<k} y^(j + 1/2) / Gamma(j + 3/2)

    (the recurrence Q(a + 1, y) = Q(a, y) + y^a e^-y / Gamma(a + 1) from
    Q(1, y) = e^-y and Q(1/2, y) = erfc(sqrt y)).  The terms are all positive
    and are summed from their logarithms, so that the result underflows only
    where it is itself below the smallest double.
    """
    if not (dof >= 1 and dof == int(dof)):
        raise ValueError(f"the degrees of freedom must be a whole number >= 1, got {dof!r}")
    if math.isnan(x):
        return math.nan
    if x <= 0.0:
        return 1.0
    if x == math.inf:
        return 0.0
    y = 0.5 * x
    k, odd = divmod(int(dof), 2)
    log_y = math.log(y)
    if odd:
        head = math.erfc(math.sqrt(y))
        logs = [(j + 0.5) * log_y - y - math.lgamma(j + 1.5) for j in range(k)]
    else:
        head = 0.0
        logs = [j * log_y - y - math.lgamma(j + 1.0) for j in range(k)]
    if not logs:
        return head
    top = max(logs)
    return min(1.0, head + math.exp(top) * math.fsum(math.exp(v - top) for v in logs))


def replica_chi2(means: Sequence[float], errors: Sequence[float]) -> Optional[ReplicaChi2]:
    """chi^2 of the replicas' means about their weighted mean, each in its own error.

    A replica whose mean or error is not finite (no bins, or too few for an
    error) cannot be judged and is left out; None when fewer than two remain.
    An error of 0 means that every bin of the replica is the same: such a
    replica weighs infinitely, so that the weighted mean is its value and it
    adds nothing to chi^2 (the limit of the formula as its error goes to 0);
    the others are measured from that value by their own errors.  Two of them
    at different values can come from no one distribution: chi^2 = inf, p = 0.
    """
    pairs = [(float(x), float(s)) for x, s in zip(means, errors)
             if math.isfinite(x) and math.isfinite(s) and s >= 0.0]
    if len(pairs) < 2:
        return None
    dof = len(pairs) - 1
    exact = {x for x, s in pairs if s == 0.0}
    if len(exact) > 1:
        return ReplicaChi2(math.inf, dof, 0.0)
    if exact:
        centre = exact.pop()
    else:
        weights = [1.0 / (s * s) for _, s in pairs]
        centre = math.fsum(w * x for w, (x, _) in zip(weights, pairs)) / math.fsum(weights)
    chi2 = math.fsum(((x - centre) / s) ** 2 for x, s in pairs if s > 0.0)
    return ReplicaChi2(chi2, dof, chi2_sf(chi2, dof))


def _exponent(x: float) -> str:
    """x to one digit, small ones with an unpadded exponent: 3e-92, 5e-4, 0.02."""
    text = f"{x:.0e}" if 0.0 < x < 0.01 else f"{x:.1g}"
    if "e" not in text:
        return text
    mantissa, exponent = text.split("e")
    return f"{mantissa}e{int(exponent)}"


def replica_flags(runs: Sequence[ReplicaRun]) -> List[str]:
    """A sentence for each of REPLICA_QUANTITIES whose replica means disagree
    (chi2 p-value below REPLICA_FALSE_ALARM / len(REPLICA_QUANTITIES))."""
    if len(runs) < 2:
        return []
    alarm = REPLICA_FALSE_ALARM / len(REPLICA_QUANTITIES)
    found: List[str] = []
    for name in REPLICA_QUANTITIES:
        test = replica_chi2([run.mean.get(name, math.nan) for run in runs],
                            [run.error.get(name, math.nan) for run in runs])
        if test is None or not test.p < alarm:
            continue
        symbol = derived(name).symbol
        p = f"p = {_exponent(test.p)}" if test.p > 0.0 or test.chi2 == math.inf else "p < 1e-300"
        why = (f": replicas with the same {symbol} in every bin sit at different values"
               if test.chi2 == math.inf else "")
        found.append(f"{_DISAGREE}: their means of {symbol} differ by "
                     f"chi^2 = {test.chi2:.1f} "
                     f"for {plural(test.dof, 'degree of freedom', 'degrees of freedom')} "
                     f"({p}, alarm below {_exponent(alarm)}){why}; one of them may be stuck in "
                     "a metastable state")
    return found


def other_phase_share(abs_m: float, L: int, T: float, h: float, lattice: str = DEFAULT_LATTICE) -> float:
    """The least share of the time that equilibrium gives the phase against the field.

    Flipping every spin maps a configuration of the field's phase onto one
    of the other, its weight multiplied by exp(-2 |h| |M| / T): the phases
    weigh in the ratio <exp(-2 |h| |M| / T)>, at least exp(-2 |h| N <|m|> / T)
    by Jensen's inequality, so that the share is at least 1 / (1 + exp(x)),
    x = 2 |h| N <|m|> / T.
    """
    x = 2.0 * abs(h) * sites(L, lattice) * abs_m / T
    return math.exp(-x) / (1.0 + math.exp(-x)) if x >= 0.0 else math.nan


def field_flags(p) -> List[str]:
    """The flags of a point in a field (a PointAnalysis): <m> against the
    field, and too few passages between the phases below T_c."""
    h = p.h
    m, err = p.mean.get("magnetization", math.nan), p.error.get("magnetization", math.nan)
    if h == 0.0 or math.isnan(m):
        return []
    found: List[str] = []
    if m * h < 0.0 and not abs(m) <= METASTABLE_SIGMAS * err:
        found.append(f"{_METASTABLE}: <m> = {value_error(m, err)} has the sign against h = {h:g}, "
                     "which in equilibrium it never has: the lattice ordered against the field "
                     "and stayed there")
    passages = p.phase_changes
    # below the lattice's own T_c only (not where it has none, or none is
    # known), and only where m is what orders
    if (not p.T < critical_temperature(p.lattice, p.J) or passages is None
            or order_parameter(p.lattice, p.J) != MAGNETIZATION):
        return found
    abs_m = p.mean.get("abs_magnetization", math.nan)
    share = other_phase_share(abs_m, p.L, p.T, h, p.lattice)
    shift = 2.0 * share * abs_m
    if passages < MIN_PHASE_CHANGES and not shift <= err:
        against = f"more than its error {err:.2g}" if math.isfinite(err) else "and <m> has no error"
        found.append(f"{_RARE}: m passed between the two phases {plural(passages, 'time')}, fewer "
                     f"than the {MIN_PHASE_CHANGES} an error of <m> needs to be trusted; the phase "
                     f"against the field weighs at least {share:.2g} and moves <m> by {shift:.2g}, "
                     f"{against}")
    return found


def point_flags(p, runs: Sequence[ReplicaRun]) -> List[str]:
    """The flags of a point analysed from its bins (a PointAnalysis), one replica run each."""
    found: List[str] = []
    tau_max = p.tau_max
    slowest = max((q for q in p.tau if math.isfinite(p.tau[q].tau) and not p.tau[q].approximate),
                  key=lambda q: p.tau[q].tau, default=None)
    for r, run in enumerate(runs):
        tag = f"replica {r}: " if len(runs) > 1 else ""
        n = run.measurements
        if slowest is not None and n < MIN_TAUS * tau_max:
            found.append(f"{tag}too short: {n} measurements = {n / tau_max:.1f} tau_int "
                         f"of {slowest} (tau_int = {tau_max:.3g}), fewer than {MIN_TAUS:g}")
        tau_e = p.tau["energy"].tau if "energy" in p.tau else math.nan
        z = equilibration_drift(run.equilibration_energy, run.equilibration_units,
                                tau_e * run.measure_every if math.isfinite(tau_e) else 0.0)
        if math.isfinite(z) and abs(z) > DRIFT_SIGMAS or z == math.inf:
            found.append(f"{tag}equilibration energy still drifting: its last two quarters "
                         f"differ by {z:+.1f} errors")
    found.extend(replica_flags(runs))
    found.extend(field_flags(p))
    return found


# words of a flag -> its code in results.csv
_FLAG_CODES = (("too short", "short"), ("drifting", "drift"), (NO_BINS, "nobins"),
               (_DISAGREE, REPLICAS_DISAGREE), (_METASTABLE, "metastable"), (_RARE, "tunnel"))

FLAG_LEGEND = (f"short = fewer than {MIN_TAUS:g} tau_int of measurements, drift = equilibration "
               "still drifting, replicas = replicas disagree beyond their errors, metastable = <m> "
               "against the field, tunnel = too few passages between the phases for the error of <m>")
"""The codes of short_flags, as the summary explains them."""


def short_flags(flags: Sequence[str]) -> str:
    """The flags of a point as a short string for CSV and tables: "short;drift", or ""."""
    codes = []
    for flag in flags:
        code = next((c for words, c in _FLAG_CODES if words in flag), "other")
        if code not in codes:
            codes.append(code)
    return ";".join(codes)


def inconsistent_replicas(flags: Sequence[str] | str) -> bool:
    """True when a point's replicas disagree beyond their errors.

    flags are the point's flags as sentences (PointStats.flags,
    Results.flags, results.json) or codes (a results.csv field, "short;replicas",
    or its codes one by one).  Such a point's pooled mean mixes states the
    replicas did not share, and its pooled error does not cover the spread:
    reweighting and finite-size fits should leave it out.
    """
    if isinstance(flags, str):
        flags = flags.split(";") if flags else []
    return any(f == REPLICAS_DISAGREE or _DISAGREE in f for f in flags)
