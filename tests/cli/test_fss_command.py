"""`quenlat fss`: a coarse pass, one sweep per size around its crossing, and
the table of T_c and the exponents from all sizes reweighted together; a
study stopped by a signal and resumed; under mpirun.  Real processes."""

import hashlib
import json
import math
import os
import signal
import subprocess
import sys
import time

import pytest

from pkg_support import needs_engine, needs_mpirun, subprocess_env
from test_cli import assert_one_error, run_cli

pytestmark = needs_engine


def quenlat(args, cwd, timeout=300):
    return subprocess.run([sys.executable, "-m", "quenlat"] + args, cwd=cwd, env=subprocess_env(),
                          capture_output=True, text=True, timeout=timeout)


def test_a_small_study_plans_runs_and_prints_the_table(tmp_path):
    proc = quenlat(["fss", "--L", "4", "6", "8", "--minutes", "0.15", "--output", "study"], tmp_path)
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    assert lines[0].startswith("quenlat fss: L = 4 6 8, 0.15 minutes")
    assert any(line.startswith("coarse pass: U crosses at T* = ") for line in lines)
    head = next(i for i, line in enumerate(lines) if line.startswith("quantity"))
    table = lines[head + 1:head + 6]
    assert [line.split()[0] for line in table] == ["T_c", "1/nu", "gamma/nu", "gamma/nu", "beta/nu"]
    # readable names, no internal identifiers
    assert table[0].endswith("extrapolated from the crossings of U") and table[1].endswith("dU/dbeta at T_ref")
    assert not any(name in proc.stdout for name in ("inverse_nu", "_from_", "gamma_over_nu", "beta_over_nu"))
    assert " 1 " in table[1] and " 0.125 " in table[4]
    assert any(line.startswith("note: the smallest size fitted, L = 4, is below 16") for line in lines)
    study = tmp_path / "study"
    plan = json.loads((study / "plan.json").read_text())
    assert plan["sizes"] == [4, 6, 8] and plan["minutes"] == 0.15 and len(plan["sessions"]) == 1
    doc = json.loads((study / "fss.json").read_text())
    assert [p["L"] for p in doc["plan"]] == [4, 6, 8] and doc["short_of_plan"] == []
    assert doc["T_c"]["how"] == "extrapolated from the crossings of U" and doc["minutes"] == 0.15
    for p, planned in zip(doc["plan"], plan["runs"]):
        assert len(p["temps"]) >= 5 and p["steps"] >= 200 and planned["final"]
        sweep = json.loads((study / f"L_{p['L']}" / "results.json").read_text())
        assert sweep["settings"]["sizes"] == [p["L"]] and sweep["settings"]["algorithm"] == "wolff-philox"
        assert sweep["settings"]["temps"] == p["temps"] and sweep["settings"]["series"]
        assert sweep["settings"]["steps"] == p["steps"] == planned["steps"]  # probed, then grown to the plan
    # the temperatures narrow with the size around one crossing
    widths = [p["temps"][-1] - p["temps"][0] for p in doc["plan"]]
    assert widths[0] > widths[1] > widths[2]
    rows = (study / "fss.csv").read_text().splitlines()
    assert rows[0].startswith("kind,quantity,L1,L2,T,T_err") and any(r.startswith("fit,inverse_nu,") for r in rows)
    manifest = json.loads((study / "manifest.json").read_text())
    assert set(manifest["files"]) == {"fss.csv", "fss.json", "fss.png"}
    assert manifest["files"]["fss.csv"]["sha256"] == hashlib.sha256((study / "fss.csv").read_bytes()).hexdigest()
    assert (study / "fss.png").read_bytes().startswith(b"\x89PNG")
    # analysed again from the stored sweeps: the same table and files, the study's own wall time
    first = {name: (study / name).read_bytes() for name in ("fss.csv", "fss.json")}
    again = quenlat(["fss", "--output", "study", "--reanalyse"], tmp_path)
    assert again.returncode == 0 and again.stderr == "", again.stderr
    assert [line for line in again.stdout.splitlines() if not line.startswith("files:")] == \
        [line for line in lines[head:] if not line.startswith("files:")]
    assert {name: (study / name).read_bytes() for name in first} == first


