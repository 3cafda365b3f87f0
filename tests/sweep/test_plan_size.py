"""The size of a sweep's plan: a grid past MAX_TASKS is refused before any
work per task, in a real process bounded by a timeout; the largest legal
plan is planned, its seeds those of SplitMix64's reference code; and the
check that no two replicas of a point share a seed finds what counting finds."""

import struct
import subprocess
import sys
import textwrap

import pytest

pytest.importorskip("quenlat._engine", reason="the package reads its limits from the compiled engine")

from pkg_support import subprocess_env
from quenlat.sweep.errors import SettingsError
from quenlat.cli.parser import build_parser
from quenlat.sweep.settings import settings_from_options
from quenlat.sweep.plan import MAX_TASKS, shared_replica_seed

TIMEOUT = 60
EVERY_EVEN_SIZE = list(range(2, 65537, 2))
MASK = 2 ** 64 - 1


def reference_seed(seed, L, replica, T):
    """Seed rule 2 as SplitMix64's reference code chains it, one integer at a time."""
    def mix(x):
        x = (x + 0x9E3779B97F4A7C15) & MASK
        x = ((x ^ (x >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        x = ((x ^ (x >> 27)) * 0x94D049BB133111EB) & MASK
        return x ^ (x >> 31)

    x = mix(seed)
    for part in (L, replica, struct.unpack("<Q", struct.pack("<d", T))[0]):
        x = mix(x ^ part)
    return x >> 32


def python(code, cwd):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=cwd, env=subprocess_env(),
                          capture_output=True, text=True, timeout=TIMEOUT)


@pytest.mark.parametrize("how", ["job file", "api"])
def test_a_grid_of_billions_of_tasks_is_refused_at_once(tmp_path, how):
    """Every even L up to 65536 at 100 000 temperatures: 3.3e9 tasks, fewer than
    the 2^32 seeds, which once went on to a seed check over every (L, T)."""
    if how == "job file":
        (tmp_path / "job.toml").write_text(f'L = {EVERY_EVEN_SIZE}\ntemps = "1:3:100000"\nreplicas = 1\n')
        done = subprocess.run([sys.executable, "-m", "quenlat", "sweep", "--config", "job.toml"], cwd=tmp_path,
                              env=subprocess_env(), capture_output=True, text=True, timeout=TIMEOUT)
        assert done.returncode == 2, done.stderr
    else:
        done = python("""
            import quenlat
            try:
                quenlat.sweep(L=list(range(2, 65537, 2)), temps="1:3:100000", replicas=1)
            except ValueError as exc:
                print(f"quenlat: error: {exc}")
        """, tmp_path)
        assert done.returncode == 0 and done.stderr == "", done.stderr
    said = (done.stderr + done.stdout).splitlines()
    assert said == [f"quenlat: error: 32768 lattice sizes x 1 replica x 100000 temperatures make "
                    f"3276800000 tasks; a sweep runs at most {MAX_TASKS}"], said


def test_the_largest_legal_plan_is_planned(tmp_path):
    """MAX_TASKS tasks are planned, in a process of their own; one more temperature is refused."""
    sizes = list(range(4, 2004, 2))
    temps = MAX_TASKS // len(sizes)
    assert len(sizes) * temps == MAX_TASKS
    done = python(f"""
        from quenlat.cli.parser import build_parser
        from quenlat.sweep.settings import settings_from_options
        from quenlat.sweep.plan import plan_tasks
        args = build_parser().parse_args(["sweep", "--L", "{','.join(map(str, sizes))}",
                                          "--temps", "1:3:{temps}", "--replicas", "1"])
        tasks = plan_tasks(settings_from_options(args))
        print(len(tasks))
        for t in tasks[::99991]:
            print(t.L, t.replica, repr(t.T), t.seed)
    """, tmp_path)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert int(lines[0]) == MAX_TASKS and len(lines) > 10
    for line in lines[1:]:
        L, replica, T, seed = line.split()
        assert int(seed) == reference_seed(12345, int(L), int(replica), float(T)), line
    args = build_parser().parse_args(["sweep", "--L", ",".join(map(str, sizes)),
                                      "--temps", f"1:3:{temps + 1}", "--replicas", "1"])
    with pytest.raises(SettingsError, match=f"make {MAX_TASKS + len(sizes)} tasks; a sweep runs at most"):
        settings_from_options(args)


@pytest.mark.parametrize("seed", [1, 3, 4])
def test_replicas_sharing_a_seed_are_found_as_counting_finds_them(seed):
    """100 000 replicas of one point: about one pair shares a 32-bit seed (n^2 / 2^33)."""
    replicas = 100_000
    counted = len({reference_seed(seed, 4, r, 2.0) for r in range(replicas)}) < replicas
    found = shared_replica_seed(seed, [4], replicas, [2.0])
    assert found == ((4, 2.0) if counted else None)
    args = build_parser().parse_args(["sweep", "--L", "4", "--temps", "2.0", "--replicas", str(replicas),
                                      "--seed", str(seed)])
    if counted:
        with pytest.raises(SettingsError, match="two replicas of L=4 T=2 would share a seed"):
            settings_from_options(args)
    else:
        assert settings_from_options(args).replicas == replicas
