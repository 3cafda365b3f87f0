"""The Python surface of the module: names, signatures, conversions and errors."""

import ctypes
import fractions
import os

from mpi4py import MPI  # noqa: F401
import numpy as np
import pytest

import _quenlat
from oracle_pcg32 import IsingOracle
from quenlat_checks import RESULT_KEYS, assert_same_result

Ising2D = _quenlat.Ising2D
METHODS = {"initialize_spins", "compute_neighbors", "compute_energy", "magnetization",
           "do_step_metropolis", "do_step_wolff", "get_configuration"}


def initialised(L=4, seed=1):
    lat = Ising2D(L, seed)
    lat.initialize_spins()
    return lat


# ---------------------------------------------------------------------------
# module contents
# ---------------------------------------------------------------------------

def test_module_exports_only_class_and_sweep():
    public = {name for name in dir(_quenlat) if not name.startswith("__")}
    assert public == {"Ising2D", "run_parallel_metropolis"}
    assert _quenlat.__doc__ is None


def test_class_exposes_only_its_methods():
    names = {name for name in dir(Ising2D) if not name.startswith("_")}
    assert names == METHODS
    assert Ising2D.__name__ == "Ising2D"
    lat = Ising2D(3)
    with pytest.raises(AttributeError):
        lat.energy  # noqa: B018
    with pytest.raises(AttributeError):
        lat.mean_mag  # noqa: B018


def test_sweep_docstring_and_signature():
    doc = _quenlat.run_parallel_metropolis.__doc__
    assert doc.startswith("run_parallel_metropolis(")
    assert "Run the parallel Metropolis simulation" in doc
    signature = doc.splitlines()[0]
    names = ["temps", "L", "N_steps", "equ_N", "snapshot_interval", "seed_base",
             "output_dir", "use_wolff", "save_all_configs"]
    positions = [signature.index(name + ":") for name in names]
    assert positions == sorted(positions)
    assert "=" not in signature  # no defaults


def test_init_signature_has_named_arguments_and_default_seed():
    doc = Ising2D.__init__.__doc__
    assert "L:" in doc and "seed:" in doc and "= 12345" in doc


# ---------------------------------------------------------------------------
# constructor
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("args,kwargs", [
    ((8,), {}),
    ((8, 3), {}),
    ((), {"L": 8}),
    ((), {"L": 8, "seed": 3}),
    ((8,), {"seed": 3}),
    ((np.int64(8), np.uint32(3)), {}),
    ((True + 7, 0), {}),
    ((8, 2**32 - 1), {}),
])
def test_constructor_accepts(args, kwargs):
    lat = Ising2D(*args, **kwargs)
    assert lat.get_configuration() == [1] * 64


def test_keyword_constructor_matches_positional():
    a = Ising2D(L=8, seed=3)
    b = Ising2D(8, 3)
    a.initialize_spins()
    b.initialize_spins()
    assert a.get_configuration() == b.get_configuration()


@pytest.mark.parametrize("args,kwargs", [
    ((8, -1), {}),
    ((8, 2**32), {}),
    ((8.0, 1), {}),
    ((8, 1.0), {}),
    ((np.float64(8), 1), {}),
    (("8",), {}),
    ((None,), {}),
    ((2**31,), {}),
    ((-2**31 - 1,), {}),
    ((), {}),
    ((8, 1, 2), {}),
    ((), {"side": 8}),
    ((8,), {"L": 8}),
])
def test_constructor_rejects_with_type_error(args, kwargs):
    with pytest.raises(TypeError):
        Ising2D(*args, **kwargs)


@pytest.mark.parametrize("L", [0, -3, -2**31, 23171, 2**31 - 1])
def test_constructor_rejects_side_outside_range(L):
    with pytest.raises(ValueError) as info:
        Ising2D(L)
    message = str(info.value)
    assert "1" in message and "23170" in message


@pytest.mark.parametrize("L", [1, 2, 3, 5, 16])
def test_fresh_object(L):
    N = L * L
    lat = Ising2D(L)
    assert lat.magnetization() == 1.0
    config = lat.get_configuration()
    assert config == [1] * N
    assert all(type(x) is int for x in config)
    assert lat.compute_energy() == -2.0 * N
    assert type(lat.compute_energy()) is float
    lat.compute_neighbors()
    assert lat.compute_energy() == -2.0 * N


def test_single_site_lattice():
    lat = Ising2D(1, 5)
    assert lat.compute_energy() == -2.0
    lat.initialize_spins()
    (spin,) = lat.get_configuration()
    assert lat.magnetization() == float(spin)
    assert lat.compute_energy() == -2.0


# ---------------------------------------------------------------------------
# methods: positional only, numeric conversions
# ---------------------------------------------------------------------------

class Floaty:
    def __float__(self):
        return 2.0


@pytest.mark.parametrize("T", [2, 2.0, np.float64(2.0), np.int32(2), np.float32(2.0),
                               fractions.Fraction(2, 1), Floaty(), True + 1])
