"""The sweep `quenlat sweep` makes with every default but the run length
(--algorithm auto over the default sizes and grid): its energies and
specific heats deviate from Kaufman's exact torus values like draws of a
standard normal, in a real process."""

import csv
import json
import math

from pkg_support import needs_engine
from test_cli import run_cli

pytestmark = needs_engine


def test_the_default_sweep_deviates_from_the_exact_values_like_its_error_bars(tmp_path):
    from quenlat.exact.kaufman import finite_lattice

    out = tmp_path / "out"
    done = run_cli(["sweep", "--steps", "4000", "--no-plots", "--quiet", "--output", str(out)], tmp_path)
    assert done.returncode == 0, done.stderr
    doc = json.loads((out / "results.json").read_text())
    assert doc["settings"]["algorithm"] == "auto"
    assert {p["algorithm"] for p in doc["results"]} == {"wolff-philox", "multispin-packed"}
    with open(out / "results.csv", newline="") as fh:
        rows = list(csv.DictReader(fh))
    assert len(rows) == 26
    z = []
    for r in rows:
        exact = finite_lattice(int(r["L"]), float(r["T"]))
        for column, value in (("energy", exact.energy), ("specific_heat", exact.specific_heat)):
            z.append((float(r[f"{column}_mean"]) - value) / float(r[f"{column}_stderr"]))
    rms = math.sqrt(sum(x * x for x in z) / len(z))
    # 52 draws of N(0, 1): rms outside [0.6, 1.5] or one beyond 4.5 has a chance below 1e-3
    assert max(abs(x) for x in z) < 4.5, z
    assert 0.6 < rms < 1.5, (rms, z)
