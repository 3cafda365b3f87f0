"""Counts in printed text."""

import pytest

import pkg_support  # noqa: F401  (puts the sources first on sys.path)
from quenlat.text.plural import plural


@pytest.mark.parametrize("n, noun, many, text", [
    (1, "point", None, "1 point"),
    (0, "point", None, "0 points"),
    (2, "replica", None, "2 replicas"),
    (1, "MPI process", None, "1 MPI process"),
    (4, "MPI process", None, "4 MPI processes"),
    (3, "box", None, "3 boxes"),
    (2, "matrix", "matrices", "2 matrices"),
])
def test_cases(n, noun, many, text):
    assert plural(n, noun, many) == text
