"""S(k_min) of the series is the same float however the algorithm gets the
row and column sums (from its configuration, or kept as its clusters flip):
the float of the sums' formula, written out here operation by operation."""

import math

import numpy as np
import pytest

from conftest import ALGORITHMS, engine


def structure_factor_bits(spins):
    """(|sum_x c_x e^(ikx)|^2 + |sum_y r_y e^(iky)|^2) / (2N) in the engine's
    order of double operations, rounded to float32."""
    L = spins.shape[0]
    k = 2.0 * math.pi / L
    cos = [math.cos(k * x) for x in range(L)]
    sin = [math.sin(k * x) for x in range(L)]

    def power(sums):
        re = im = 0.0
        for x in range(L):
            re += float(sums[x]) * cos[x]
            im += float(sums[x]) * sin[x]
        return re * re + im * im

    s = spins.astype(np.int64)
    n = float(L) * float(L)
    return np.float32((power(s.sum(axis=0).tolist()) / n + power(s.sum(axis=1).tolist()) / n) * 0.5)


@pytest.mark.parametrize("algorithm", ALGORITHMS)
@pytest.mark.parametrize("L, h", [(6, 0.0), (8, 0.25), (7, -0.1)])
def test_series_structure_factor_is_the_float_of_the_configuration(tmp_path, algorithm, L, h):
    if L % 2 and engine.ALGORITHMS[algorithm]["even_L_only"]:
        pytest.skip("even L only")
    run = engine.Run(algorithm, L, 2.3, 11, 20, h=h, series=True, correlation_every=7,
                     snapshot_dir=str(tmp_path), snapshot_interval=1)
    run.advance()
    kept = run.results()["series_structure_factor"]
    expected = [structure_factor_bits(np.load(tmp_path / f"step_{i}.npy")) for i in range(20)]
    assert kept.tobytes() == np.array(expected, dtype=np.float32).tobytes()
