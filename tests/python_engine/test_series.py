"""A run's series of every measurement: E and M as exact integers, the same
as the configurations give them, kept whole across saves, resumes and
extensions, and checked when a state is restored."""

import os
import pickle
import struct
import sys

import numpy as np
import pytest

from conftest import ALGORITHMS, engine, same_results

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import fuzz_states  # noqa: E402


def configuration_sums(spins):
    """(-sum_<ij> s_i s_j, sum_i s_i, S(k_min)) of a periodic lattice, from
    its spins; S(k_min) by NumPy's FFT, the mean over the two axes."""
    s = spins.astype(np.int64)
    bonds = int((s * np.roll(s, 1, axis=0)).sum() + (s * np.roll(s, 1, axis=1)).sum())
    f = np.fft.fft2(s)
    return -bonds, int(s.sum()), (abs(f[0, 1]) ** 2 + abs(f[1, 0]) ** 2) / (2 * s.size)


@pytest.mark.parametrize("algorithm", ALGORITHMS)
@pytest.mark.parametrize("h", [0.0, 0.3])
def test_the_series_is_the_energy_and_spin_sum_of_each_measured_configuration(tmp_path, algorithm, h):
    run = engine.Run(algorithm, 6, 2.4, 3, 12, h=h, equilibration=2, series=True,
                     snapshot_dir=str(tmp_path), snapshot_interval=1)
    run.advance()
    r = run.results()
    expected = [configuration_sums(np.load(tmp_path / f"step_{i}.npy")) for i in range(12)]
    assert r["series_bond_energy"].dtype == np.int64 and r["series_spin_sum"].dtype == np.int64
    assert r["series_stride"] == 1
    assert list(zip(r["series_bond_energy"].tolist(), r["series_spin_sum"].tolist())) == \
        [e[:2] for e in expected]
    assert r["series_structure_factor"].dtype == np.float32
    assert np.allclose(r["series_structure_factor"], [e[2] for e in expected], rtol=1e-6, atol=1e-6)
    energy = r["series_bond_energy"] - h * r["series_spin_sum"]
    assert energy.mean() == pytest.approx(r["mean_ene"], rel=1e-12)
    assert (r["series_spin_sum"] / 36).mean() == pytest.approx(r["mean_m"], abs=1e-12)


@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_the_series_changes_no_other_bit_and_survives_resumes_and_extensions(algorithm):
    plain = engine.Run(algorithm, 8, 2.3, 7, 60, equilibration=5)
    plain.advance()
    whole = engine.Run(algorithm, 8, 2.3, 7, 60, equilibration=5, series=True)
    whole.advance()
    a, b = plain.results(), whole.results()
    assert "series_spin_sum" not in a
    assert same_results(a, {k: v for k, v in b.items() if not k.startswith("series_")})
    # cut twice, through pickle and through bytes, then extended past the first count
    parts = engine.Run(algorithm, 8, 2.3, 7, 25, equilibration=5, series=True)
    parts.advance(11)
    parts = pickle.loads(pickle.dumps(parts))
    parts.advance()
    parts.extend(60)
    parts.advance(9)
    parts = engine.Run.from_bytes(parts.to_bytes())
    assert parts.series
    parts.advance()
    assert same_results(parts.results(), b)


@pytest.mark.parametrize("limit, measurements, stride, kept", [
    (4, 3, 1, 3), (4, 4, 2, 2), (4, 7, 4, 2), (4, 8, 4, 2), (6, 10, 2, 5), (6, 11, 4, 3), (2, 5, 8, 1),
])
def test_a_limited_series_keeps_every_stride_th_measurement(limit, measurements, stride, kept):
    # the entries of the unlimited series at 0, stride, 2 stride, ...; fewer than the limit
    full = engine.Run("metropolis", 6, 2.4, 3, measurements, series=True)
    full.advance()
    part = engine.Run("metropolis", 6, 2.4, 3, measurements, series=True, series_limit=limit)
    part.advance()
    a, b = full.results(), part.results()
    assert b["series_stride"] == stride and len(b["series_spin_sum"]) == kept < limit
    for key in ("series_bond_energy", "series_spin_sum", "series_structure_factor"):
        assert np.array_equal(a[key][::stride], b[key])
    assert same_results({k: v for k, v in a.items() if not k.startswith("series_")},
                        {k: v for k, v in b.items() if not k.startswith("series_")})


def test_a_limited_series_cut_resumed_and_extended_is_that_of_one_run():
    whole = engine.Run("checkerboard", 8, 2.3, 5, 1000, series=True, series_limit=64)
    whole.advance()
    parts = engine.Run("checkerboard", 8, 2.3, 5, 300, series=True, series_limit=64)
    parts.advance(77)
    parts = pickle.loads(pickle.dumps(parts))
    parts.advance()
    parts.extend(1000)
    parts.advance(501)
    parts = engine.Run.from_bytes(parts.to_bytes())
    parts.advance()
    assert same_results(parts.results(), whole.results())


