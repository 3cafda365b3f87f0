"""The type stub _engine.pyi is installed beside the compiled quenlat._engine
and names exactly what the module holds."""

import ast
import os

from conftest import engine


def _stub_names(path):
    with open(path) as fh:
        tree = ast.parse(fh.read())
    names = set()
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names.add(node.target.id)
    return names


def test_stub_is_installed_beside_the_module_and_matches_it():
    stub = os.path.join(os.path.dirname(engine.__file__), "_engine.pyi")
    assert os.path.isfile(stub)
    public = {n for n in dir(engine) if not n.startswith("_")}
    assert _stub_names(stub) == public
