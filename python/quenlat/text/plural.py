"""Counts in printed text: "1 point", "3 points", never "3 point(s)"."""

from __future__ import annotations

from typing import Optional

__all__ = ["plural"]


def plural(n: int, noun: str, many: Optional[str] = None) -> str:
    """'n noun', the noun in the plural unless n is 1: plural(2, "point") ->
    "2 points", plural(1, "MPI process") -> "1 MPI process"; many is the
    plural form where adding "s" or "es" would be wrong."""
    if n == 1:
        return f"{n} {noun}"
    if many is None:
        last = noun.split()[-1]
        ending = "es" if last.endswith(("s", "x", "z", "ch", "sh")) else "s"
        many = noun + ending
    return f"{n} {many}"
