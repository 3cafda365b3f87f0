"""The quantities of a run, each stated once.

Primary quantities are what the engine measures and bins: their names, order,
scale, units, meanings and bounds are the engine's own table
(quenlat._engine.PRIMARY_QUANTITIES), read here on first use and nowhere
restated.
Run.results() holds an array bin_<name> of bin means for each, and
timeseries.h5 keeps it under that name, the lattice totals of the energy as
bin_<name>_total (quenlat.output.h5_layout).  What only the analysis needs
is added below: a symbol, and the variance of one measurement that its
autocorrelation time is measured against.

Derived quantities are functions of the primary means; each formula is
written here and nowhere else, and so are the names the outside world reads:
the columns of results.csv, the keys of results.json, the symbols of the
printed summary and the labels of the figures.

A new primary quantity is one row of the engine's table (and its measurement
in the engine); it is binned, written, described and bounds-checked from
there.  A row of _ANALYSIS gives it a symbol and a variance, without which
its autocorrelation time is not estimated.
"""

from __future__ import annotations

import functools
import math
import sys
from dataclasses import dataclass
from typing import Callable, Dict, Mapping, NamedTuple, Optional, Tuple

import numpy as np

from ..sweep import engine

__all__ = [
    "Primary",
    "Derived",
    "PRIMARY",
    "DERIVED",
    "primary",
    "derived",
    "estimator",
    "run_couplings",
    "run_lattice",
    "series_energy",
]


@dataclass(frozen=True)
class Primary:
    """A quantity the engine measures and bins: a row of the engine's table,
    with what the analysis adds."""

    name: str
    """The engine's name: bins in results()["bin_<name>"]; tau_<name> in results.csv."""
    scale: str
    """How the engine scales one measurement: "per site" or "lattice total"."""
    meaning: str
    unit: str
    run_key: Optional[str]
    """The run's own mean of it in results() (mean_mag, mean_ene, ...); None where
    the engine gives only its bins."""
    bounds: Callable[[float, float], Tuple[float, float]]
    """(N, most_energy) -> (least, most) value of one measurement, and so of any mean of
    them; most_energy is the largest |E| of the lattice (engine.most_energy)."""
    symbol: str
    variance: Callable[[Mapping[str, float]], float]
    """Variance of one measurement, from the pooled means of every primary quantity."""
    closure: bool = False
    """The variance is a moment closure, not exact: its tau is approximate and flags nothing."""
    per_correlation_step: bool = False
    """Measured on correlation steps only: a bin weighs as many of them as it holds."""
    with_field_only: bool = False
    """Of interest only where h != 0: without a field it averages to zero by symmetry,
    and its autocorrelation (the slow tunnelling between the two phases) is neither
    reported nor allowed to flag a point."""
    staggered: bool = False
    """Of the staggered magnetization: measured only by the runs whose torus is bipartite
    and some coupling antiferromagnetic (engine.measures_staggered), NaN in the others."""

    @property
    def bin_key(self) -> str:
        return "bin_" + self.name


Means = Callable[[str], np.ndarray]
"""A primary quantity's means by name (one value, or one per row)."""


@dataclass(frozen=True)
class Derived:
    """A function of the primary means, reported with its error."""

    name: str
    column: str
    """Its name in results.csv (<column>_mean, <column>_stderr) and results.json."""
    meaning: str
    unit: str
    symbol: str
    """Column head of the printed summary."""
    label: str
    """Axis label of the figures."""
    formula: Callable[..., np.ndarray]
    """(means, L, T, h, lattice) -> value; lattice: the kind, whose N = engine.sites(L, lattice)."""
    estimate: str
    """Where results() holds the engine's own estimate of one run (run_key); with
    run_mean, the name of the primary quantity whose run mean it is."""
    run_mean: bool = False
    """The estimate is a primary quantity's run mean, under the engine's key for it."""
    run_total: bool = False
    """That estimate is a lattice total: divided by N (engine.sites) for per site."""
    exact: Optional[str] = None
    """The attribute of the exact finite-lattice result (quenlat.exact.kaufman.FiniteLattice),
    which holds at h = 0 only."""
    with_field_only: bool = False
    """Shown in the summary and the figures only where h != 0 (written to the files always)."""
    staggered: bool = False
    """Of the staggered magnetization: NaN where the runs do not measure it, and shown in
    the summary and the figures only where they do (written to the files always)."""

    @property
    def run_key(self) -> str:
        """The engine's own estimate of one run in results(), which the replicas are compared by."""
        return str(primary(self.estimate).run_key) if self.run_mean else self.estimate

    def run_value(self, results: Mapping, L: int) -> float:
        """One run's own estimate, per site; NaN where the run does not give it
        (results of an engine older than the quantity)."""
        value = float(results.get(self.run_key, math.nan))
        return value / _sites(L, run_lattice(results)) if self.run_total else value


