"""Damaged and made-up checkpoints, fuzzed in child processes as `quenlat
sweep --resume` reads them: refused with one line, or read back as they were
written; a made-up one accepted only if every state in it loads."""

import os
import sys

import pytest

from pkg_support import needs_engine

pytest.importorskip("mpi4py")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import fuzz_checkpoints  # noqa: E402


@needs_engine
def test_fuzzed_checkpoints_are_refused_or_unchanged():
    counts, faults = fuzz_checkpoints.fuzz(300, seed=7)
    assert faults == []
    plain = {o: counts[(0, o)] for o in fuzz_checkpoints.OUTCOMES + ("oversized",)}
    crafted = {o: counts[(1, o)] for o in fuzz_checkpoints.OUTCOMES + ("oversized",)}
    assert sum(plain.values()) + sum(crafted.values()) == 300
    # Damaged bytes: refused by the checksum, or the same contents back.
    assert plain["refused"] > 0 and plain["loadable"] == plain["different"] == 0
    # Made up with the checksum right: refused, or states that load at most.
    assert crafted["refused"] > 0 and crafted["different"] == 0
    for seen in (plain, crafted):
        assert seen["unclean"] == seen["hang"] == seen["crash"] == seen["oversized"] == 0, seen
