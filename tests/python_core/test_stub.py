"""The type stub python/_quenlat.pyi describes the compiled module's surface."""

import ast
import os
import re

import pytest

from pkg_support import HAVE_LEGACY, PYTHON_DIR

STUB = os.path.join(PYTHON_DIR, "_quenlat.pyi")
METHODS = ["initialize_spins", "compute_neighbors", "compute_energy", "magnetization",
           "do_step_metropolis", "do_step_wolff", "get_configuration"]
SWEEP_ARGS = ["temps", "L", "N_steps", "equ_N", "snapshot_interval", "seed_base", "output_dir",
              "use_wolff", "save_all_configs"]


@pytest.fixture(scope="module")
def stub():
    with open(STUB) as fh:
        return ast.parse(fh.read())


def _functions(node):
    return {n.name: n for n in node.body if isinstance(n, ast.FunctionDef)}


def test_ising2d_in_stub(stub):
    classes = {n.name: n for n in stub.body if isinstance(n, ast.ClassDef)}
    funcs = _functions(classes["Ising2D"])
    assert set(funcs) == {"__init__", *METHODS}
    init = funcs["__init__"].args
    assert [a.arg for a in init.args] == ["self", "L", "seed"]
    assert ast.literal_eval(init.defaults[0]) == 12345
    for name in METHODS:
        args = funcs[name].args
        assert [a.arg for a in args.posonlyargs][0] == "self", name
        assert args.args == [] and args.kwonlyargs == [], name  # positional only
    assert [a.arg for a in funcs["do_step_metropolis"].args.posonlyargs] == [
        "self", "T", "N_steps", "equ_N", "snapshot_interval"]
    assert [a.arg for a in funcs["do_step_wolff"].args.posonlyargs] == [
        "self", "T", "N_steps", "snapshot_interval"]


def test_sweep_function_in_stub(stub):
    fn = _functions(stub)["run_parallel_metropolis"]
    assert [a.arg for a in fn.args.args] == SWEEP_ARGS
    assert fn.args.defaults == []
    assert ast.get_docstring(fn) == "Run the parallel Metropolis simulation"


@pytest.mark.skipif(not HAVE_LEGACY, reason="compiled module _quenlat not importable")
def test_stub_matches_the_compiled_module():
    import _quenlat

    doc = _quenlat.run_parallel_metropolis.__doc__
    first = doc.splitlines()[0]
    names = re.findall(r"(\w+):", first[first.index("(") + 1:])
    assert [n for n in names if n in SWEEP_ARGS] == SWEEP_ARGS
    assert "Run the parallel Metropolis simulation" in doc
    for name in METHODS:
        assert callable(getattr(_quenlat.Ising2D, name))
    lattice = _quenlat.Ising2D(4)
    assert lattice.get_configuration() == [1] * 16
    with pytest.raises(TypeError):
        lattice.do_step_wolff(T=2.0, N_steps=1, snapshot_interval=1)
