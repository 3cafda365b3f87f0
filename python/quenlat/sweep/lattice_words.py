"""A sweep's lattice and couplings in words, as the banner, the summary,
the figures' titles and ``quenlat status`` write them; loads without the
compiled engine."""

from __future__ import annotations

from .engine import DEFAULT_LATTICE, Couplings, couplings_tuple, unit_couplings

__all__ = ["couplings_text", "lattice_words", "is_default_lattice"]


def couplings_text(J: Couplings) -> str:
    """J as a person reads it: '1' for every bond, '(1, -1)' one per direction."""
    values = couplings_tuple(J)
    if len(values) == 1:
        return f"{values[0]:g}"
    return "(" + ", ".join(f"{j:g}" for j in values) + ")"


def lattice_words(lattice: str, J: Couplings) -> str:
    """'square lattice, J = 1', 'triangular lattice, J = (1, 1, -1)'."""
    return f"{lattice} lattice, J = {couplings_text(J)}"


def is_default_lattice(lattice: str, J: Couplings) -> bool:
    """The square lattice with J = 1 on every bond, which a title need not name."""
    return lattice == DEFAULT_LATTICE and unit_couplings(J)