def test_temperature_conversions(T):
    lat = initialised(4, 9)
    ref = IsingOracle(4, 9)
    ref.initialize_spins()
    lat.do_step_metropolis(T, 2, 5, 1)
    ref.do_step_metropolis(2.0, 2, 5)
    assert lat.get_configuration() == ref.spins
    lat.do_step_wolff(T, 2, 1)
    ref.do_step_wolff(2.0, 2)
    assert lat.get_configuration() == ref.spins


def test_int_temperature_in_long_call():
    lat = initialised(8, 1)
    lat.do_step_metropolis(2, 1000, 100, 10)


@pytest.mark.parametrize("method,args,kwargs", [
    ("do_step_metropolis", (), {"T": 2.0, "N_steps": 1, "equ_N": 0, "snapshot_interval": 1}),
    ("do_step_metropolis", (2.0, 1, 0), {"snapshot_interval": 1}),
    ("do_step_metropolis", (2.0, 1, 0), {"arg3": 1}),
    ("do_step_wolff", (2.0, 1), {"snapshot_interval": 1}),
    ("do_step_wolff", (), {"T": 2.0, "N_steps": 1, "snapshot_interval": 1}),
    ("do_step_metropolis", (2.0, 1, 0), {}),
    ("do_step_metropolis", (2.0, 1, 0, 1, 5), {}),
    ("do_step_wolff", (2.0, 1), {}),
    ("do_step_metropolis", ("2.0", 1, 0, 1), {}),
    ("do_step_metropolis", (None, 1, 0, 1), {}),
    ("do_step_metropolis", (2.0, 1.0, 0, 1), {}),
    ("do_step_metropolis", (2.0, 1, 0.5, 1), {}),
    ("do_step_metropolis", (2.0, 2**31, 0, 1), {}),
    ("do_step_wolff", (2.0, 1, 1.0), {}),
    ("do_step_wolff", (2.0, -2**31 - 1, 1), {}),
    ("initialize_spins", (1,), {}),
    ("compute_energy", (), {"x": 1}),
    ("magnetization", (0,), {}),
    ("get_configuration", (None,), {}),
    ("compute_neighbors", (4,), {}),
])
def test_methods_reject_bad_calls(method, args, kwargs):
    lat = initialised(4, 2)
    before = lat.get_configuration()
    with pytest.raises(TypeError):
        getattr(lat, method)(*args, **kwargs)
    assert lat.get_configuration() == before  # nothing ran


def test_method_docstrings_have_numbered_placeholders():
    assert "arg0" in Ising2D.do_step_metropolis.__doc__
    assert "arg2" in Ising2D.do_step_wolff.__doc__


# ---------------------------------------------------------------------------
# sweep argument conversions
# ---------------------------------------------------------------------------

TEMPS = [2.5, 1.0, 3.25]


def _gen():
    yield from TEMPS


@pytest.mark.parametrize("make_temps", [
    lambda: list(TEMPS),
    lambda: tuple(TEMPS),
    lambda: _gen(),
    lambda: {t: None for t in TEMPS}.keys(),
    lambda: {i: t for i, t in enumerate(TEMPS)}.values(),
    lambda: map(float, ["2.5", "1.0", "3.25"]),
    lambda: np.array(TEMPS),
    lambda: [5 / 2, 1, fractions.Fraction(13, 4)],
    lambda: range(0),
], ids=["list", "tuple", "generator", "keys", "values", "map", "ndarray",
        "mixed-numbers", "empty-range"])
def test_sweep_temperature_containers(sweep, make_temps):
    temps = make_temps()
    expected = [float(t) for t in make_temps()]
    results = sweep(temps, L=3, N_steps=2, equ_N=1, seed_base=4)
    assert [r["T"] for r in results] == expected
    reference = sweep(expected, L=3, N_steps=2, equ_N=1, seed_base=4)
    for got, want in zip(results, reference):
        assert_same_result(got, want)


@pytest.mark.parametrize("temps", [{2.5, 1.0, 3.25}, frozenset({2.5, 1.0})])
def test_sweep_accepts_sets(sweep, temps):
    order = list(temps)  # the set's own iteration order fixes the positions
    results = sweep(temps, L=3, N_steps=1)
    assert [r["T"] for r in results] == order


def test_sweep_result_shape(sweep):
    results = sweep([2.0, 0.5], L=5, N_steps=3, equ_N=2, seed_base=1)
    assert len(results) == 2
    for r, T in zip(results, [2.0, 0.5]):
        assert type(r) is dict
        assert list(r) == RESULT_KEYS
        assert r["T"] == T and type(r["T"]) is float
        assert r["L"] == 5 and type(r["L"]) is int
        for key in RESULT_KEYS[2:8]:
            assert type(r[key]) is float
        assert type(r["correlation_function"]) is list
        assert len(r["correlation_function"]) == 3
        assert all(type(x) is float for x in r["correlation_function"])


