"""Damaged and edited timeseries.h5 files, fuzzed in child processes as
`quenlat report` reads them: every changed file refused by the manifest's
sha256; with that skipped (--no-verify), refused with one line or read, and
never a hang, a crash, another error or an oversized allocation."""

import os
import sys

import pytest

from pkg_support import needs_engine

pytest.importorskip("h5py")
pytest.importorskip("mpi4py")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import fuzz_timeseries  # noqa: E402


@needs_engine
def test_fuzzed_timeseries_files_are_refused_or_read():
    counts, faults = fuzz_timeseries.fuzz(150, seed=7)
    assert faults == []
    for kind in (0, 1):
        seen = {o: counts.get((kind, o), 0) for o in fuzz_timeseries.OUTCOMES + ("sha256", "missed", "oversized")}
        assert seen["refused"] > 0
        assert seen["unclean"] == seen["hang"] == seen["crash"] == seen["oversized"] == 0, seen
        # HDF5 keeps no checksum of its data: what guards it is the sha256.
        assert seen["missed"] == 0 and seen["sha256"] >= seen["different"], seen
    assert sum(counts[(k, o)] for k in (0, 1) for o in fuzz_timeseries.OUTCOMES) == 150
