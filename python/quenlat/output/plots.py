"""Figures of a sweep, drawn with matplotlib's Agg backend (no display needed).

observables.png  |m|, energy, specific heat, susceptibility, Binder cumulant and
                 correlation length per site vs T (and those of the staggered
                 magnetization where the runs measured it), one curve per L
                 with their errors, exact results overlaid.
correlation.png  connected correlation function vs distance at a few T.
snapshots.png    a few saved spin configurations.
"""

from __future__ import annotations

import math
from typing import Callable, Dict, List, Optional, Sequence, Tuple

import numpy as np

from ..analysis.quantities import DERIVED
from ..analysis.replicas import PointStats
from ..exact import kaufman, onsager
from ..analysis.checks import has_exact
from ..exact.critical import critical_temperature
from ..sweep.engine import DEFAULT_LATTICE, sites, unit_couplings
from .figure import Target, pyplot, save
from .regular_file import open_regular

__all__ = ["plot_observables", "plot_correlation", "plot_snapshots", "pick_temperatures"]


def _curve(fn: Callable[[float], float], ts) -> np.ndarray:
    """fn over ts; a point whose exact value cannot be had is a gap, not a failed figure."""
    out = np.full(len(ts), np.nan)
    for i, t in enumerate(ts):
        try:
            out[i] = fn(float(t))
        except (ValueError, ArithmeticError):
            pass
    return out


def _by_size(points: Sequence[PointStats]) -> Dict[int, List[PointStats]]:
    out: Dict[int, List[PointStats]] = {}
    for p in points:
        out.setdefault(p.L, []).append(p)
    for group in out.values():
        group.sort(key=lambda p: p.T)
    return dict(sorted(out.items()))


def _errors(values: Sequence[float]) -> Optional[np.ndarray]:
    arr = np.asarray(values, dtype=float)
    if np.all(np.isnan(arr)):
        return None
    return np.nan_to_num(arr, nan=0.0)


def pick_temperatures(temps: Sequence[float], T_c: float, count: int = 4) -> List[float]:
    """A few temperatures spread over the grid, always including the one
    nearest T_c (the lattice's; where it has none, the grid's ends and middle)."""
    ts = sorted(temps)
    if len(ts) <= count:
        return ts
    picks = {ts[0], ts[-1]}
    if math.isfinite(T_c) and T_c > 0:
        picks.add(min(ts, key=lambda t: abs(t - T_c)))
    idx = np.linspace(0, len(ts) - 1, count).round().astype(int)
    for i in idx:
        if len(picks) >= count:
            break
        picks.add(ts[int(i)])
    return sorted(picks)


def plot_observables(points: Sequence[PointStats], target: Target, title: str = "") -> None:
    plt = pyplot()
    groups = _by_size(points)
    temps = [p.T for p in points]
    t_lo, t_hi = min(temps), max(temps)
    pad = 0.05 * (t_hi - t_lo) if t_hi > t_lo else 0.1
    fine = np.linspace(max(t_lo - pad, 1e-3), t_hi + pad, 400)
    colors = plt.rcParams["axes.prop_cycle"].by_key()["color"]

    # the exact curves are those of the square lattice at h = 0 (Onsager's of
    # J = 1): none in a field or on another lattice
    field = any(p.h != 0.0 for p in points)
    lattice, J = points[0].lattice, points[0].J
    exact = all(has_exact(p.h, p.lattice) for p in points)
    infinite = exact and unit_couplings(J)
    t_c = critical_temperature(lattice, J)
    # the staggered magnetization's panels where the runs measured it
    staggered = any(np.isfinite(p.mean.get("staggered_abs_magnetization", np.nan)) for p in points)
    shown = [d for d in DERIVED if (field or not d.with_field_only) and (staggered or not d.staggered)]
    ncols = (len(shown) + 1) // 2
    fig, axes = plt.subplots(2, ncols, figsize=(5 * ncols, 8.5))
    axes = axes.ravel()
    for ax in axes[len(shown):]:
        ax.set_visible(False)
    for ax, quantity in zip(axes, shown):
        name = quantity.name
        for i, (L, group) in enumerate(groups.items()):
            c = colors[i % len(colors)]
            ts = [p.T for p in group]
            ys = [p.mean[name] for p in group]
            err = _errors([p.error[name] for p in group])
            ax.errorbar(ts, ys, yerr=err, fmt="o", ms=4, capsize=2, color=c, label=f"L = {L}")
            if quantity.exact and exact:
                ex = _curve(lambda t: getattr(kaufman.finite_lattice(L, t, J), quantity.exact), fine)
                ax.plot(fine, ex, "--", lw=1, color=c, label=f"exact L = {L}")
        if name == "abs_magnetization" and infinite:
            ax.plot(fine, _curve(onsager.spontaneous_magnetization, fine), "k-", lw=1,
                    label="Onsager/Yang $M_0(T)$")
        elif name == "energy_per_site" and infinite:
            ax.plot(fine, _curve(onsager.onsager_energy, fine), "k-", lw=1,
                    label=r"exact $L=\infty$")
        elif name == "specific_heat" and infinite:
            top = ax.get_ylim()[1]
            ons = _curve(onsager.onsager_specific_heat, fine)
            ons[~np.isfinite(ons)] = np.nan
            ax.plot(fine, ons, "k-", lw=0.8, alpha=0.6, label=r"exact $L=\infty$")
            ax.set_ylim(0, top * 1.1)
        elif name in ("binder", "staggered_binder"):
            ax.axhline(2.0 / 3.0, color="0.6", lw=0.8, ls=":")
        elif name == "correlation_length":
            # from S(0)/S(k_min); it grows with the ordered moment below T_c, so
            # only the side above T_c measures a correlation length.  A fully
            # ordered lattice gives 0, which a log axis cannot show.
            if any(p.mean[name] > 0 for p in points):
                ax.set_yscale("log")
        ax.axvline(t_c, color="0.4", lw=1, ls=":", label=r"$T_c$")
        ax.set_xlabel("T")
        ax.set_ylabel(quantity.label)
        ax.legend(fontsize=7)
        ax.grid(alpha=0.3)
    save(plt, fig, target, title)


