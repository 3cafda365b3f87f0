"""matplotlib for the figures: the Agg backend (no display needed), one way
of writing a figure, and the rule that a figure never fails a sweep: one
that cannot be drawn is left out, with the reason noted."""

from __future__ import annotations

from typing import BinaryIO, Callable, Dict, Optional, Union

__all__ = ["Target", "pyplot", "save", "or_left_out"]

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


def or_left_out(name: str, draw: Callable[[BinaryIO], Optional[bool]],
                left_out: Dict[str, str]) -> Callable[[BinaryIO], Optional[bool]]:
    """draw, made harmless: a figure that cannot be drawn from the data (any
    error but the file's own, OSError) writes nothing and says why in
    left_out[name], so that the results it illustrates still count as
    complete.  A file that cannot be written is still a failed write."""
    def write(fh: BinaryIO) -> Optional[bool]:
        try:
            return draw(fh)
        except OSError:
            raise
        except Exception as exc:  # matplotlib raises what it likes on odd data
            text = " ".join(str(exc).split())
            left_out[name] = f"cannot be drawn ({type(exc).__name__}{': ' + text if text else ''})"
            return False
    return write
