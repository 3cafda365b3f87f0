"""Damaged and made-up run states are refused with one ValueError line,
before anything is allocated from them, and never resumed into a different
run; fuzzed in child processes, so that a crash or a hang is seen, not fatal."""

import os
import subprocess
import sys
import textwrap

import pytest

from conftest import ALGORITHMS, engine

BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench")
sys.path.insert(0, BENCH)
import fuzz_states  # noqa: E402


def done_run(algorithm, **extra):
    run = engine.Run(algorithm, **dict(fuzz_states.BASE, **extra))
    run.advance()
    return run


def test_checksum_is_crc32c():
    assert fuzz_states.crc32c(b"123456789") == 0xE3069283  # the published check value
    data = done_run("metropolis").to_bytes()
    assert fuzz_states.with_checksum(data[:-4]) == data


@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_a_flipped_bit_is_a_checksum_mismatch(algorithm):
    data = bytearray(done_run(algorithm).to_bytes())
    data[len(data) // 2] ^= 0x10
    with pytest.raises(ValueError, match=r"^state: checksum mismatch \(stored [0-9a-f]{8}, computed [0-9a-f]{8}\)"):
        engine.Run.from_bytes(bytes(data))


@pytest.mark.parametrize("field, value, message", [
    ("measured", 0, "measurement count"),
    ("measured", 2 ** 62, "measurement count"),
    ("correlated", 5, "Fourier measurement count"),
    ("units_done", -1, "units_done"),
    ("prepared", 2, "prepared flag"),
])
def test_counters_that_do_not_fit_are_refused(field, value, message):
    data = done_run("metropolis").to_bytes()
    with pytest.raises(ValueError, match=message):
        engine.Run.from_bytes(fuzz_states.edited(data, field, value))


def test_a_huge_wolff_step_is_refused():
    data = done_run("wolff").to_bytes()
    at, _ = fuzz_states.field_offsets(data)["algorithm_state"]
    with pytest.raises(ValueError, match=r"clusters_per_step is outside \[1, N\]"):
        engine.Run.from_bytes(fuzz_states.edited(data, "algorithm_state", 2 ** 62, "<q"))
    with pytest.raises(ValueError, match="differs from the run's setting"):
        engine.Run.from_bytes(fuzz_states.edited(done_run("wolff", clusters_per_step=3).to_bytes(),
                                                 "algorithm_state", 2 ** 62, "<q"))
    assert at > 0


def test_an_energy_other_than_the_spins_is_refused():
    run = done_run("metropolis")
    data = run.to_bytes()
    at, _ = fuzz_states.field_offsets(data)["algorithm_state"]
    text_length = int.from_bytes(data[at:at + 8], "little")  # the stream's text form comes first
    body = bytearray(data[:-4])
    energy_at = at + 8 + text_length
    import struct
    struct.pack_into("<d", body, energy_at, struct.unpack_from("<d", body, energy_at)[0] + 4.0)
    with pytest.raises(ValueError, match="energy does not match the configuration"):
        engine.Run.from_bytes(fuzz_states.with_checksum(bytes(body)))


def test_a_multispin_spin_past_a_row_end_is_refused():
    """L = 6 packs 3 spins per row of a colour into a word: its bit 63 is no spin."""
    data = done_run("multispin").to_bytes()
    at, _ = fuzz_states.field_offsets(data)["algorithm_state"]
    body = bytearray(data[:-4])
    word = at + 8 + 8  # after the sweep counter and the word count
    assert int.from_bytes(body[at + 8:word], "little") == 2 * 6 * 1
    body[word + 7] |= 0x80
    with pytest.raises(ValueError, match="multispin words have spins set past the end of a row"):
        engine.Run.from_bytes(fuzz_states.with_checksum(bytes(body)))


def test_a_packed_multispin_spin_past_the_last_site_is_refused():
    """L = 6 has 18 sites of a colour in its one chunk: bit 18 of a lane word is no spin."""
    data = done_run("multispin-packed").to_bytes()
    at, _ = fuzz_states.field_offsets(data)["algorithm_state"]
    body = bytearray(data[:-4])
    word = at + 8 + 8  # after the sweep counter and the word count
    assert int.from_bytes(body[at + 8:word], "little") == 2
    body[word + 2] |= 0x04
    with pytest.raises(ValueError, match="packed multispin words have spins set past the last site"):
        engine.Run.from_bytes(fuzz_states.with_checksum(bytes(body)))


def test_a_bin_sum_out_of_range_is_refused():
    data = done_run("metropolis").to_bytes()
    body = bytearray(data[:-4])
    import struct
    # The last bin record's first entries sit before the equilibration series; set a |m| sum of 2.9 per
    # measurement in every double of the tail until one lands on a sum.
    tail = len(body) - 8 * 4 * (1 + 4 + 9) - 200
    refused = 0
    for at in range(tail, len(body) - 8, 8):
        trial = bytearray(body)
        struct.pack_into("<d", trial, at, 2.9e6)
        try:
            run = engine.Run.from_bytes(fuzz_states.with_checksum(bytes(trial)))
        except ValueError:
            refused += 1
            continue
        assert not fuzz_states.impossible(run.results())
    assert refused > 0


@pytest.mark.parametrize("field, value, reason", [
    ("L", 16384, "the bytes are too few"),
    ("bins", 2 ** 26, "the open bin's sums are impossible"),
])
def test_a_huge_lattice_or_bin_count_is_refused_before_it_is_allocated(field, value, reason):
    # In a child whose address space is far smaller than the state claims.
    data = done_run("metropolis").to_bytes()
    code = textwrap.dedent("""
        import resource, sys
        from quenlat import _engine
        data = sys.stdin.buffer.read()
        resource.setrlimit(resource.RLIMIT_AS, (1 << 31, 1 << 31))
        try:
            _engine.Run.from_bytes(data)
        except ValueError as e:
            print("refused:", e)
    """)
    proc = subprocess.run([sys.executable, "-c", code], input=fuzz_states.edited(data, field, value),
                          capture_output=True, timeout=60)
    assert proc.returncode == 0, proc.stderr.decode()
    assert proc.stdout.decode().startswith("refused: state: " + reason), proc.stdout


def test_fuzzed_states_are_refused_or_unchanged():
    counts, faults = fuzz_states.fuzz(1500, seed=7)
    assert faults == []
    plain = {o: counts[(0, o)] for o in fuzz_states.OUTCOMES}
    crafted = {o: counts[(1, o)] for o in fuzz_states.OUTCOMES}
    assert sum(plain.values()) + sum(crafted.values()) == 1500
    # Damaged bytes: refused, or the same state back; never another run.
    assert plain["refused"] > 0 and plain["different"] == plain["impossible"] == 0
    # Made-up bytes with a right checksum: another possible run at most.
    assert crafted["refused"] > 0 and crafted["impossible"] == 0
    assert plain["hang"] == plain["crash"] == crafted["hang"] == crafted["crash"] == 0
