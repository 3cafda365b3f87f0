"""Figure of the finite-size analysis: the reweighted curves of U, xi/L, C
and chi per L with the runs' own points on top, the crossings and peaks
marked, and the fits in log-log.

Any sweep that has the analysis draws: a panel with nothing to show (no fit,
no crossing, values that are NaN or not positive on a log axis) says so in
words instead of failing the figure."""

from __future__ import annotations

import math
from typing import Optional, Sequence

import numpy as np

from ..reweighting.finite_size import OMEGA
from ..reweighting.sweep_fss import FIT_SOURCES, HEADLINE, SweepFiniteSize
from ..text.notation import value_error
from .figure import Target, pyplot, save

__all__ = ["plot_fss"]

_PANELS = (("binder", "binder", "U"), ("xi_L", "correlation_length", "xi / L"),
           ("specific_heat", "specific_heat", "C"), ("susceptibility", "susceptibility", "chi"))
"""(curve quantity, the points' quantity, label)."""


def plot_fss(finite_size: SweepFiniteSize, points: Sequence, target: Target) -> None:
    """Four panels of curves (a band of one error) with the points, and a
    log-log panel of the values the exponents are fitted to."""
    plt = pyplot()
    fig, axes = plt.subplots(2, 3, figsize=(16, 8.5))
    try:
        scaling = finite_size.scaling
        for ax, (q, point_q, label) in zip(axes.flat, _PANELS):
            for L, c in sorted(finite_size.curves.items()):
                line, = ax.plot(c.temps, c.mean[q], lw=1.2, label=f"L = {L}")
                ax.fill_between(c.temps, c.mean[q] - c.error[q], c.mean[q] + c.error[q],
                                color=line.get_color(), alpha=0.25, lw=0)
                mine = sorted((p for p in points if p.L == L), key=lambda p: p.T)
                scale = 1.0 / L if q == "xi_L" else 1.0
                ax.errorbar([p.T for p in mine], [p.mean[point_q] * scale for p in mine],
                            yerr=[(p.error[point_q] if math.isfinite(p.error[point_q]) else 0.0) * scale
                                  for p in mine], fmt="o", ms=3, capsize=2, color=line.get_color())
            for c in scaling.crossings:
                if c.quantity == q and c.T.found:
                    ax.errorbar([c.T.value], [c.value.value], xerr=[c.T.error if math.isfinite(c.T.error) else 0],
                                fmt="x", color="red", ms=7, capsize=3)
            for p in scaling.peaks:
                if p.quantity == q and p.T.found:
                    ax.errorbar([p.T.value], [p.height.value], xerr=[p.T.error if math.isfinite(p.T.error) else 0],
                                fmt="v", color="black", ms=5, capsize=3)
            if finite_size.at_tc:
                ax.axvline(finite_size.exact_T_c, color="k", ls="--", lw=0.7,
                           label=f"exact T_c = {finite_size.exact_T_c:.6f}")
            if q in finite_size.limits and finite_size.at_tc:
                limit = finite_size.limits[q].value
                ax.axhline(limit, color="grey", ls=":", lw=0.8, label=f"L -> inf: {limit:.4f}")
            ax.set_xlabel("T")
            ax.set_ylabel(label)
            _legend(ax)
        _fits_panel(axes.flat[4], scaling, sorted(finite_size.curves))
        _T_c_panel(axes.flat[5], scaling, finite_size.exact_T_c if finite_size.at_tc else None)
    except BaseException:
        plt.close(fig)
        raise
    save(plt, fig, target)


def _legend(ax) -> None:
    """A legend where something is labelled (an empty one only warns)."""
    if ax.get_legend_handles_labels()[0]:
        ax.legend(fontsize=7)


def _empty(ax, text: str) -> None:
    ax.text(0.5, 0.5, text, ha="center", va="center", transform=ax.transAxes, fontsize=9, color="0.4")


def _positive(values) -> np.ndarray:
    values = np.asarray(values, dtype=float)
    return values[np.isfinite(values) & (values > 0)]


def _fits_panel(ax, scaling, sizes: Sequence[int]) -> None:
    """The power laws of the exponents in log-log, with the points each fits."""
    drawn = False
    ax.set_title("power-law fits (lines) of their points", fontsize=9)
    ax.set_xlabel("L")
    for name, fit in scaling.fits.items():
        if name.startswith("T_c"):
            continue
        exponent = [v for k, v in fit.parameters.items() if k not in ("a", "b")][0]
        x = np.array(fit.sizes or sizes, dtype=float)  # the sizes it fits
        sign = -1.0 if fit.form.startswith("a L^-(") else 1.0  # |m| falls with L
        y = fit.parameters["a"].value * x ** (sign * exponent.value)
        if "b" in fit.parameters:  # the corrected form
            y = y * (1.0 + fit.parameters["b"].value * x ** -OMEGA)
        points = {L: v for L, v in fit.data.items() if len(_positive([L, v.value])) == 2}
        if not len(_positive(y)) and not points:
            continue  # nothing a log axis can show
        drawn = True
        line, = ax.plot(x, np.where(y > 0, y, np.nan), lw=1,
                        label=f"{HEADLINE[name]} from {FIT_SOURCES[name]}: {value_error(exponent.value, exponent.error)}")
        if points:  # the points it fits, in the line's colour
            ax.errorbar(list(points), [v.value for v in points.values()],
                        yerr=[v.error if math.isfinite(v.error) else 0.0 for v in points.values()],
                        fmt="o", ms=3, capsize=2, color=line.get_color())
    if not drawn:
        _empty(ax, "no power law fitted")
        return
    ax.set_xscale("log")
    ax.set_yscale("log")
    _legend(ax)


def _T_c_panel(ax, scaling, exact: Optional[float]) -> None:
    """The crossings of U and the peaks of C against L, where T_c is approached."""
    ax.set_xlabel("L (crossings: sqrt(L1 L2))")
    ax.set_ylabel("T")
    crossings = [c for c in scaling.crossings if c.quantity == "binder" and c.T.found]
    peaks = [p for p in scaling.peaks if p.quantity == "specific_heat" and p.T.found]
    if crossings:
        ax.errorbar([math.sqrt(c.L1 * c.L2) for c in crossings], [c.T.value for c in crossings],
                    yerr=[c.T.error if math.isfinite(c.T.error) else 0 for c in crossings], fmt="o",
                    capsize=3, label="U crossings")
    if peaks:
        ax.errorbar([p.L for p in peaks], [p.T.value for p in peaks],
                    yerr=[p.T.error if math.isfinite(p.T.error) else 0 for p in peaks], fmt="v", capsize=3,
                    label="C peaks")
    if not crossings and not peaks:
        _empty(ax, "no crossing of U and no peak of C found")
        return
    if exact is not None:
        ax.axhline(exact, color="k", ls="--", lw=0.7, label="exact T_c")
    ax.set_xscale("log")
    _legend(ax)

