"""quenlat.sweep(): the command line's options, defaults, checks and numbers."""

import json
import os
import shutil
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from quenlat.sweep.checkpoint import engine_options as checkpoint_options

import quenlat
from conftest import SMALL, quenlat_command
from pkg_support import subprocess_env
from quenlat.analysis.quantities import DERIVED
from quenlat.api import _planned
from quenlat.cli.parser import build_parser
from quenlat.sweep.settings import settings_from_options
from quenlat.exact.enumeration import enumerate_lattice

PLANS = [
    ({}, []),
    ({"L": 6, "temps": [2.0, 2.5]}, ["--L", "6", "--temps", "2.0", "2.5"]),
    ({"sizes": (4, 8), "temps": "2:3:3", "algorithm": "wolff", "clusters_per_step": 3,
      "field": -0.25, "seed": 9}, ["--L", "4,8", "--temps", "2:3:3", "--algorithm", "wolff",
                                   "--clusters-per-step", "3", "--field", "-0.25", "--seed", "9"]),
    ({"equil_sweeps": 0, "measure_every": 2, "steps": 100, "replicas": 3, "snapshots": True,
      "snapshot_interval": 7, "output": "elsewhere"},
     ["--equil-sweeps", "0", "--measure-every", "2", "--steps", "100", "--replicas", "3",
      "--snapshots", "--snapshot-interval", "7", "--output", "elsewhere"]),
]


@pytest.mark.parametrize("options, words", PLANS)
def test_the_api_plans_what_the_command_line_plans(options, words):
    cli = settings_from_options(build_parser().parse_args(["sweep", *words]))
    planned = _planned(options)
    # without an output directory the sweep writes nothing: no checkpoint, no states kept
    files = {} if "output" in options else {"keep_states": False, "outputs": False}
    assert planned.settings == cli and planned.engine_options == checkpoint_options(cli, None, None, **files)


BAD = [  # the options, the command line's words, and how the two messages name the option
    ({"L": 3, "algorithm": "checkerboard"}, ["--L", "3", "--algorithm", "checkerboard"],
     ("--algorithm", "algorithm")),
    ({"steps": "many"}, ["--steps", "many"], ("argument --steps", "keyword steps")),
    ({"temps": "3:2:0"}, ["--temps", "3:2:0"], ("--temps", "temps")),
    ({"algorithm": "heatbath"}, ["--algorithm", "heatbath"], ("argument --algorithm", "keyword algorithm")),
    ({"seed": -1}, ["--seed", "-1"], ("--seed", "seed")),
    ({"series_limit": 3}, ["--series-limit", "3"], ("--series-limit", "series_limit")),
]


@pytest.mark.parametrize("options, words, named", BAD)
def test_a_bad_value_raises_the_command_lines_message_naming_keywords(options, words, named, tmp_path):
    done = quenlat_command(["sweep", *words], cwd=str(tmp_path))
    assert done.returncode == 2 and done.stderr.count("\n") == 1, done.stderr
    with pytest.raises(ValueError) as caught:
        quenlat.sweep(**options)
    option, keyword = named
    assert option in done.stderr and "--" not in str(caught.value), caught.value
    assert done.stderr.replace(option, keyword) == f"quenlat: error: {caught.value}\n"


@pytest.mark.parametrize("options, words", [
    ({"stepz": 1}, ["'stepz'", "the keywords are L, temps, steps"]),
    ({"L": 4, "sizes": 4}, ["'L' and 'sizes'"]),
])
def test_a_wrong_keyword_is_a_type_error_naming_it(options, words):
    with pytest.raises(TypeError) as caught:
        quenlat.sweep(**options)
    assert all(w in str(caught.value) for w in words), caught.value