def run_lattice(results: Mapping) -> str:
    """The lattice kind of a run's results; the square for a run made before
    there were others, whose results do not name it."""
    return str(results.get("lattice", engine.DEFAULT_LATTICE))


def run_couplings(results: Mapping) -> engine.Couplings:
    """The couplings of a run's results, one or one per bond direction (a
    tuple); J = 1 for a run made before there were others."""
    values = engine.couplings_tuple(results.get("J", 1.0))
    return values[0] if len(values) == 1 else values


def series_energy(bond_sums: np.ndarray, spin_sum: np.ndarray, J: engine.Couplings, h: float) -> np.ndarray:
    """E of each measurement of a run's series, lattice total: the engine's
    bond sums -sum s_i s_j (shape (n,) over every bond, where all bonds have
    one coupling; (n, directions) per bond direction where they differ) and
    spin sums M: E = J * bonds - h M, or bonds @ J - h M."""
    bond_sums = np.asarray(bond_sums)
    couplings = engine.couplings_tuple(J)
    if bond_sums.ndim == 2:
        if bond_sums.shape[1] != len(couplings):
            raise ValueError(f"a series of bond sums in {bond_sums.shape[1]} directions needs as many couplings, "
                             f"not {len(couplings)}")
        bonds = bond_sums @ np.asarray(couplings, dtype=float)
    elif len(set(couplings)) > 1:
        raise ValueError("couplings that differ by direction need the bond sums per direction, "
                         f"shape (n, {len(couplings)}); got one column")
    else:
        # one coupling: times 1.0 changes no bit of the bond sums as floats
        bonds = couplings[0] * bond_sums.astype(float)
    return bonds - h * np.asarray(spin_sum) if h else bonds


# ---------------------------------------------------------------------------
# Variances of one measurement
# ---------------------------------------------------------------------------

# The moments of the magnetization and of the staggered one alike: `of` is
# the prefix of the names of the latter's (STAGGERED).
STAGGERED = "staggered_"


def _var_abs_m(m: Mapping[str, float], of: str = "") -> float:
    return m[of + "m2"] - m[of + "abs_m"] ** 2


def _var_m(m: Mapping[str, float]) -> float:
    return m["m2"] - m["m"] ** 2


def _var_m2(m: Mapping[str, float], of: str = "") -> float:
    return m[of + "m4"] - m[of + "m2"] ** 2


def _var_m4(m: Mapping[str, float], of: str = "") -> float:
    # m^2 ~ Gamma(k, theta) with mean k theta = <m^2>, variance k theta^2:
    # <m^8> = k (k+1) (k+2) (k+3) theta^4.
    var_m2 = _var_m2(m, of)
    if not (var_m2 > 0.0 and m[of + "m2"] > 0.0):
        return 0.0
    theta = var_m2 / m[of + "m2"]
    k = m[of + "m2"] / theta
    m8 = k * (k + 1.0) * (k + 2.0) * (k + 3.0) * theta ** 4
    return m8 - m[of + "m4"] ** 2


def _var_energy(m: Mapping[str, float]) -> float:
    return m["energy2"] - m["energy"] ** 2


def _var_energy2(m: Mapping[str, float]) -> float:
    # E Gaussian
    var_e = _var_energy(m)
    return 4.0 * m["energy"] ** 2 * var_e + 2.0 * var_e ** 2


def _var_structure_factor(m: Mapping[str, float]) -> float:
    # the mean of two Fourier modes: Gamma with shape 2, the Gaussian-field value
    return 0.5 * m["structure_factor"] ** 2


def _unknown_variance(m: Mapping[str, float]) -> float:
    return math.nan


class _Analysis(NamedTuple):
    symbol: str
    variance: Callable[[Mapping[str, float]], float]
    closure: bool = False
    with_field_only: bool = False


