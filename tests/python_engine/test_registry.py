"""What the engine defines once and everything else reads: the algorithms
with their parameters, the settings with their defaults, the primary
quantities; and the installed type stub agrees with them."""

import ast
import os
import textwrap

import numpy as np
import pytest

from conftest import ALGORITHMS, engine


def test_every_algorithm_runs_and_reports_the_registry_names():
    assert len(ALGORITHMS) == len(set(ALGORITHMS)) >= 4
    for name, info in engine.ALGORITHMS.items():
        assert info["description"] and info["unit"], name
        assert set(info["parameters"]) <= set(engine.SETTINGS), name
        run = engine.Run(name, 8, 2.5, seed=1, measurements=20)
        run.advance()
        r = run.results()
        assert run.algorithm == r["algorithm"] == name
        assert r["measurements"] == 20


def test_an_unknown_algorithm_lists_the_registry():
    with pytest.raises(ValueError) as err:
        engine.Run("heatbath", 8, 2.0, seed=1, measurements=1)
    for name in engine.ALGORITHMS:
        assert f"'{name}'" in str(err.value)


@pytest.mark.parametrize("name", ALGORITHMS)
def test_only_the_owners_may_change_a_parameter(name):
    """A parameter of other algorithms at a non-default value is refused, not ignored."""
    for info in engine.ALGORITHMS.values():
        for parameter, default in info["parameters"].items():
            changed = 7 if default != 7 else 8
            kwargs = {parameter: changed}
            owners = [a for a, i in engine.ALGORITHMS.items() if parameter in i["parameters"]]
            if name in owners:
                engine.Run(name, 8, 2.0, seed=1, measurements=1, **kwargs)
            else:
                noun = "algorithms" if len(owners) > 1 else "algorithm"
                with pytest.raises(ValueError, match=f"{parameter} applies to the {' and '.join(owners)} {noun} only"):
                    engine.Run(name, 8, 2.0, seed=1, measurements=1, **kwargs)
                assert getattr(engine.Run(name, 8, 2.0, seed=1, measurements=1), parameter) is None


def test_settings_defaults_are_the_runs_defaults():
    run = engine.Run("wolff", 8, 2.0, seed=3, measurements=5)
    required = [k for k, v in engine.SETTINGS.items() if v["required"]]
    assert required == ["algorithm", "L", "T", "seed", "measurements"]
    for name, setting in engine.SETTINGS.items():
        assert setting["description"], name
        if not setting["required"]:
            assert getattr(run, name) == setting["default"], name
    with pytest.raises(ValueError, match="unknown setting 'temperature'"):
        engine.Run("wolff", 8, 2.0, seed=3, measurements=5, temperature=2.0)
    with pytest.raises(TypeError, match="multiple values for 'L'"):
        engine.Run("wolff", 8, 2.0, seed=3, measurements=5, L=4)
    with pytest.raises(TypeError, match="positional"):
        engine.Run("wolff", 8, 2.0, 3, 5, 0)


def test_results_hold_a_bin_series_for_every_primary_quantity():
    run = engine.Run("checkerboard", 8, 2.3, seed=2, measurements=64, bins=8)
    run.advance()
    r = run.results()
    for q in engine.PRIMARY_QUANTITIES:
        bins = r[f"bin_{q['name']}"]
        assert isinstance(bins, np.ndarray) and len(bins) == 8, q["name"]
        assert q["unit"] and q["description"] and q["scale"] in ("per site", "lattice total"), q["name"]
    assert np.allclose(r["bin_m2"], r["bin_m2"].clip(0, 1))
    assert np.all(np.abs(r["bin_m"]) <= r["bin_abs_m"] + 1e-15)


def test_the_stub_lists_the_engines_settings_and_names():
    import quenlat

    with open(os.path.join(os.path.dirname(quenlat.__file__), "_engine.pyi")) as fh:
        stub = ast.parse(fh.read())
    run = next(n for n in stub.body if isinstance(n, ast.ClassDef) and n.name == "Run")
    init = next(n for n in run.body if isinstance(n, ast.FunctionDef) and n.name == "__init__")
    names = [a.arg for a in init.args.args[1:]] + [a.arg for a in init.args.kwonlyargs]
    assert sorted(names) == sorted(engine.SETTINGS)
    defaults = dict(zip([a.arg for a in init.args.kwonlyargs], init.args.kw_defaults))
    for name, node in defaults.items():
        assert ast.literal_eval(node) == engine.SETTINGS[name]["default"], name
    properties = {n.name for n in run.body if isinstance(n, ast.FunctionDef)}
    assert set(engine.SETTINGS) <= properties
    module_names = {t.id for n in stub.body if isinstance(n, ast.AnnAssign) for t in [n.target]}
    module_names |= {n.name for n in stub.body if isinstance(n, ast.FunctionDef)}
    for name in ("ALGORITHMS", "SETTINGS", "PRIMARY_QUANTITIES", "read_checkpoint", "run_sweep"):
        assert name in module_names and hasattr(engine, name), name


def test_an_algorithms_scratch_counts_in_the_memory_check():
    """Under one address-space limit, at one L, the lattice alone fits and the
    lattice with Swendsen-Wang's labelling scratch does not: that run is refused
    before anything is allocated, in one line naming L; the other is made."""
    import subprocess
    import sys

    script = textwrap.dedent("""
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (7 << 29, 7 << 29))  # 3.5 GiB
        from quenlat import _engine
        try:
            _engine.Run("swendsen-wang", 9500, 2.0, seed=1, measurements=1)
            print("made")
        except MemoryError as exc:
            print("refused:", exc)
        _engine.Run("metropolis", 9500, 2.0, seed=1, measurements=1)
        print("made")
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    first, second = done.stdout.splitlines()
    assert first.startswith("refused: a run of L = 9500 needs about") and "\n" not in first
    assert second == "made"
