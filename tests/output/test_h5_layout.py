"""timeseries.h5 describes itself: units and descriptions, settings as attributes,
the conventions document; snapshots in the order of its runs; older outputs still read."""

import csv
import json
import os
import re
import shutil
import subprocess
import sys

import numpy as np
import pytest

pytest.importorskip("quenlat._engine", reason="the sweep runs the compiled engine")
h5py = pytest.importorskip("h5py")

from earlier_layout import move_snapshots_to_layout1, write_layout1
from pkg_support import needs_engine, subprocess_env
from quenlat import _engine
from quenlat.output.timeseries import TIMESERIES, read_timeseries

pytestmark = needs_engine

DOC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "conventions.md")
SWEEP = ["--L", "4", "6", "--temps", "2.0,2.6", "--steps", "400", "--equil-sweeps", "100",
         "--replicas", "2", "--seed", "11", "--snapshots", "--snapshot-interval", "100",
         "--progress", "none", "--series", "--algorithm", "metropolis"]


def quenlat(args, cwd):
    return subprocess.run([sys.executable, "-m", "quenlat"] + list(args), cwd=cwd,
                          env=subprocess_env(), capture_output=True, text=True, timeout=300)


@pytest.fixture(scope="module")
def finished(tmp_path_factory):
    where = tmp_path_factory.mktemp("sweep")
    proc = quenlat(["sweep", *SWEEP, "--output", "out"], where)
    assert proc.returncode == 0, proc.stderr
    return where / "out"


def plain(value):
    """An attribute as Python reads it: text of fixed length decoded, arrays as lists."""
    if isinstance(value, bytes):
        return value.decode("utf-8")
    return value.tolist() if hasattr(value, "tolist") else value


def attributes(obj):
    return {k: plain(v) for k, v in obj.attrs.items()}


def datasets(path):
    found = {}
    with h5py.File(path, "r") as f:
        f.visititems(lambda name, obj: found.__setitem__(name, (obj[()], attributes(obj)))
                     if isinstance(obj, h5py.Dataset) else None)
    return found


# name, units, words of its description
DESCRIBED = [
    ("bin_abs_m", "1", "per site"),
    ("bin_m2", "1", "per site"),
    ("bin_energy_total", "J", "lattice total"),
    ("bin_energy2_total", "J^2", "lattice total"),
    ("bin_structure_factor", "1", "correlation measurements of each bin"),
    ("equilibration_energy_total", "J", "lattice total"),
    ("equilibration_abs_m", "1", "per site"),
    ("equilibration_units", _engine.ALGORITHMS["metropolis"]["unit"], "equilibration"),
    ("correlation_function", "1", "docs/conventions.md"),
    ("series_bond_energy_total", "1", "lattice total"),
    ("series_spin_sum", "1", "lattice total"),
    ("series_structure_factor", "1", "docs/conventions.md"),
]


def test_every_dataset_says_its_units_and_what_it_holds(finished):
    found = datasets(finished / TIMESERIES)
    assert len(found) == 2 * 2 * 2 * 19  # L, T, replica; 16 arrays a run and the three series
    for name, (_, attrs) in found.items():
        assert set(attrs) == {"units", "description"}, name
        assert all(isinstance(v, str) and v.strip() for v in attrs.values()), name
    leaves = {name.rsplit("/", 1)[1]: attrs for name, (_, attrs) in found.items()}
    for leaf, units, words in DESCRIBED:
        assert leaves[leaf]["units"] == units, leaf
        assert words in leaves[leaf]["description"], leaf
    # the energies are named by their scale; the engine's bare names are gone
    assert not {"bin_energy", "bin_energy2", "equilibration_energy"} & set(leaves)


def test_total_energies_are_totals_where_results_csv_gives_them_per_site(finished):
    found = datasets(finished / TIMESERIES)
    with open(finished / "results.csv", newline="") as fh:
        rows = list(csv.DictReader(fh))
    assert len(rows) == 4
    for row in rows:
        L = int(row["L"])
        runs = [(data, name) for name, (data, _) in found.items()
                if name.startswith(f"L_{L}/T_{float(row['T']):.3f}/") and name.endswith("/bin_energy_total")]
        assert len(runs) == 2
        pooled = np.concatenate([data for data, _ in runs])
        assert pooled.mean() / (L * L) == pytest.approx(float(row["energy_mean"]), rel=1e-10)
    with h5py.File(finished / TIMESERIES, "r") as f:
        run = f["L_6/T_2.000/replica_1"]
        # every measurement is in a bin here: the bins average to the engine's own total
        assert run["bin_energy_total"][()].mean() == pytest.approx(run.attrs["mean_ene"], rel=1e-12)