_ANALYSIS: Dict[str, _Analysis] = {
    "abs_m": _Analysis("|m|", _var_abs_m),
    "m2": _Analysis("m^2", _var_m2),
    "m4": _Analysis("m^4", _var_m4, closure=True),
    "energy": _Analysis("E", _var_energy),
    "energy2": _Analysis("E^2", _var_energy2, closure=True),
    "structure_factor": _Analysis("S(k_min)", _var_structure_factor, closure=True),
    "m": _Analysis("m", _var_m, with_field_only=True),
    STAGGERED + "abs_m": _Analysis("|m_s|", functools.partial(_var_abs_m, of=STAGGERED)),
    STAGGERED + "m2": _Analysis("m_s^2", functools.partial(_var_m2, of=STAGGERED)),
    STAGGERED + "m4": _Analysis("m_s^4", functools.partial(_var_m4, of=STAGGERED), closure=True),
}
"""What the analysis adds to a row of the engine's table, by name."""


def _primary(row: Mapping) -> Primary:
    name = str(row["name"])
    extra = _ANALYSIS.get(name, _Analysis(name, _unknown_variance, closure=True))
    return Primary(name=name, scale=str(row["scale"]), meaning=str(row["description"]),
                   unit=str(row["unit"]), run_key=row["run_key"], bounds=row["bounds"],
                   symbol=extra.symbol, variance=extra.variance, closure=extra.closure,
                   per_correlation_step=bool(row["fourier"]), with_field_only=extra.with_field_only,
                   staggered=bool(row.get("staggered", False)))


@functools.lru_cache(maxsize=None)
def _primaries() -> Tuple[Primary, ...]:
    # In the engine's order, that of the files' columns: the linearised errors
    # sum over every quantity in this order, and a quantity added at the end
    # leaves the sums of the others bit for bit.
    return tuple(_primary(row) for row in engine._engine.PRIMARY_QUANTITIES)


@functools.lru_cache(maxsize=None)
def _by_name() -> Dict[str, Primary]:
    return {p.name: p for p in _primaries()}


def __getattr__(name: str):
    # PRIMARY is the engine's table, read on first use, so that the package and
    # its command line load without the engine (and the command says so in one
    # line); read it as quantities.PRIMARY where it is used, not imported by name.
    if name == "PRIMARY":
        return _primaries()
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


# ---------------------------------------------------------------------------
# Derived quantities
# ---------------------------------------------------------------------------

def _sites(L: int, lattice: str) -> float:
    return float(engine.sites(L, lattice))


def _abs_magnetization(q: Means, L: int, T: float, h: float, lattice: str = engine.DEFAULT_LATTICE):
    return q("abs_m")


def _energy_per_site(q: Means, L: int, T: float, h: float, lattice: str = engine.DEFAULT_LATTICE):
    return q("energy") / _sites(L, lattice)


def _specific_heat(q: Means, L: int, T: float, h: float, lattice: str = engine.DEFAULT_LATTICE):
    return (q("energy2") - q("energy") ** 2) / (_sites(L, lattice) * T * T)


def _signed_magnetization(q: Means, L: int, T: float, h: float, lattice: str = engine.DEFAULT_LATTICE):
    return q("m")


def _susceptibility(q: Means, L: int, T: float, h: float, lattice: str = engine.DEFAULT_LATTICE,
                    of: str = ""):
    # the finite lattice's estimator, _quenlat's: the fluctuation of |m|,
    # which stays finite where the lattice flips between the two signs
    return (_sites(L, lattice) / T) * (q(of + "m2") - q(of + "abs_m") ** 2)


def _thermodynamic_susceptibility(q: Means, L: int, T: float, h: float, lattice: str = engine.DEFAULT_LATTICE):
    # d<m>/dh, continuous in h through 0 (N <m^2> / T there)
    return (_sites(L, lattice) / T) * (q("m2") - q("m") ** 2)


def _binder(q: Means, L: int, T: float, h: float, lattice: str = engine.DEFAULT_LATTICE, of: str = ""):
    return 1.0 - q(of + "m4") / (3.0 * q(of + "m2") ** 2)


def _staggered_abs_magnetization(q: Means, L: int, T: float, h: float, lattice: str = engine.DEFAULT_LATTICE):
    return q(STAGGERED + "abs_m")


_staggered_susceptibility = functools.partial(_susceptibility, of=STAGGERED)
_staggered_binder = functools.partial(_binder, of=STAGGERED)