def plot_correlation(points: Sequence[PointStats], target: Target, title: str = "") -> None:
    plt = pyplot()
    from matplotlib.ticker import MaxNLocator

    groups = _by_size(points)
    sizes = list(groups)[-3:]  # the largest few sizes
    fig, axes = plt.subplots(1, len(sizes), figsize=(5.5 * len(sizes), 4.5), squeeze=False)
    for ax, L in zip(axes[0], sizes):
        group = groups[L]
        chosen = pick_temperatures([p.T for p in group], critical_temperature(group[0].lattice, group[0].J))
        for p in group:
            if p.T not in chosen or not p.correlation_mean:
                continue
            r = np.arange(len(p.correlation_mean))
            err = _errors(p.correlation_stderr) if p.correlation_stderr else None
            ax.errorbar(r, p.correlation_mean, yerr=err, fmt="o-", ms=3, capsize=2,
                        label=f"T = {p.T:.3f}")
        ax.axhline(0.0, color="0.6", lw=0.8)
        ax.xaxis.set_major_locator(MaxNLocator(integer=True))
        ax.set_xlabel("distance r")
        ax.set_ylabel(r"$G_c(r) = \langle s_0 s_r \rangle - \langle |m| \rangle^2$")
        ax.set_title(f"L = {L}")
        ax.legend(fontsize=8)
        ax.grid(alpha=0.3)
    save(plt, fig, target, title)


def snapshot_limit(sites: int) -> int:
    """The largest file a saved configuration of that many spins can be: the
    engine's int32 spins after an NPY header, which is under 64 KiB."""
    return 4 * sites + 2 ** 16


def plot_snapshots(snapshots: Sequence[Tuple[int, float, int, str]], target: Target,
                   title: str = "", lattice: str = DEFAULT_LATTICE) -> int:
    """Render saved configurations; entries are (L, T, step, file).

    Returns how many; with none readable nothing is drawn or written.
    """
    plt = pyplot()
    loaded = []
    for L, T, step, fname in snapshots:
        try:
            with open_regular(fname, snapshot_limit(sites(L, lattice))) as fh:
                arr = np.load(fh)
        except (OSError, ValueError):
            continue
        loaded.append((L, T, step, arr))
    if not loaded:
        return 0
    sizes = sorted({e[0] for e in loaded})
    ncols = max(sum(1 for e in loaded if e[0] == L) for L in sizes)
    fig, axes = plt.subplots(len(sizes), ncols, figsize=(3.2 * ncols, 3.9 * len(sizes)),
                             squeeze=False)
    from matplotlib.colors import ListedColormap

    spins_cmap = ListedColormap(["#1f3b73", "#f2c14e"])  # -1 dark blue, +1 yellow
    for row, L in enumerate(sizes):
        entries = sorted((e for e in loaded if e[0] == L), key=lambda e: e[1])
        for col in range(ncols):
            ax = axes[row][col]
            if col >= len(entries):
                ax.axis("off")
                continue
            _, T, step, arr = entries[col]
            ax.imshow(arr, cmap=spins_cmap, vmin=-1, vmax=1, interpolation="nearest")
            ax.set_xticks([])
            ax.set_yticks([])
            ax.set_title(f"L={L}  T={T:.3f}\nstep {step}, m={arr.mean():+.2f}", fontsize=9)
    save(plt, fig, target, title)
    return len(loaded)