@pytest.mark.parametrize("settings, error, message", [
    (dict(series=1), TypeError, "series must be True or False; got 1"),
    (dict(series=True, series_limit=3), ValueError, "series_limit must be 0 .no limit. or even and >= 2; got 3"),
    (dict(series=True, series_limit=-2), ValueError, "series_limit must be 0"),
])
def test_bad_series_settings_are_refused(settings, error, message):
    with pytest.raises(error, match=message):
        engine.Run("metropolis", 4, 2.3, 1, 4, **settings)
    assert engine.SETTINGS["series"]["default"] is False and engine.SETTINGS["series_limit"]["default"] == 0


def series_run():
    run = engine.Run("metropolis", 6, 2.4, 11, 30, equilibration=3, series=True, bins=4)
    run.advance()
    return run


def test_a_state_of_the_format_before_the_series_is_read():
    # That format is today's without the two series settings after the last
    # setting, and without the count of passages between the phases (the last
    # 9 bytes of a run without the series), which it leaves unknown.
    run = engine.Run(**dict(fuzz_states.BASE, algorithm="checkerboard"))
    run.advance()
    data = fuzz_states.before_lattices(run.to_bytes())
    at, fmt = fuzz_states.field_offsets(data, settings=fuzz_states.SETTINGS_BEFORE_LATTICES)["series"]
    assert fmt == "<B" and data[at] == 0
    magic = 8 + struct.unpack_from("<Q", data, 0)[0]
    assert struct.unpack_from("<I", data, magic)[0] == 7
    assert fuzz_states.field_offsets(data, settings=fuzz_states.SETTINGS_BEFORE_LATTICES)["series_limit"] == (at + 1, "<q")
    body = bytearray(data[:at] + data[at + 9:-4 - 9])
    struct.pack_into("<I", body, magic, 5)
    old = engine.Run.from_bytes(fuzz_states.with_checksum(bytes(body)))
    assert not old.series
    results = run.results()
    del results["phase_changes"]
    assert same_results(old.results(), results)
    unknown = bytearray(data[:-4 - 9]) + struct.pack("<qb", -1, 0)
    assert fuzz_states.before_lattices(old.to_bytes()) == fuzz_states.with_checksum(bytes(unknown))


def _series_at(data, index, count):
    """Offset of entry index of the bond-energy series: the last three vectors
    before the checksum are the bond energies and spin sums (a length and
    count int64s each) and S(k_min) (a length and count float32s)."""
    start = len(data) - 4 - 2 * (8 + 8 * count) - (8 + 4 * count)
    assert struct.unpack_from("<Q", data, start)[0] == count
    return start + 8 + 8 * index


@pytest.mark.parametrize("vector, value, reason", [
    (0, 2 * 36 + 4, "a measurement of the series is impossible"),  # |E_bonds| > 2N
    (1, 37, "a measurement of the series is impossible"),  # |M| > N
    (1, 5, "a measurement of the series is impossible"),  # M and N of different parity
    (2, 36.5, "a measurement of the series is impossible"),  # S(k_min) > N
    (2, float("nan"), "a measurement of the series is impossible"),
    (0, None, "the series differs from the running sums"),  # a possible value, not the measured one
])
def test_a_damaged_series_is_refused(vector, value, reason):
    data = series_run().to_bytes()
    count = 30
    at = _series_at(data, 3, count) + min(vector, 2) * (8 + 8 * count)
    if vector == 2:
        at -= 4 * 3  # float32 entries: the 4th of them
    fmt = "<f" if vector == 2 else "<q"
    body = bytearray(data[:-4])
    old = struct.unpack_from(fmt, body, at)[0]
    struct.pack_into(fmt, body, at, old + 4 if value is None else value)
    with pytest.raises(ValueError, match=reason):
        engine.Run.from_bytes(fuzz_states.with_checksum(bytes(body)))


def test_a_state_whose_series_is_cut_short_is_refused():
    data = series_run().to_bytes()
    with pytest.raises(ValueError, match="truncated"):
        engine.Run.from_bytes(fuzz_states.with_checksum(data[:-4 - 8]))


def test_a_series_that_cannot_fit_is_refused_before_it_is_allocated():
    """Under a 2 GiB address-space limit: 10^9 measurements of a series (20 GB)
    are refused as MemoryError naming what to change, without them the run is
    made, and an extension that cannot fit is refused and leaves the run as it was."""
    import subprocess
    import textwrap

    script = textwrap.dedent("""
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (1 << 31, 1 << 31))
        from quenlat import _engine
        try:
            _engine.Run("checkerboard", 8, 2.0, seed=1, measurements=10 ** 9, series=True)
            print("made")
        except MemoryError as exc:
            print("refused:", exc)
        _engine.Run("checkerboard", 8, 2.0, seed=1, measurements=10 ** 9)
        print("made")
        run = _engine.Run("checkerboard", 8, 2.0, seed=1, measurements=10, series=True)
        try:
            run.extend(10 ** 9)
        except MemoryError as exc:
            print("refused:", exc)
        run.advance()
        print(run.measurements, len(run.results()["series_spin_sum"]))
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    first, second, third, last = done.stdout.splitlines()
    assert first.startswith("refused: a run of L = 8 needs about 18.6") and "fewer measurements with the series" in first
    assert second == "made"
    assert third.startswith("refused: extending the run's series by 999999990 measurements needs 18.6")
    assert last == "10 10"
