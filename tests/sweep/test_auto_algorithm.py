"""--algorithm auto: the algorithm it picks on a table of (L, T, h), and that
every pick is an engine algorithm that runs at that L."""

import pytest

import pkg_support  # noqa: F401  (puts the sources first on sys.path)

engine = pytest.importorskip("quenlat._engine",
                             reason="the rule reads the registry of the compiled engine")

from quenlat.exact.onsager import T_C  # noqa: E402
from quenlat.sweep import engine as engine_access  # noqa: E402
from quenlat.sweep.auto_algorithm import choose_algorithm  # noqa: E402
from quenlat.sweep.plan import Settings, plan_tasks  # noqa: E402

# (L, T, h, chosen): at h = 0 Wolff up to T_c + 1.85 / L^0.6 for even L
# (16: 2.619, 32: 2.504, 64: 2.422, 128: 2.370, 256: 2.336) and up to 3.5
# for odd L; multi-spin coding above and in any field (its packed tasks up
# to L = 32), random-site Metropolis at odd L
CASES = [
    (16, 1.0, 0.0, "wolff-philox"),
    (16, 2.0, 0.0, "wolff-philox"),
    (16, T_C, 0.0, "wolff-philox"),
    (16, 2.6, 0.0, "wolff-philox"),
    (16, 2.65, 0.0, "multispin-packed"),
    (32, 2.5, 0.0, "wolff-philox"),
    (32, 2.51, 0.0, "multispin-packed"),
    (64, 2.42, 0.0, "wolff-philox"),
    (64, 2.43, 0.0, "multispin"),
    (128, 2.36, 0.0, "wolff-philox"),
    (128, 2.38, 0.0, "multispin"),
    (256, 2.33, 0.0, "wolff-philox"),
    (256, 2.34, 0.0, "multispin"),
    (4, 3.0, 0.0, "wolff-philox"),
    (4, 4.0, 0.0, "multispin-packed"),
    (64, 10.0, 0.0, "multispin"),
    (16, 1.0, 0.1, "multispin-packed"),
    (16, T_C, 0.1, "multispin-packed"),
    (34, T_C, 0.1, "multispin"),
    (64, T_C, -1e-3, "multispin"),
    (16, T_C, -0.0, "wolff-philox"),
    (33, T_C, 0.0, "wolff-philox"),
    (33, 3.4, 0.0, "wolff-philox"),
    (33, 3.6, 0.0, "metropolis"),
    (15, 1.5, 0.0, "wolff-philox"),
    (15, 1.5, 0.1, "metropolis"),
    (3, 5.0, 0.0, "metropolis"),
]


@pytest.mark.parametrize("L, T, h, chosen", CASES)
def test_auto_picks_the_measured_fastest(L, T, h, chosen):
    assert choose_algorithm(L, T, h) == chosen


@pytest.mark.parametrize("L", [2, 3, 5, 8, 9, 16, 33])
@pytest.mark.parametrize("h", [0.0, 0.5])
def test_every_pick_is_an_engine_algorithm_that_runs_at_its_size(L, h):
    for T in (0.5, 1.5, 2.2, T_C, 2.4, 2.7, 3.2, 3.8, 20.0):
        name = choose_algorithm(L, T, h)
        assert name in engine_access.algorithm_names()
        assert not (engine_access.even_sides_only(name) and L % 2)
        run = engine.Run(name, L, T, seed=3, measurements=2, h=h)
        run.advance()
        assert run.results()["algorithm"] == name


def _settings(algorithm, **more):
    values = dict(sizes=[8, 9], temps=[1.8, 2.6, 3.8], steps=10, equil_sweeps=7, algorithm=algorithm,
                  seed=5, replicas=2, snapshots=False, snapshot_interval=1, output="/tmp/unused")
    values.update(more)
    return Settings(**values)


def test_auto_tasks_are_the_chosen_algorithms_own_tasks():
    """A task of an auto sweep is, argument for argument, the task of a sweep
    asking for the algorithm auto chose there: same seed, same equilibration
    (none for Wolff), the Wolff parameters only where Wolff runs."""
    auto = _settings("auto", clusters_per_step=3)
    seen = set()
    for task in plan_tasks(auto):
        name = choose_algorithm(task.L, task.T, 0.0)
        seen.add(name)
        explicit = _settings(name, clusters_per_step=3 if name == "wolff-philox" else "auto")
        same = next(t for t in plan_tasks(explicit)
                    if (t.L, t.replica, t.T) == (task.L, task.replica, task.T))
        assert task.engine_args(auto) == same.engine_args(explicit)
        assert ("clusters_per_step" in task.engine_args(auto)) == (name == "wolff-philox")
        assert task.engine_args(auto)["equilibration"] == (0 if name == "wolff-philox" else 7)
    assert seen == {"wolff-philox", "multispin-packed", "metropolis"}
    assert auto.algorithm_label() == "auto (wolff-philox, multispin-packed, metropolis)"
    assert _settings("wolff-philox").algorithm_label() == "wolff-philox"