def _interrupted_study(tmp_path, signum):
    """A study of L = 4, 6 and 8 stopped by signum as L = 8 begins: (its stdout, stderr, status)."""
    proc = subprocess.Popen([sys.executable, "-m", "quenlat", "fss", "--L", "4", "6", "8", "--minutes", "0.15",
                             "--output", "study"], cwd=tmp_path, env=subprocess_env(), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        seen = []
        for line in proc.stdout:
            seen.append(line)
            if line.startswith("L = 8:"):
                proc.send_signal(signum)
                break
        out, err = proc.communicate(timeout=120)
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
    assert seen[-1].startswith("L = 8:"), "".join(seen) + out + err
    return "".join(seen) + out, err, proc.returncode


@pytest.mark.parametrize("signum, reanalysed", [(signal.SIGINT, True), (signal.SIGTERM, False)])
def test_a_stopped_study_says_so_in_one_line_and_goes_on_where_it_stopped(tmp_path, signum, reanalysed):
    out, err, status = _interrupted_study(tmp_path, signum)
    study = tmp_path / "study"
    assert status == 130
    assert err.splitlines() == [
        ("quenlat: interrupted" if signum == signal.SIGINT else f"quenlat: interrupted by signal {int(signum)}")
        + f"; the study's plan and its sweeps' saved states are in {study}; go on with: "
        f"quenlat fss --resume {study}"], err
    assert "quantity" not in out
    plan = json.loads((study / "plan.json").read_text())
    planned = {r["L"]: r["steps"] for r in plan["runs"]}
    if reanalysed:  # analysed as it stands: the size cut short is named
        shown = quenlat(["fss", "--output", "study", "--reanalyse"], tmp_path)
        assert shown.returncode == 0, shown.stderr
        assert shown.stderr.splitlines() == [
            "quenlat: warning: short of the study's plan, analysed as they stand: L = 8 has no results yet; "
            f"go on with: quenlat fss --resume {study}"]
        doc = json.loads((study / "fss.json").read_text())
        assert doc["sizes"] == [4, 6] and doc["short_of_plan"] == [{"L": 8, "steps": 0, "planned": planned[8]}]
        assert doc["minutes"] == 0.15 and [p["L"] for p in doc["plan"]] == [4, 6, 8]
    # resumed: L = 4 and 6 are kept as they were, L = 8 runs to its plan
    kept = {L: (study / f"L_{L}" / "results.json").read_bytes() for L in (4, 6)}
    resumed = quenlat(["fss", "--resume", "study"], tmp_path)
    assert resumed.returncode == 0 and resumed.stderr == "", resumed.stderr
    said = resumed.stdout.splitlines()
    assert said[0].startswith("quenlat fss: L = 4 6 8, 0.15 minutes") and said[0].endswith(f"; resumed from {study}")
    assert not any(line.startswith(("L = 4:", "L = 6:")) for line in said) and said[2].startswith("L = 8: ")
    assert {L: (study / f"L_{L}" / "results.json").read_bytes() for L in (4, 6)} == kept
    plan = json.loads((study / "plan.json").read_text())
    eight = plan["runs"][2]
    assert eight["final"] and len(plan["sessions"]) == 2
    assert json.loads((study / "L_8" / "results.json").read_text())["settings"]["steps"] == eight["steps"]
    doc = json.loads((study / "fss.json").read_text())
    assert doc["sizes"] == [4, 6, 8] and doc["short_of_plan"] == [] and doc["T_c"] is not None
    if not reanalysed:
        return
    # a size whose sweep stopped short of the steps its plan gives is named with both
    eight["steps"] += 1000
    (study / "plan.json").write_text(json.dumps(plan))
    shown = quenlat(["fss", "--output", "study", "--reanalyse", "--quiet"], tmp_path)
    assert shown.returncode == 0
    assert shown.stderr.splitlines() == [
        f"quenlat: warning: short of the study's plan, analysed as they stand: L = 8 has {eight['steps'] - 1000} "
        f"of its {eight['steps']} planned steps; go on with: quenlat fss --resume {study}"]


@pytest.mark.parametrize("words, says", [
    (["--L", "16"], "quenlat fss needs at least two lattice sizes"),
    (["--minutes", "0"], "--minutes must be a positive number"),
    (["--minutes", "nan"], "--minutes must be a positive number"),
    (["--replicas", "0"], "--replicas must be at least 1, got 0"),
    (["--L", "4", "6", "--reanalyse"], "no sweep of L = 4 6 in"),
    (["--resume", "x", "--minutes", "1", "--force"],
     "--resume takes the study's settings from its plan; drop --minutes, --force"),
    (["--resume", "x"], "holds no plan.json of a quenlat fss study: nothing to resume"),
    (["--J=-1"], "quenlat fss studies ferromagnetic couplings, every J > 0 (m is then the order parameter); "
                 "got J = -1"),
    (["--lattice", "honeycomb", "--J", "1,0"], "got J = (1, 0)"),
    # three couplings on the square, refused as quenlat sweep refuses them
    (["--J", "1,1,1"], "--J takes one coupling for every bond or 2, one per bond direction, on the square"),
    (["--resume", "x", "--lattice", "triangular"], "drop --lattice"),
])
def test_bad_studies_are_refused_in_one_line(tmp_path, words, says):
    proc = quenlat(["fss", *words] + ([] if "--resume" in words else ["--output", "x"]), tmp_path)
    assert proc.returncode == 2 and proc.stdout == ""
    lines = proc.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("quenlat: error: ") and says in lines[0], lines
    assert not (tmp_path / "x").exists()


@needs_mpirun
def test_a_study_under_mpirun_prints_one_table_and_leaves_no_rank_waiting(tmp_path):
    proc = run_cli(["fss", "--L", "4", "6", "--minutes", "0.1", "--output", "study"], tmp_path, mpi=True)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.count("quantity ") == 1 and proc.stdout.count("coarse pass: U crosses") == 1
    study = tmp_path / "study"
    plan = json.loads((study / "plan.json").read_text())
    assert [s["mpi_size"] for s in plan["sessions"]] == [2] and all(r["final"] for r in plan["runs"])
    for L in (4, 6):  # every rank ran every sweep
        assert json.loads((study / f"L_{L}" / "results.json").read_text())["mpi_size"] == 2
    first = (study / "fss.csv").read_bytes()
    # resumed when there is nothing left to run: the same analysis, once
    proc = run_cli(["fss", "--resume", "study"], tmp_path, mpi=True)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.count("quantity ") == 1 and not any(line.startswith("L = ") for line in proc.stdout.splitlines())
    assert (study / "fss.csv").read_bytes() == first
    # a second study into the same directory is refused on every rank together, in one line
    proc = run_cli(["fss", "--L", "4", "6", "--minutes", "0.1", "--output", "study"], tmp_path, mpi=True)
    assert_one_error(proc, "--force", status=1)


# lattice words, the lattice's exact T_c (apart from the package), its couplings as the files keep them
STUDIES = [
    (["--lattice", "triangular"], "triangular", 4 / math.log(3), 1.0, "triangular lattice, J = 1"),
    (["--lattice", "honeycomb", "--J", "1,1,0.5"], "honeycomb", None, [1.0, 1.0, 0.5],
     "honeycomb lattice, J = (1, 1, 0.5)"),
]


@pytest.mark.parametrize("words, lattice, T_c, J, named", STUDIES, ids=[s[1] for s in STUDIES])
def test_a_study_of_another_lattice_looks_around_its_T_c_and_names_it(tmp_path, words, lattice, T_c, J, named):
    from quenlat.exact.critical import critical_temperature

    T_c = T_c or critical_temperature(lattice, tuple(J))
    proc = quenlat(["fss", *words, "--L", "4", "6", "--minutes", "0.08", "--output", "study"], tmp_path)
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    assert lines[0].startswith("quenlat fss: L = 4 6, 0.08 minutes") and lines[0].endswith(f", {named}, wolff")
    head = next(i for i, line in enumerate(lines) if line.startswith("quantity"))
    assert lines[head + 1].split()[0] == "T_c" and lines[head + 1].split()[2] == f"{T_c:.6g}"
    assert f"exact: T_c = {T_c:.7f} of the {named}; the 2D Ising exponents" in lines
    study = tmp_path / "study"
    plan = json.loads((study / "plan.json").read_text())
    assert (plan["lattice"], plan["J"], plan["algorithm"]) == (lattice, J, "wolff")
    # the coarse pass looks around the lattice's own T_c, not the square's
    temps = plan["coarse"]["temps"]
    assert 0.85 * T_c < temps[0] < T_c < temps[-1] < 1.2 * T_c
    doc = json.loads((study / "fss.json").read_text())
    assert (doc["lattice"], doc["J"], doc["exact_T_c"]) == (lattice, J, pytest.approx(T_c, rel=1e-13))
    for L in (4, 6):
        settings = json.loads((study / f"L_{L}" / "results.json").read_text())["settings"]
        assert (settings["lattice"], settings["J"], settings["algorithm"]) == (lattice, J, "wolff")
