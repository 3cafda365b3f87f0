"""__init__.pyi, installed beside the package, names exactly its public API and
takes exactly the sweep's options."""

import ast
import os

import quenlat
from quenlat.api import API_DEFAULTS
from quenlat.cli.parser import build_parser
from quenlat.cli.sweep_options import option_names

PACKAGE = os.path.dirname(quenlat.__file__)


def _stub():
    with open(os.path.join(PACKAGE, "__init__.pyi")) as fh:
        return ast.parse(fh.read())


def test_the_stub_names_every_public_name_and_nothing_else():
    names = set()
    for node in _stub().body:
        if isinstance(node, ast.FunctionDef):
            names.add(node.name)
        elif isinstance(node, ast.ImportFrom):
            names.update(a.asname for a in node.names if a.asname)
        elif isinstance(node, ast.AnnAssign) and node.target.id != "__all__":
            names.add(node.target.id)
    assert names == set(quenlat.__all__)
    assert all(hasattr(quenlat, name) for name in quenlat.__all__)
    assert os.path.isfile(os.path.join(PACKAGE, "py.typed"))


def test_the_stubs_sweep_takes_the_options_with_the_apis_defaults():
    sweep = next(n for n in _stub().body if isinstance(n, ast.FunctionDef) and n.name == "sweep")
    keywords = [a.arg for a in sweep.args.kwonlyargs]
    assert sorted(keywords) == sorted(option_names(build_parser()) + ["resume"])
    defaults = {a.arg: ast.literal_eval(d) for a, d in zip(sweep.args.kwonlyargs, sweep.args.kw_defaults)}
    assert {k: v for k, v in defaults.items() if v is not None} == API_DEFAULTS