def _correlation_length(q: Means, L: int, T: float, h: float, lattice: str = engine.DEFAULT_LATTICE):
    # the engine's second-moment length: S(0) = N <m^2> against S(k_min),
    # at the lattice's own shortest wave vectors
    N = _sites(L, lattice)
    s, m2 = q("structure_factor"), q("m2")
    with np.errstate(invalid="ignore", divide="ignore"):
        x = np.where(s > 1e-12, N * m2 / s - 1.0, 0.0)
        xi = np.sqrt(np.maximum(x, 0.0)) / (2.0 * math.sin(engine.k_min_length(L, lattice) / 2.0))
    # without S(k_min) or m^2 there is no length, not the 0 of a lattice without order
    return np.where(np.isnan(s) | np.isnan(m2), np.nan, xi)


# in the order of the columns of results.csv and the panels of observables.png
DERIVED: Tuple[Derived, ...] = (
    Derived("abs_magnetization", "abs_magnetization", "<|m|>, through the same "
            "linearised error as every derived quantity", "1", "|m|",
            r"$\langle |m| \rangle$", _abs_magnetization, "abs_m", run_mean=True),
    Derived("magnetization", "magnetization", "<m>, the signed magnetization", "1", "m",
            r"magnetization $\langle m \rangle$", _signed_magnetization, "m", run_mean=True,
            with_field_only=True),
    Derived("energy_per_site", "energy", "<E> / N", "J", "e",
            r"energy per site $\langle E \rangle / N$", _energy_per_site, "energy", run_mean=True,
            run_total=True, exact="energy"),
    Derived("specific_heat", "specific_heat", "(<E^2> - <E>^2) / (N T^2)", "1", "C",
            r"specific heat per site $C$", _specific_heat, "specific_heat", exact="specific_heat"),
    Derived("susceptibility", "susceptibility", "N (<m^2> - <|m|>^2) / T at any field, "
            "the finite-lattice estimator", "1/J", "chi",
            r"susceptibility per site $\chi$", _susceptibility, "susceptibility"),
    Derived("thermodynamic_susceptibility", "thermodynamic_susceptibility",
            "N (<m^2> - <m>^2) / T = d<m>/dh at any field, continuous in h", "1/J", "chi_th",
            r"thermodynamic susceptibility per site $\chi_{th}$", _thermodynamic_susceptibility,
            "thermodynamic_susceptibility", with_field_only=True),
    Derived("binder", "binder", "Binder cumulant U = 1 - <m^4> / (3 <m^2>^2)", "1", "U",
            r"Binder cumulant $U$", _binder, "binder"),
    Derived("correlation_length", "correlation_length",
            "second-moment correlation length from S(0) = N <m^2> and S(k_min)", "lattice spacings",
            "xi", r"second-moment correlation length $\xi$", _correlation_length,
            "correlation_length"),
    Derived("staggered_abs_magnetization", "staggered_abs_magnetization",
            "<|m_s|>, m_s = sum e s / N with e = +1 and -1 on the two sublattices", "1", "|m_s|",
            r"staggered magnetization $\langle |m_s| \rangle$", _staggered_abs_magnetization,
            STAGGERED + "abs_m", run_mean=True, staggered=True),
    Derived("staggered_susceptibility", "staggered_susceptibility",
            "N (<m_s^2> - <|m_s|>^2) / T, the staggered susceptibility", "1/J", "chi_s",
            r"staggered susceptibility per site $\chi_s$", _staggered_susceptibility,
            "staggered_susceptibility", staggered=True),
    Derived("staggered_binder", "staggered_binder",
            "Binder cumulant of the staggered magnetization U_s = 1 - <m_s^4> / (3 <m_s^2>^2)", "1", "U_s",
            r"staggered Binder cumulant $U_s$", _staggered_binder, "staggered_binder", staggered=True),
)

_DERIVED: Dict[str, Derived] = {d.name: d for d in DERIVED}


def primary(name: str) -> Primary:
    return _by_name()[name]


def derived(name: str) -> Derived:
    return _DERIVED[name]


def estimator(quantity: Derived, L: int, T: float, h: float = 0.0,
              lattice: str = engine.DEFAULT_LATTICE) -> Callable[[np.ndarray], np.ndarray]:
    """quantity's formula on vectors of every primary mean, in PRIMARY's order, on the last axis."""
    # PRIMARY as its users read it: the module's attribute, loaded on first use
    index = {p.name: k for k, p in enumerate(sys.modules[__name__].PRIMARY)}
    return lambda v: quantity.formula(lambda name: v[..., index[name]], L, T, h, lattice)
