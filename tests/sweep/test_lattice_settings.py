"""A sweep's lattice kind and couplings: read and checked alike by the command
line and quenlat.sweep(), kept by every file a sweep writes and by its
checkpoint; a sweep made before they were settings reads and grows as the
square with J = 1; a growth cannot change them; auto runs only what runs them.

earlier_sweep/ was written by the code before lattices and couplings were
settings: quenlat sweep --L 4 --temps 2.0,2.6 --steps 64 --replicas 2
--equil-sweeps 10 --algorithm metropolis --no-series --no-plots --seed 7.
"""

import csv
import json
import os
import shutil
import subprocess
import sys
import textwrap

import h5py
import numpy as np
import pytest

from pkg_support import needs_engine, subprocess_env

pytestmark = needs_engine

TIMEOUT = 120

EARLIER = "earlier_sweep"
TINY = ["--temps", "2.0,2.6", "--replicas", "2", "--equil-sweeps", "10", "--algorithm", "metropolis",
        "--no-series", "--no-plots", "--quiet", "--seed", "7", "--L", "4"]


def run_cli(args, cwd):
    return subprocess.run([sys.executable, "-m", "quenlat"] + list(args), cwd=cwd, env=subprocess_env(),
                          capture_output=True, text=True, timeout=TIMEOUT)


def _runs(algorithm, lattice, J):
    from quenlat.sweep.engine import runs_lattice
    return runs_lattice(algorithm, lattice, J)


def _earlier(tmp_path):
    here = os.path.join(os.path.dirname(__file__), EARLIER)
    target = tmp_path / "earlier"
    shutil.copytree(here, target)
    return target


# (keywords, the settings' lattice and J, or a piece of the message that refuses them)
CASES = [
    ({}, ("square", 1.0)),
    ({"J": 1}, ("square", 1.0)),
    ({"J": "1, 1"}, ("square", (1.0, 1.0))),
    ({"J": [1, 1], "lattice": "square"}, ("square", (1.0, 1.0))),
    ({"J": (1, 0.5)}, ("square", (1.0, 0.5))),
    ({"J": -1}, ("square", -1.0)),
    ({"lattice": "triangular", "J": (1, 1, -1)}, ("triangular", (1.0, 1.0, -1.0))),
    ({"lattice": "honeycomb"}, ("honeycomb", 1.0)),
    ({"J": (1, 2, 3)}, "J takes one coupling for every bond or 2, one per bond direction, on the square "
                       "lattice; got 3: 1, 2, 3"),
    ({"lattice": "honeycomb", "J": (1, 2)}, "or 3, one per bond direction, on the honeycomb lattice; got 2"),
    ({"J": "1,x"}, "couplings must be numbers"),
    ({"J": "1,,2"}, "empty item"),
    ({"J": float("nan")}, "J must be finite numbers, got nan"),
    ({"J": (1, float("inf"))}, "J must be finite numbers"),
    ({"lattice": "kagome"}, "invalid choice: 'kagome'"),
]


def _expected(values, want):
    """What the engine of this build makes of a case: the settings, or the refusal
    of couplings that no algorithm of it runs."""
    if isinstance(want, str):
        return want
    lattice, J = want
    if not _runs("metropolis", lattice, J):
        return f"no algorithm runs the {lattice} lattice with J = "
    return want


@pytest.mark.parametrize("values, want", CASES)
def test_options_are_read_and_checked_alike_by_both_front_ends(values, want, capsys, tmp_path):
    from quenlat import sweep
    from quenlat.cli.main import main
    from quenlat.sweep import by_name
    from quenlat.sweep.options import option_word

    want = _expected(values, want)
    words = [f"--{k}={option_word(v)}" for k, v in values.items()]
    if isinstance(want, str):
        with pytest.raises(ValueError) as caught:
            sweep(L=[4], steps=10, **values)
        assert want in str(caught.value)
        assert "--" not in str(caught.value), "the call's message names keywords"
        status = main(["sweep", "--L", "4", "--output", str(tmp_path / "out")] + words)
        err = capsys.readouterr().err.strip()
        assert status != 0 and "\n" not in err, err
        assert ("--" + want if want.startswith("J ") else want) in err, err
        assert not (tmp_path / "out").exists()
        return
    settings = by_name.plan(dict(values, L=[4], steps=10), "quenlat.sweep()").settings
    assert (settings.lattice, settings.J) == want
    from quenlat.cli.parser import build_parser
    from quenlat.sweep.planned import planned_sweep
    args = build_parser().parse_args(["sweep", "--L", "4", "--steps", "10"] + words)
    args.no_states, args.checkpoint_every, args.resume = True, None, None
    from_cli, _ = planned_sweep(args)
    assert (from_cli.lattice, from_cli.J) == want
    # a task names them only where they are not the square's J = 1, as tasks always were
    from quenlat.sweep.plan import plan_tasks
    task = plan_tasks(settings)[0].engine_args(settings)
    assert ("lattice" in task) == (settings.lattice != "square")
    assert ("J" in task) == (settings.J != 1.0)