def test_the_conventions_doc_is_linked_and_names_each_measured_dataset_with_its_scale(finished):
    with h5py.File(finished / TIMESERIES, "r") as f:
        assert "docs/conventions.md" in plain(f.attrs["conventions"])
    leaves = {name.rsplit("/", 1)[1]: attrs for name, (_, attrs) in datasets(finished / TIMESERIES).items()}
    with open(DOC) as fh:
        doc = fh.read()
    rows = re.findall(r"^\| (`bin_.*?) \| .*? \| (.*?) \|$", doc, re.M)
    named = {name for cell, _ in rows for name in re.findall(r"`(\w+)`", cell)}
    assert named == {k for k in leaves if k.startswith("bin_") and "correlation" not in k}
    for cell, scale in rows:
        phrase = "per site" if "per site" in scale else "lattice total"
        assert phrase in scale, cell
        for name in re.findall(r"`(\w+)`", cell):
            assert phrase in leaves[name]["description"], name
            assert f"`{name}`" in doc


# setting, units, the engine's Run argument it is described by
SETTING_UNITS = [
    ("temps", "J", "T"),
    ("h", "J", "h"),
    ("sizes", "lattice spacings", "L"),
    ("steps", "measurements", "measurements"),
    ("equil_sweeps", _engine.ALGORITHMS["metropolis"]["unit"], "equilibration"),
    ("snapshot_interval", "measurements", "snapshot_interval"),
]


def test_settings_are_attributes_as_well_as_json(finished):
    with h5py.File(finished / TIMESERIES, "r") as f:
        values = json.loads(f.attrs["settings"])
        group = f["settings"]
        attrs = attributes(group)
    for name, value in values.items():
        assert attrs[name] == value, name
        assert attrs[f"{name}_description"], name
    for name, units, argument in SETTING_UNITS:
        assert attrs[f"{name}_units"] == units
        assert attrs[f"{name}_description"] == _engine.SETTINGS[argument]["description"]
    described = {f"{n}_{w}" for n in values for w in ("units", "description")}
    assert set(attrs) <= set(values) | described


def test_snapshots_are_kept_in_the_order_of_the_runs(finished):
    with h5py.File(finished / TIMESERIES, "r") as f:
        runs = set()
        f.visititems(lambda name, obj: runs.add(name) if name.count("/") == 2 else None)
    files = {os.path.relpath(os.path.join(d, n), finished / "snapshots")
             for d, _, names in os.walk(finished / "snapshots") for n in names}
    assert {os.path.dirname(p) for p in files} == runs
    assert len(files) == len(runs) * 4  # steps 0, 100, 200, 300
    for p in files:
        L = int(p.split("/")[0][2:])
        assert np.load(finished / "snapshots" / p).shape == (L, L)


def test_report_reads_an_output_of_the_earlier_layout_and_snapshot_order(finished, tmp_path):
    out = tmp_path / "earlier"
    shutil.copytree(finished, out)
    settings, records, info = read_timeseries(str(out / TIMESERIES))
    write_layout1(str(out / TIMESERIES), settings, records, info)
    assert move_snapshots_to_layout1(str(out)) == 8
    assert (out / "snapshots" / "replica_1" / "L_6" / "T_2.600" / "step_300.npy").is_file()
    with h5py.File(out / TIMESERIES, "r") as f:
        assert f.attrs["layout_version"] == 1 and "bin_energy" in f["L_4/T_2.000/replica_0"]
    produced = ("results.csv", "results.json", "snapshots.png")
    for name in produced:
        (out / name).unlink()
    report = quenlat(["report", "--no-verify", str(out)], tmp_path)
    assert report.returncode == 0, report.stderr
    for name in produced:  # snapshots.png too: the snapshots found where the earlier order put them
        expected = (finished / name).read_bytes().replace(str(finished).encode(), str(out).encode())
        assert (out / name).read_bytes() == expected, name


def test_the_readme_lists_every_dataset_of_a_run_with_its_units(finished):
    leaves = {name.rsplit("/", 1)[1]: attrs for name, (_, attrs) in datasets(finished / TIMESERIES).items()}
    readme = os.path.join(os.path.dirname(DOC), "..", "README.md")
    with open(readme) as fh:
        section = fh.read().split("### `timeseries.h5`", 1)[1].split("\n#", 1)[0]
    listed = {}
    for cell, units in re.findall(r"^\| (`\w+`(?:, `\w+`)*) \| (.*?) \|", section, re.M):
        for name in re.findall(r"`(\w+)`", cell):
            listed[name] = units
    assert set(listed) == set(leaves)
    for name, units in listed.items():
        if name == "equilibration_units":  # the algorithm's own unit, named in the row
            assert leaves[name]["units"] in units
        else:
            assert units == leaves[name]["units"], name
