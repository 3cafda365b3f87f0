"""Figure of the finite-size analysis: U and xi/L against T per L, crossings and T_c marked."""

from __future__ import annotations

import math
from typing import Sequence

import numpy as np

from ..analysis.fss import LABELS, LIMITS, QUANTITIES, Crossing, FssPoint
from ..exact.onsager import T_C
from .figure import Target, pyplot, save

__all__ = ["plot_fss"]


def plot_fss(points: Sequence[FssPoint], pairs: Sequence[Crossing], target: Target) -> None:
    """Two panels (U, xi/L), one curve with error bars per L; each crossing found is
    a point with its error as a horizontal bar; T_c and the L -> inf values dashed."""
    plt = pyplot()
    fig, axes = plt.subplots(1, len(QUANTITIES), figsize=(5.5 * len(QUANTITIES), 4.2))
    try:
        sizes = sorted({p.L for p in points})
        for ax, q in zip(axes, QUANTITIES):
            for L in sizes:
                mine = sorted((p for p in points if p.L == L), key=lambda p: p.T)
                vals = [p.value(q) for p in mine]
                ax.errorbar([p.T for p in mine], [v for v, _ in vals],
                            yerr=[e if math.isfinite(e) else 0.0 for _, e in vals],
                            marker="o", ms=3, capsize=2, label=f"L = {L}")
            ax.axvline(T_C, color="k", ls="--", lw=0.8, label=f"T_c = {T_C:.6f}")
            ax.axhline(LIMITS[q][0], color="grey", ls=":", lw=0.8, label=f"L -> inf: {LIMITS[q][0]:.4f}")
            for c in pairs:
                if c.quantity != q or not c.found:
                    continue
                # the height of the crossing: the smaller size's curve, linearly at c.T
                mine = sorted((p for p in points if p.L == c.L1), key=lambda p: p.T)
                ts, vs = [p.T for p in mine], [p.value(q)[0] for p in mine]
                y = float(np.interp(c.T, ts, vs))
                ax.errorbar([c.T], [y], xerr=[c.error if math.isfinite(c.error) else 0.0],
                            fmt="x", color="red", ms=8, capsize=4,
                            label=f"crossing {c.L1}/{c.L2}: {c.T:.4f}")
            ax.set_xlabel("T")
            ax.set_ylabel(LABELS[q])
            ax.legend(fontsize=7)
    except BaseException:
        plt.close(fig)
        raise
    save(plt, fig, target)

