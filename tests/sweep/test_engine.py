"""The names the package takes from the compiled engine: its algorithms."""

import pytest

import pkg_support  # noqa: F401  (puts the sources first on sys.path)

engine = pytest.importorskip("quenlat._engine",
                             reason="the package reads its limits from the compiled engine")

from quenlat.cli.parser import build_parser, sweep_parser  # noqa: E402
from quenlat.sweep import engine as engine_access  # noqa: E402


def test_every_algorithm_name_runs_on_the_engine():
    names = engine_access.algorithm_names()
    assert names and len(set(names)) == len(names)
    for name in names:
        run = engine.Run(name, 4, 2.3, seed=1, measurements=4)
        run.advance()
        assert run.results()["algorithm"] == name


def test_the_command_line_offers_auto_and_the_engine_algorithms():
    action = next(a for a in sweep_parser(build_parser())._actions if a.dest == "algorithm")
    assert tuple(action.choices) == ("auto",) + engine_access.algorithm_names()
    assert action.default == "auto"


def test_an_engine_that_lists_its_algorithms_is_believed(monkeypatch):
    listed = {"heat_bath": {"units": "sweeps"}, "metropolis": {"units": "sweeps"}}
    monkeypatch.setattr(engine_access._engine, "ALGORITHMS", listed, raising=False)
    assert engine_access.algorithm_names() == ("heat_bath", "metropolis")
