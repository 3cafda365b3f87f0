"""A sweep's results as arrays: what quenlat.sweep() and quenlat.load() return.

Every (L, T) point is analysed as for results.csv (quenlat.analysis): the
bins of its replicas pooled, bias-corrected jackknife means, Gamma-method
errors, integrated autocorrelation times and flags.  The arrays have one row
per lattice size and one column per temperature, in the order of `sizes` and
`temps`; the quantities go by their names in quenlat.analysis.quantities.
"""

from __future__ import annotations

import importlib
import math
from typing import Any, Dict, List, Optional, Sequence, Tuple

import numpy as np

from .analysis import quantities
from .analysis.quantities import DERIVED
from .analysis.sweep_analysis import analyse_sweep
from .reweighting import run_samples
from .reweighting.curves import checked_temps, curves_of, reweighter
from .reweighting.field import field_curves
from .text.plural import plural

__all__ = ["Results", "DEFAULT_BLOCKS"]

DEFAULT_BLOCKS = 20
"""Jackknife blocks per run of a reweighted curve."""


def _frozen(values) -> np.ndarray:
    array = np.array(values)
    array.setflags(write=False)
    return array


def _needs(package: str, method: str):
    """The optional package, or an ImportError that names the extra to install."""
    try:
        return importlib.import_module(package)
    except ImportError as exc:
        raise ImportError(f"Results.{method}() needs {package}, an optional extra of quenlat: "
                          f"pip install 'quenlat[{package}]' ({exc})") from None