@pytest.mark.parametrize("algorithm", ["metropolis", "wolff"])
def test_a_sweep_in_memory_agrees_with_exact_enumeration_and_writes_nothing(algorithm, in_empty_dir):
    temps = [1.8, 2.3, 3.0]
    res = quenlat.sweep(L=4, temps=temps, steps=20000, replicas=2, algorithm=algorithm, seed=5)
    assert os.listdir(in_empty_dir) == [] and res.output is None
    assert res.quantities == tuple(d.name for d in DERIVED)
    assert list(res.sizes) == [4] and list(res.temps) == temps
    exact = [enumerate_lattice(4, T) for T in temps]
    for name, field in [("energy_per_site", "energy"), ("specific_heat", "specific_heat"),
                        ("abs_magnetization", "abs_m")]:
        assert res.mean[name].shape == res.error[name].shape == (1, 3)
        z = (res.mean[name][0] - [getattr(e, field) for e in exact]) / res.error[name][0]
        assert np.all(np.abs(z) < 4.5), (name, z)
    assert np.all(res.n_eff > 1000) and np.all(res.tau["energy"] > 0)


def test_the_api_gives_the_command_lines_files_and_numbers(written, tmp_path):
    out = tmp_path / "api"
    res = quenlat.sweep(**SMALL, output=str(out), plots=False)
    assert res.output == str(out)
    for name in ("results.csv", "fss.csv"):
        assert (out / name).read_bytes() == (written / name).read_bytes(), name
    kept = quenlat.sweep(**SMALL)  # in memory, the same seeds
    for q in res.quantities:
        assert np.array_equal(res.mean[q], kept.mean[q], equal_nan=True), q
        assert np.array_equal(res.error[q], kept.error[q], equal_nan=True), q


def test_a_sweep_grown_with_resume_is_the_sweep_made_at_once(tmp_path):
    options = dict(L=4, temps=[2.2, 2.6], steps=400, replicas=2, algorithm="wolff", seed=3, plots=False)
    quenlat.sweep(**options, output=str(tmp_path / "grown"))
    grown = quenlat.sweep(resume=tmp_path / "grown", steps=1000)
    once = quenlat.sweep(**{**options, "steps": 1000}, output=str(tmp_path / "once"))
    assert grown.output == str(tmp_path / "grown")
    for q in grown.quantities:
        assert np.array_equal(grown.mean[q], once.mean[q], equal_nan=True), q
    assert np.array_equal(grown.series(4, 2.6, 1)["energy"], once.series(4, 2.6, 1)["energy"])
    assert len(once.series(4, 2.6, 1)["energy"]) == 1000
    # what a sweep computes comes from its checkpoint: only its size may change
    with pytest.raises(ValueError, match="drop seed"):
        quenlat.sweep(resume=tmp_path / "grown", seed=4)


WORKER = textwrap.dedent("""
    import json, sys
    import quenlat
    from mpi4py import MPI
    res = quenlat.sweep(**json.loads(sys.argv[1]))
    print(json.dumps({"rank": MPI.COMM_WORLD.Get_rank(), "none": res is None,
                      "energy": None if res is None else res.mean["energy_per_site"].tolist()}))
""")


@pytest.mark.skipif(shutil.which("mpirun") is None, reason="mpirun not found")
def test_under_mpirun_rank_0_gets_the_results_of_a_serial_sweep(tmp_path):
    env = subprocess_env()
    env.update(OMP_NUM_THREADS="1", OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    for name in list(env):
        if name.startswith(("OMPI_COMM_WORLD", "PMIX_", "PMI_")):
            del env[name]
    done = subprocess.run(["mpirun", "--oversubscribe", "--bind-to", "none", "-n", "2",
                           sys.executable, "-c", WORKER, json.dumps(SMALL)],
                          cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    ranks = sorted((json.loads(line) for line in done.stdout.splitlines()), key=lambda r: r["rank"])
    assert [(r["rank"], r["none"]) for r in ranks] == [(0, False), (1, True)]
    serial = quenlat.sweep(**SMALL)
    assert ranks[0]["energy"] == serial.mean["energy_per_site"].tolist()