def test_a_job_file_sweep_records_its_couplings_in_every_file(tmp_path):
    """J = [1, 1] (one per direction) runs the bits of J = 1, and every file and
    the checkpoint say which couplings the sweep was given."""
    job = tmp_path / "job.toml"
    job.write_text(textwrap.dedent("""\
        lattice = "square"
        J = [1, 1]
    """))
    per_direction, single = tmp_path / "per_direction", tmp_path / "single"
    made = run_cli(["sweep", "--config", str(job), "--output", str(per_direction)] + TINY, tmp_path)
    assert made.returncode == 0, made.stderr
    plain = run_cli(["sweep", "--output", str(single)] + TINY, tmp_path)
    assert plain.returncode == 0, plain.stderr

    doc = json.loads((per_direction / "results.json").read_text())
    assert doc["settings"]["lattice"] == "square" and doc["settings"]["J"] == [1.0, 1.0]
    assert [(p["lattice"], p["J"]) for p in doc["results"]] == [("square", [1.0, 1.0])] * 2
    same = json.loads((single / "results.json").read_text())
    assert [p["observables"] for p in doc["results"]] == [p["observables"] for p in same["results"]]
    assert same["settings"]["J"] == 1.0

    with open(per_direction / "results.csv", newline="") as fh:
        rows = list(csv.DictReader(fh))
    assert [(r["lattice"], r["J"]) for r in rows] == [("square", "1.0,1.0")] * 2

    with h5py.File(per_direction / "timeseries.h5", "r") as f:
        assert json.loads(f.attrs["settings"])["J"] == [1.0, 1.0]
        assert f["settings"].attrs["lattice"] == b"square" or f["settings"].attrs["lattice"] == "square"
        assert list(f["settings"].attrs["J"]) == [1.0, 1.0] and "J_description" in f["settings"].attrs
        run = f["L_4"][next(iter(f["L_4"]))]["replica_0"]
        assert list(run.attrs["J"]) == [1.0, 1.0]

    from quenlat import load
    from quenlat.sweep.checkpoint import read_checkpoint
    assert read_checkpoint(str(per_direction)).settings["J"] == [1.0, 1.0]
    results = load(per_direction)
    assert results.settings["lattice"] == "square" and results.settings["J"] == (1.0, 1.0)

    status = run_cli(["status", str(per_direction)], tmp_path)
    assert status.returncode == 0 and "square lattice, J = (1, 1)" in status.stdout, status.stdout
    report = run_cli(["report", str(per_direction)], tmp_path)
    assert report.returncode == 0, report.stderr
    assert "lattice: square lattice, J = (1, 1), N = 16 sites" in report.stdout, report.stdout


def test_a_sweep_made_before_lattices_reads_and_grows_as_the_square(tmp_path):
    from quenlat import load

    earlier = _earlier(tmp_path)
    results = load(earlier)
    assert results.settings["lattice"] == "square" and results.settings["J"] == 1.0
    status = run_cli(["status", str(earlier)], tmp_path)
    assert "square lattice, J = 1" in status.stdout, status.stdout + status.stderr

    grown = run_cli(["sweep", "--resume", str(earlier), "--steps", "128", "--progress", "none", "--quiet"],
                    tmp_path)
    assert grown.returncode == 0, grown.stderr
    once = tmp_path / "once"
    made = run_cli(["sweep", "--steps", "128", "--output", str(once)] + TINY, tmp_path)
    assert made.returncode == 0, made.stderr
    a = json.loads((earlier / "results.json").read_text())
    b = json.loads((once / "results.json").read_text())
    assert a["seeds"] == b["seeds"]
    assert [p["observables"] for p in a["results"]] == [p["observables"] for p in b["results"]]


@pytest.mark.parametrize("words, says", [
    (["--lattice", "triangular"], "drop --lattice"),
    (["--J", "1,1"], "drop --J"),
    (["--J", "1", "--steps", "128"], "drop --J"),
])
def test_a_growth_cannot_change_the_lattice_or_couplings(tmp_path, words, says):
    earlier = _earlier(tmp_path)
    before = (earlier / "checkpoint.qck").read_bytes()
    refused = run_cli(["sweep", "--resume", str(earlier)] + words, tmp_path)
    assert refused.returncode != 0
    line = refused.stderr.strip()
    assert says in line and "\n" not in line, line
    assert (earlier / "checkpoint.qck").read_bytes() == before


def test_a_state_on_another_lattice_than_its_settings_is_refused(tmp_path):
    """A header edited to other couplings: the saved states still say J = 1."""
    from quenlat.sweep.checkpoint import checkpoint_path, read_checkpoint, resumed_settings, save_states
    from quenlat.sweep.errors import CheckpointError

    earlier = _earlier(tmp_path)
    found = read_checkpoint(str(earlier))
    head = json.loads(json.dumps({"format": 2, "settings": dict(found.settings, J=[1.0, 1.0]),
                                  "checkpoint_every_minutes": found.minutes, "sessions": []}))
    assert save_states(checkpoint_path(str(earlier)), json.dumps(head).encode(), found.states) is None
    with pytest.raises(CheckpointError) as caught:
        resumed_settings(str(earlier))
    message = str(caught.value)
    assert "on the square lattice, J = 1, where its settings give the square lattice, J = (1, 1)" in message, \
        message