class Results:
    """The analysed points and raw bins of one sweep.

    Arrays, each of shape (len(sizes), len(temps)):

    * ``mean[q]``, ``error[q]`` for every derived quantity q in ``quantities``
      (per site; the error by the Gamma method over the pooled bins);
    * ``exact[q]``: the exact finite-lattice value where there is one (energy
      per site and specific heat at h = 0), NaN elsewhere;
    * ``tau[p]``, ``tau_error[p]``: the integrated autocorrelation time, in
      measurements, of every primary quantity p in ``primaries``;
    * ``n_eff``: effective independent measurements of the slowest quantity;
    * ``flags``: a tuple of flag sentences per point (empty when fine), and
      ``flagged``, True where there is one;
    * ``algorithm``: the engine algorithm of each point's runs (with
      ``algorithm="auto"``, the one it chose there).

    ``bins(L, T, replica)`` gives one run's bin means, ``series(L, T,
    replica)`` its every measurement (with ``series=True``), ``run(L, T,
    replica)`` everything the engine returned for it.
    """

    def __init__(self, settings, records: Sequence, output: Optional[str] = None):
        analysed = analyse_sweep(records, settings.measure_every)
        self._settings = settings
        self.output: Optional[str] = output
        """The output directory holding the sweep's files, or None for a sweep kept in memory."""
        self.sizes: np.ndarray = _frozen(np.asarray(settings.sizes, dtype=int))
        self.temps: np.ndarray = _frozen(np.asarray(settings.temps, dtype=float))
        self.quantities: Tuple[str, ...] = tuple(d.name for d in DERIVED)
        self.primaries: Tuple[str, ...] = tuple(p.name for p in quantities.PRIMARY)
        self.finite_size = analysed.finite_size
        """The reweighted finite-size analysis: crossings, peaks, fits and curves
        (quenlat.reweighting.sweep_fss.SweepFiniteSize)."""

        shape = (len(self.sizes), len(self.temps))
        at = {(int(L), float(T)): (i, j) for i, L in enumerate(self.sizes)
              for j, T in enumerate(self.temps)}

        def table(value, dtype=float) -> np.ndarray:
            out = np.full(shape, math.nan if dtype is float else None, dtype=dtype)
            for p in analysed.points:
                out[at[(p.L, p.T)]] = value(p)
            return _frozen(out)

        self.mean: Dict[str, np.ndarray] = {q: table(lambda p, q=q: p.mean[q]) for q in self.quantities}
        self.error: Dict[str, np.ndarray] = {q: table(lambda p, q=q: p.error[q]) for q in self.quantities}
        self.exact: Dict[str, np.ndarray] = {
            q: table(lambda p, q=q: p.exact.get(q, math.nan)) for q in self.quantities}
        self.tau: Dict[str, np.ndarray] = {
            q: table(lambda p, q=q: p.tau[q]["tau"]) for q in self.primaries}
        self.tau_error: Dict[str, np.ndarray] = {
            q: table(lambda p, q=q: p.tau[q]["error"]) for q in self.primaries}
        self.n_eff: np.ndarray = table(lambda p: p.n_eff)
        self.flags: np.ndarray = table(lambda p: tuple(p.flags), dtype=object)
        self.flagged: np.ndarray = _frozen(np.vectorize(bool, otypes=[bool])(self.flags))
        self.algorithm: np.ndarray = table(lambda p: p.algorithm, dtype=object)
        self._runs = {(r.L, r.T, r.replica): r for r in records}

    @property
    def settings(self) -> Dict[str, Any]:
        """The sweep's settings as results.json records them."""
        values = self._settings.to_dict()
        values["output"] = self.output
        return values

    @property
    def h(self) -> float:
        """The magnetic field."""
        return self._settings.h

    def _key(self, L: int, T: float, replica: int) -> Tuple[int, float, int]:
        if int(L) not in self.sizes:
            raise KeyError(f"L={L} is not a size of this sweep ({', '.join(map(str, self.sizes))})")
        near = np.flatnonzero(np.abs(self.temps - float(T)) <= 1e-9 * max(1.0, abs(float(T))))
        if not len(near):
            raise KeyError(f"T={T} is not a temperature of this sweep "
                           f"({', '.join(f'{t:g}' for t in self.temps)})")
        if not 0 <= replica < self._settings.replicas:
            raise KeyError(f"replica {replica} is not one of 0 .. {self._settings.replicas - 1}")
        return int(L), float(self.temps[near[0]]), int(replica)

    def run(self, L: int, T: float, replica: int = 0) -> Dict[str, Any]:
        """Everything the engine returned for one run (a copy): its bins, the
        equilibration series, the correlation function and its own estimates."""
        record = self._runs[self._key(L, T, replica)]
        return {k: (v.copy() if isinstance(v, np.ndarray) else v) for k, v in record.results.items()}

    def bins(self, L: int, T: float, replica: int = 0) -> Dict[str, np.ndarray]:
        """One run's bin means of every primary quantity, by name; each bin is
        the mean of run(L, T, replica)["bin_size"] consecutive measurements."""
        results = self._runs[self._key(L, T, replica)].results
        return {p.name: np.array(results[p.bin_key], dtype=float)
                for p in quantities.PRIMARY if p.bin_key in results}

    def series(self, L: int, T: float, replica: int = 0) -> Dict[str, np.ndarray]:
        """One run's kept measurements, for a sweep made with ``series=True``
        (``--series``): ``energy`` (E of the whole lattice), ``m`` (per
        site), the exact integers they come from, ``bond_energy`` (-sum s_i
        s_j: over every bond, shape (n,), where all bonds have one coupling
        J, or per bond direction, shape (n, directions), where they differ)
        and ``spin_sum`` (M), with E = J * bond_energy - h * spin_sum (or
        bond_energy @ J - h * spin_sum) and m = M / N (N the lattice's spins), ``structure_factor`` (S(k_min)), and ``measurement``,
        the index of each (every one, or every stride-th with a
        ``series_limit``).  ValueError for a sweep without them."""
        results = self._runs[self._key(L, T, replica)].results
        if "series_spin_sum" not in results:
            raise ValueError("this sweep kept no series of its measurements; run it with "
                             "series=True (quenlat sweep --series)")
        bonds = np.array(results["series_bond_energy"], dtype=np.int64)
        spins = np.array(results["series_spin_sum"], dtype=np.int64)
        energy = quantities.series_energy(bonds, spins, self._settings.J, self.h)
        stride = int(results["series_stride"])
        return {"energy": energy, "m": spins / float(self._settings.sites(int(L))), "bond_energy": bonds,
                "spin_sum": spins,
                "structure_factor": np.array(results["series_structure_factor"], dtype=float),
                "measurement": np.arange(len(bonds), dtype=np.int64) * stride}

    def reweight(self, L: int, temps: Optional[Sequence[float]] = None, *,
                 fields: Optional[Sequence[float]] = None, blocks: int = DEFAULT_BLOCKS):
        """Continuous curves of every quantity at lattice size L from all of its
        runs' series reweighted together (quenlat.reweighting), for a sweep
        made with ``series=True``: a Curves with ``mean[q]``, ``error[q]``
        (jackknife over `blocks` blocks of every run) and ``valid`` at each of
        `temps` (default: 201 points over the runs' temperatures).  Where the
        runs do not cover a temperature its values are NaN.

        With `fields`, the curves in the field h at one temperature instead
        (`temps` one temperature of the sweep): the runs at that temperature
        reweighted to each field (quenlat.reweighting.field); Curves.fields
        holds the fields."""
        if int(L) not in self.sizes:
            raise KeyError(f"L={L} is not a size of this sweep ({', '.join(map(str, self.sizes))})")
        i = list(self.sizes).index(int(L))
        runs = [r for r in self._runs.values() if r.L == int(L)]
        if not all("series_spin_sum" in r.results for r in runs):
            raise ValueError("reweighting needs the series of the measurements; run the sweep with "
                             "series=True (quenlat sweep --series)")
        j = {float(T): k for k, T in enumerate(self.temps)}
        samples = [run_samples(r.results, self.tau["energy"][i, j[r.T]]) for r in runs]
        if fields is not None:
            at = np.atleast_1d(np.asarray(temps if temps is not None else [], dtype=float))
            if at.size != 1:
                raise ValueError("reweighting in the field takes one temperature of the sweep (temps=T)")
            chosen = [s for s in samples if abs(s.T - at[0]) <= 1e-9 * max(1.0, abs(at[0]))]
            if not chosen:
                raise KeyError(f"T={at[0]} is not a temperature of this sweep")
            return field_curves(chosen, fields, int(blocks))
        if temps is None:
            lo, hi = float(self.temps.min()), float(self.temps.max())
            temps = np.linspace(lo, hi, 201) if hi > lo else np.linspace(0.97 * lo, 1.03 * lo, 61)
        return curves_of(reweighter(samples, int(blocks)), checked_temps(temps))

    def _columns(self) -> List[Tuple[str, np.ndarray]]:
        """Every per-point array as a named column, in a fixed order."""
        columns: List[Tuple[str, np.ndarray]] = [("algorithm", self.algorithm)]
        for q in self.quantities:
            columns += [(q, self.mean[q]), (q + "_error", self.error[q])]
        for q in self.quantities:
            if not np.all(np.isnan(self.exact[q])):
                columns.append((q + "_exact", self.exact[q]))
        for q in self.primaries:
            columns += [(f"tau_{q}", self.tau[q]), (f"tau_{q}_error", self.tau_error[q])]
        columns.append(("n_eff", self.n_eff))
        columns.append(("flags", np.vectorize(";".join, otypes=[object])(self.flags)))
        return columns

    def _attributes(self) -> Dict[str, Any]:
        return {k: v for k, v in self.settings.items()
                if isinstance(v, (int, float, str)) and not isinstance(v, bool)}

    def to_pandas(self):
        """A pandas DataFrame, one row per (L, T) (a MultiIndex): the algorithm, every quantity
        and its error, the exact values, tau per primary quantity, n_eff and the
        flags joined by ';'.  Needs the extra quenlat[pandas]."""
        pd = _needs("pandas", "to_pandas")
        index = pd.MultiIndex.from_product([self.sizes, self.temps], names=["L", "T"])
        frame = pd.DataFrame({name: values.reshape(-1) for name, values in self._columns()},
                             index=index)
        frame.attrs.update(self._attributes())
        return frame

    def to_xarray(self):
        """An xarray Dataset over the dimensions L and T, with the columns of
        to_pandas() as variables and the settings as attributes.  Needs the
        extra quenlat[xarray]."""
        xr = _needs("xarray", "to_xarray")
        return xr.Dataset({name: (("L", "T"), np.array(values)) for name, values in self._columns()},
                          coords={"L": np.array(self.sizes), "T": np.array(self.temps)},
                          attrs=self._attributes())

    def __repr__(self) -> str:
        s = self._settings
        temps = plural(len(self.temps), "temperature")
        if len(self.temps):
            temps += f" {self.temps.min():g} .. {self.temps.max():g}"
        lines = [
            f"<quenlat.Results: L = {', '.join(map(str, self.sizes))}; {temps}; "
            f"{s.algorithm_label()}, h = {s.h:g}; {plural(s.steps, 'step')} x {plural(s.replicas, 'replica')}; "
            f"{int(self.flagged.sum())} of {plural(self.flagged.size, 'point')} flagged",
            f"  mean[q], error[q], exact[q] for q in: {', '.join(self.quantities)}",
            f"  tau[p], tau_error[p] for p in: {', '.join(self.primaries)}; n_eff, flags, algorithm; "
            f"arrays of shape {self.n_eff.shape} (L, T)",
            f"  output: {self.output if self.output is not None else 'none (in memory)'}>",
        ]
        return "\n".join(lines)