def test_sweep_keeps_exact_temperature(sweep):
    T = 2.269185314213022
    (r,) = sweep([T], L=3, N_steps=1)
    assert r["T"] == T


@pytest.mark.parametrize("kwargs", [
    {"temps": "2.5"},
    {"temps": b"\x01\x02"},
    {"temps": ["2.5"]},
    {"temps": [2.5, None]},
    {"temps": 2.5},
    {"temps": [[2.5]]},
    {"seed_base": -1},
    {"seed_base": 2**32},
    {"seed_base": 1.0},
    {"L": 3.0},
    {"L": 2**31},
    {"N_steps": 1.5},
    {"equ_N": "1"},
    {"snapshot_interval": 1.0},
    {"output_dir": 5},
    {"output_dir": None},
    {"use_wolff": "yes"},
    {"save_all_configs": [1]},
])
def test_sweep_rejects_with_type_error(tmp_path, kwargs):
    args = {"temps": [2.0], "L": 3, "N_steps": 1, "equ_N": 0, "snapshot_interval": 1,
            "seed_base": 0, "output_dir": str(tmp_path / "out"), "use_wolff": False,
            "save_all_configs": False}
    args.update(kwargs)
    with pytest.raises(TypeError):
        _quenlat.run_parallel_metropolis(**args)
    assert not (tmp_path / "out").exists()  # rejected before anything ran


@pytest.mark.parametrize("L", [0, -4, 23171])
def test_sweep_rejects_side_outside_range(tmp_path, L):
    out = tmp_path / "side"
    with pytest.raises(ValueError) as info:
        _quenlat.run_parallel_metropolis([2.0], L, 1, 0, 1, 0, str(out), False, False)
    assert "23170" in str(info.value)
    assert not out.exists()


def test_sweep_positional_and_keyword_calls_agree(tmp_path):
    out = str(tmp_path / "o")
    positional = _quenlat.run_parallel_metropolis([1.5, 2.5], 4, 3, 7, 1, 11, out, False, False)
    keyword = _quenlat.run_parallel_metropolis(
        save_all_configs=False, use_wolff=False, output_dir=out, seed_base=11,
        snapshot_interval=1, equ_N=7, N_steps=3, L=4, temps=[1.5, 2.5])
    for a, b in zip(positional, keyword):
        assert_same_result(a, b)
    with pytest.raises(TypeError):
        _quenlat.run_parallel_metropolis([1.5], 4, 3, 7, 1, 11, out, False)


@pytest.mark.parametrize("use_wolff,as_bool", [
    (True, True), (False, False), (np.True_, True), (np.False_, False),
    (None, False), (1, True), (0, False), (2.5, True), (0.0, False),
])
def test_sweep_bool_conversions(sweep, use_wolff, as_bool):
    got = sweep([2.0], L=4, N_steps=3, equ_N=5, seed_base=2, use_wolff=use_wolff)
    want = sweep([2.0], L=4, N_steps=3, equ_N=5, seed_base=2, use_wolff=as_bool)
    assert_same_result(got[0], want[0])


@pytest.mark.parametrize("kind", [str, bytes, bytearray])
def test_sweep_output_dir_kinds(tmp_path, sweep, kind):
    out = str(tmp_path / "kinds")
    value = out if kind is str else kind(os.fsencode(out))
    sweep([2.0], L=3, N_steps=2, snapshot_interval=1, output_dir=value, save_all_configs=True)
    assert (tmp_path / "kinds" / "L_3" / "T_2.000" / "step_1.npy").is_file()


def test_sweep_seed_base_max_accepted(sweep):
    results = sweep([2.0, 2.0], L=3, N_steps=1, seed_base=2**32 - 1)
    assert len(results) == 2


# ---------------------------------------------------------------------------
# interpreter version check at module initialisation
# ---------------------------------------------------------------------------

@pytest.fixture(scope="module")
def init_entry():
    lib = ctypes.PyDLL(_quenlat.__file__)
    entry = lib.quenlat_init_module
    entry.restype = ctypes.py_object
    entry.argtypes = [ctypes.c_char_p]
    return entry


@pytest.mark.parametrize("version", [
    "3.12.1 (main)", "3.110.0", "3.1", "3.10.12", "2.7.18", "", "4.11.0",
    " 3.11.4", "3.111", "3.11" + "0",
])
def test_version_mismatch_raises_import_error(init_entry, version):
    with pytest.raises(ImportError) as info:
        init_entry(version.encode())
    assert str(info.value) == (
        "Python version mismatch: module was compiled for Python 3.11, "
        f"but the interpreter version is incompatible: {version}.")


def test_module_still_usable_after_rejected_init(init_entry):
    with pytest.raises(ImportError):
        init_entry(b"3.12.1 (main)")
    lat = initialised(3, 3)
    assert len(lat.get_configuration()) == 9
