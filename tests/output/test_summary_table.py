"""The printed summary: its table's cells read back to the numbers of results.csv,
the correlation length among them, and counts in real plurals."""

import csv
import io
import os
import re

import pytest

pytest.importorskip("quenlat._engine", reason="the package reads its limits from the compiled engine")

from notation_reader import read_value_error
from quenlat.output.results import write_results
from quenlat.sweep.mpienv import SerialComm
from quenlat.sweep.run import Settings, run_sweep

# summary column -> results.csv column
SHOWN = {"|m|": "abs_magnetization", "e": "energy", "C": "specific_heat",
         "chi": "susceptibility", "U": "binder", "xi": "correlation_length"}


@pytest.mark.parametrize("replicas, counts", [
    (1, "3 temperatures, 6 steps, 1 replica, 1 MPI process"),
    (2, "3 temperatures, 6 steps, 2 replicas, 1 MPI process"),
])
def test_table_cells_are_the_csv_numbers_in_value_error(tmp_path, fake_engine, replicas, counts):
    s = Settings(sizes=[4, 6], temps=[2.0, 2.3, 2.6], steps=6, equil_sweeps=3,
                 algorithm="metropolis", seed=100, replicas=replicas, snapshots=False,
                 snapshot_interval=2, output=str(tmp_path / "out"))
    os.makedirs(s.output)
    out = io.StringIO()
    write_results(s, run_sweep(s, SerialComm(), fake_engine), 0.0, plots=False, out=out)
    printed = out.getvalue()
    lines = printed.splitlines()
    assert counts in lines[0] and "6 points flagged" in printed
    assert not re.search(r"\((s|es)\)", printed)
    head = re.split(r"\s{2,}", lines[1].strip())  # cells apart by two spaces or more
    assert set(SHOWN) <= set(head)
    with open(os.path.join(s.output, "results.csv"), newline="") as fh:
        rows = list(csv.DictReader(fh))
    for row, line in zip(rows, lines[2:2 + len(rows)]):
        cells = dict(zip(head, re.split(r"\s{2,}", line.strip())))
        assert (int(cells["L"]), float(cells["T"])) == (int(row["L"]), float(row["T"]))
        for symbol, column in SHOWN.items():
            value, error, _ = read_value_error(cells[symbol])
            mean, stderr = float(row[column + "_mean"]), float(row[column + "_stderr"])
            # two significant digits of the error, the value to the same place
            assert error == pytest.approx(stderr, rel=0.05 + 1e-9), (symbol, cells[symbol])
            assert abs(value - mean) <= 0.05 * stderr + 1e-12, (symbol, cells[symbol])
