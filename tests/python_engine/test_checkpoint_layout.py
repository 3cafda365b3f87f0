"""A checkpoint file holds exactly the bytes its layout describes
(sweep/checkpoint_file.hpp), so that files written by any version of the
writer read alike: the magic line, the header and the states each after its
u64 length, a state not started as length 0, then the CRC-32C of everything
after the magic line."""

import os
import struct
import sys

from conftest import engine

BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench")
sys.path.insert(0, BENCH)
import fuzz_states  # noqa: E402  (an independent CRC-32C)


def test_a_checkpoint_is_the_bytes_of_its_layout(tmp_path):
    states = []
    for i, algorithm in enumerate(("multispin-packed", "wolff", "checkerboard")):
        run = engine.Run(algorithm, 8, 2.0 + 0.2 * i, seed=40 + i, measurements=60, series=i != 1)
        run.advance(30 * i)
        states.append(run.to_bytes())
    states.insert(1, None)
    header = b'{"settings": "any bytes the host keeps"}'
    path = tmp_path / "checkpoint.qck"
    engine.write_checkpoint(str(path), header, states)

    body = struct.pack("<Q", len(header)) + header + struct.pack("<Q", len(states))
    for state in states:
        body += struct.pack("<Q", len(state or b"")) + (state or b"")
    assert path.read_bytes() == engine.CHECKPOINT_MAGIC + body + struct.pack("<I", fuzz_states.crc32c(body))
    assert engine.read_checkpoint(str(path)) == (header, states)