# --- auto ---------------------------------------------------------------------------------

def _every_algorithm_runs_everything(monkeypatch):
    """The engine as it is to be: every algorithm runs every lattice with any couplings."""
    from quenlat.sweep import auto_algorithm
    monkeypatch.setattr(auto_algorithm, "runs_lattice", lambda name, lattice, J: True)


@pytest.mark.parametrize("lattice, J, L, T, h, picked", [
    # the square with J = 1 is what it was
    ("square", 1.0, 16, 2.0, 0.0, "wolff-philox"),
    ("square", 1.0, 16, 3.5, 0.0, "multispin-packed"),
    ("square", 1.0, 17, 3.0, 0.0, "wolff-philox"),
    # on a bipartite torus J < 0 is J > 0 with one sublattice flipped: clusters below T_c
    ("square", -1.0, 16, 2.0, 0.0, "wolff-philox"),
    ("honeycomb", (-1.0, 1.0, 1.0), 8, 1.2, 0.0, "wolff-philox"),
    # T_c of the honeycomb is 1.519: at T = 2.5 Wolff would be well past it
    ("honeycomb", 1.0, 16, 2.5, 0.0, "multispin-packed"),
    # the triangular's T_c is 3.641: below it Wolff, as the square's below 2.269
    ("triangular", 1.0, 16, 3.3, 0.0, "wolff-philox"),
    # frustrated: never a cluster algorithm, at any temperature
    ("triangular", -1.0, 16, 0.5, 0.0, "multispin-packed"),
    ("triangular", (1.0, 1.0, -0.5), 33, 0.5, 0.0, "metropolis"),
    ("square", -1.0, 17, 0.5, 0.0, "metropolis"),
])
def test_auto_picks_by_the_lattice_and_never_clusters_on_frustrated_couplings(monkeypatch, lattice, J, L, T, h,
                                                                              picked):
    from quenlat.sweep.auto_algorithm import CLUSTERS, choose_algorithm, frustrated

    _every_algorithm_runs_everything(monkeypatch)
    assert choose_algorithm(L, T, h, lattice, J) == picked
    if frustrated(lattice, L, J):
        assert all(choose_algorithm(L, t, 0.0, lattice, J) not in CLUSTERS for t in (0.1, 1.0, 3.0, 10.0))


def test_auto_picks_only_algorithms_that_run_the_lattice(monkeypatch):
    """Where only random-site Metropolis runs the lattice, auto runs it at every
    temperature of a frustrated lattice, and Wolff below T_c of another only if Wolff runs it."""
    from quenlat.sweep import auto_algorithm

    monkeypatch.setattr(auto_algorithm, "runs_lattice", lambda name, lattice, J: name == "metropolis"
                        or lattice == "square")
    assert {auto_algorithm.choose_algorithm(8, T, 0.0, "triangular", 1.0) for T in (1.0, 3.0, 6.0)} == \
        {"metropolis"}
    monkeypatch.setattr(auto_algorithm, "runs_lattice", lambda name, lattice, J: name in ("wolff", "metropolis"))
    assert auto_algorithm.choose_algorithm(8, 1.0, 0.0, "honeycomb", 1.0) == "wolff"
    assert auto_algorithm.choose_algorithm(8, 1.0, 0.0, "triangular", -1.0) == "metropolis"
    monkeypatch.setattr(auto_algorithm, "runs_lattice", lambda name, lattice, J: name == "wolff")
    assert auto_algorithm.choose_algorithm(8, 1.0, 0.0, "triangular", -1.0) is None


# --- other lattices, once the engine runs them --------------------------------------------

needs_other_lattices = pytest.mark.skipif(
    not _runs("metropolis", "honeycomb", -1.0) or not _runs("metropolis", "triangular", (1.0, 1.0, -1.0)),
    reason="this engine's metropolis runs the square lattice with J = 1 only")


@needs_other_lattices
@pytest.mark.parametrize("lattice, J, L, T", [
    ("honeycomb", -1.0, 2, 1.5),
    ("triangular", (1.0, 1.0, -1.0), 3, 2.0),
])
def test_other_lattices_sweep_to_the_exact_torus_per_site(lattice, J, L, T):
    """N is the lattice's: per-site energy, |m| and C of a sweep against all
    2^N configurations of the same torus (8 and 9 sites)."""
    from quenlat import sweep
    from quenlat.exact.torus_enumeration import enumerate_torus

    exact = enumerate_torus(lattice, L, T, J)
    r = sweep(L=[L], temps=[T], lattice=lattice, J=J, algorithm="metropolis", steps=20000, replicas=2,
              equil_sweeps=200, series=False)
    for name, want in (("energy_per_site", exact.energy), ("abs_magnetization", exact.abs_m),
                       ("specific_heat", exact.specific_heat)):
        mean, error = float(r.mean[name][0, 0]), float(r.error[name][0, 0])
        assert abs(mean - want) < 5 * error + 1e-12, (name, mean, error, want)
    assert np.isnan(r.exact["energy_per_site"][0, 0]), "Kaufman's torus is the square's"
