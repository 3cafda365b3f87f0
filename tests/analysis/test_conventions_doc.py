"""docs/conventions.md states every derived quantity, with the formula the code uses."""

import os

import pytest

import pkg_support  # noqa: F401  (puts the sources first on sys.path)
from quenlat.analysis.flags import _FLAG_CODES, REPLICA_FALSE_ALARM, REPLICA_QUANTITIES
from quenlat.analysis.quantities import DERIVED, derived

DOC = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "conventions.md")


@pytest.fixture(scope="module")
def doc():
    with open(DOC, encoding="utf-8") as fh:
        return fh.read()


@pytest.mark.parametrize("name", [d.name for d in DERIVED])
def test_every_derived_quantity_is_named(doc, name):
    d = derived(name)
    assert f"`{d.name}`" in doc and f"`{d.column}`" in doc and f"`{d.symbol}`" in doc


@pytest.mark.parametrize("name, formula", [
    ("energy_per_site", "<E> / N"),
    ("specific_heat", "(<E^2> - <E>^2) / (N T^2)"),
    ("susceptibility", "N (<m^2> - <|m|>^2) / T"),
    ("thermodynamic_susceptibility", "N (<m^2> - <m>^2) / T"),
    ("binder", "U = 1 - <m^4> / (3 <m^2>^2)"),
    ("correlation_length", "S(0) = N <m^2>"),
])
def test_formulas_agree_with_the_code(doc, name, formula):
    assert formula in derived(name).meaning and formula in doc


def _rate(x):
    return f"{x:.0e}".replace("e-0", "e-")


@pytest.mark.parametrize("code", [code for _, code in _FLAG_CODES])
def test_every_flag_is_explained(doc, code):
    assert f"- `{code}`: " in doc


def test_the_false_alarm_rate_of_the_replicas_flag_is_the_codes(doc):
    share = REPLICA_FALSE_ALARM / len(REPLICA_QUANTITIES)
    assert f"below {_rate(share)} for either quantity" in doc
    assert f"at most {_rate(REPLICA_FALSE_ALARM)} per point" in doc


def test_the_readme_points_to_it():
    with open(os.path.join(os.path.dirname(DOC), "..", "README.md"), encoding="utf-8") as fh:
        assert "(docs/conventions.md)" in fh.read()
