"""matplotlib for the figures: the Agg backend (no display needed), and one
way of writing a figure."""

from __future__ import annotations

from typing import BinaryIO, Union

__all__ = ["Target", "pyplot", "save"]

Target = Union[str, BinaryIO]
"""Where a figure goes: a path, or a file opened for binary writing (always PNG)."""


def pyplot():
    import matplotlib

    matplotlib.use("Agg", force=True)
    import matplotlib.pyplot as plt

    return plt


def save(plt, fig, target: Target, title: str = "") -> None:
    """Write fig as PNG to target and close it, also when writing fails."""
    try:
        if title:
            fig.suptitle(title)
        fig.tight_layout()
        # explicit format: a temporary file name says nothing about it
        fig.savefig(target, dpi=100, format="png")
    finally:
        plt.close(fig)
