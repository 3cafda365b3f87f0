"""How a sweep fails: the same exception on every rank, no hang, and no
half-made output where the call is refused up front."""

import errno
import os
from pathlib import Path

import pytest

from mpi_harness import (assert_one_completed_bar, block, mpirun_prefix, run_job, sweep_call,
                         worker_argv)

SUFFIX = " (reported by MPI rank %d)"


def assert_raised_everywhere(job, call, exc_type, contains=()):
    messages = []
    for rank, outcome in enumerate(job.outcomes(call)):
        assert not outcome["ok"], "rank %d returned normally" % rank
        assert outcome["type"] == exc_type, "rank %d: %s: %s" % (rank, outcome["type"],
                                                                outcome["message"])
        for text in contains:
            assert text in outcome["message"], "rank %d: %r" % (rank, outcome["message"])
        messages.append(outcome["message"])
    return messages


def assert_same_failure(messages, origin):
    """The failing rank's message, on the others with the rank that reported it."""
    for rank, message in enumerate(messages):
        if rank == origin:
            assert message == messages[origin] and not message.endswith(")")
        else:
            assert message in (messages[origin], messages[origin] + SUFFIX % origin), message


def good_call(where):
    return sweep_call([1.1, 2.2, 3.3], where, L=4, N_steps=5)


def assert_still_usable(job, call):
    """A later call in the same processes runs normally."""
    results = job.all_results(call)
    assert [d["T"] for d in results] == [1.1, 2.2, 3.3]


# ------------------------------------------------------------ MPI not usable

@pytest.mark.parametrize("mpi,ranks", [
    ("none", None),
    ("none", 2),
    ("finalize_after_import", None),
    ("finalize_after_import", 2),
    ("finalize_before_import", None),
    ("finalize_before_import", 2),
], ids=["never-initialised-alone", "never-initialised-2ranks", "finalised-alone",
        "finalised-2ranks", "imported-after-finalise-alone", "imported-after-finalise-2ranks"])
def test_mpi_must_be_initialised(tmp_path, mpi, ranks):
    job = run_job(tmp_path, [sweep_call([1.0, 2.0], "out", save_all_configs=True)],
                  ranks=ranks, mpi=mpi, timeout=60)
    assert_raised_everywhere(job, 0, "RuntimeError", ["from mpi4py import MPI"])
    assert not (tmp_path / "out").exists()


# ----------------------------------------------------------- thread support

@pytest.mark.parametrize("level,threads,accepted", [
    ("single", 2, False),
    ("funneled", 2, False),
    ("funneled", 4, False),
    ("single", 1, True),
    ("funneled", 1, True),
    ("serialized", 2, True),
    ("multiple", 4, True),
])
def test_thread_level_against_openmp_threads(tmp_path, level, threads, accepted):
    job = run_job(tmp_path, [sweep_call([1.0, 2.0, 3.0], "out"), good_call("again")],
                  ranks=2, threads=threads, thread_level=level)
    granted = job.ranks[0]["thread_level"]
    if granted != job.ranks[0]["thread_level_names"][level]:
        pytest.skip("MPI granted thread level %d for %r" % (granted, level))
    if accepted:
        assert [d["T"] for d in job.all_results(0)] == [1.0, 2.0, 3.0]
        assert_still_usable(job, 1)
    else:
        messages = assert_raised_everywhere(job, 0, "RuntimeError",
                                            ["MPI_THREAD_SERIALIZED", "OMP_NUM_THREADS"])
        assert len(set(messages)) == 1
        assert not (tmp_path / "out").exists()
        # Refused again, not stuck in a collective call.
        assert assert_raised_everywhere(job, 1, "RuntimeError") == messages
        assert not (tmp_path / "again").exists()


@pytest.mark.parametrize("threads_per_rank", [(2, 1), (1, 2), (1, 1, 4)],
                         ids=["rank0-threaded", "rank1-threaded", "rank2-threaded"])
def test_thread_level_failure_of_one_rank_reaches_all(tmp_path, threads_per_rank):
    argv = mpirun_prefix()
    for rank, threads in enumerate(threads_per_rank):
        if rank:
            argv.append(":")
        argv += ["-n", "1", "-x", "OMP_NUM_THREADS=%d" % threads, "-x", "PYTHONPATH"]
        argv += worker_argv(Path("{job}"))
    job = run_job(tmp_path, [sweep_call([1.0, 2.0, 3.0], "out")], thread_level="single",
                  argv=argv, expect_ranks=len(threads_per_rank))
    if job.ranks[0]["thread_level"] != job.ranks[0]["thread_level_names"]["single"]:
        pytest.skip("MPI did not grant MPI_THREAD_SINGLE")
    assert [r["omp_num_threads"] for r in job.ranks] == [str(t) for t in threads_per_rank]
    messages = assert_raised_everywhere(job, 0, "RuntimeError", ["MPI_THREAD_SERIALIZED"])
    origin = [t > 1 for t in threads_per_rank].index(True)
    assert_same_failure(messages, origin)
    assert messages[(origin + 1) % len(messages)].endswith(SUFFIX % origin)
    assert not (tmp_path / "out").exists()


# ------------------------------------------------------ arguments refused up front

REFUSED = {
    "L-zero": dict(temps=[1.0, 2.0], L=0),
    "L-negative": dict(temps=[1.0, 2.0], L=-4),
    "L-too-large": dict(temps=[1.0, 2.0], L=23171),
    "L-int-max": dict(temps=[1.0, 2.0], L=2 ** 31 - 1),
    "L-zero-no-temps": dict(temps=[], L=0),
    "interval-zero": dict(temps=[1.0, 2.0], snapshot_interval=0, save_all_configs=True),
    "interval-negative": dict(temps=[1.0, 2.0], snapshot_interval=-5, save_all_configs=True),
    "same-text": dict(temps=[2.0, 2.0004], save_all_configs=True),
    "same-text-rounded": dict(temps=[1.9996, 2.0], save_all_configs=True),
    "same-text-far-apart": dict(temps=[1.0, 3.0, 1.25, 4.0, 1.0], save_all_configs=True),
    # An empty string is no directory (it used to mean the file-system root),
    # and a NUL would cut the path short, so that files land elsewhere.
    "output-dir-empty": dict(temps=[1.0, 2.0], output_dir=""),
    "output-dir-nul": dict(temps=[1.0, 2.0], output_dir="out-output-dir-nul\0/below"),
    "output-dir-nul-snapshots": dict(temps=[1.0, 2.0], save_all_configs=True,
                                     output_dir="out-output-dir-nul-snapshots\0"),
}
ACCEPTED = {
    "L-one": dict(temps=[1.0, 2.0], L=1, N_steps=3),
    "interval-zero-no-snapshots": dict(temps=[1.0, 2.0], snapshot_interval=0),
    "same-text-no-snapshots": dict(temps=[2.0, 2.0004, 2.0], save_all_configs=False),
    "close-but-distinct": dict(temps=[2.0, 2.0006], save_all_configs=True),
}
CASES = list(REFUSED) + list(ACCEPTED)


def case_call(name):
    args = dict(REFUSED.get(name) or ACCEPTED[name])
    temps = args.pop("temps")
    output_dir = args.pop("output_dir", "out-" + name)
    args.setdefault("L", 4)
    args.setdefault("N_steps", 5)
    args.setdefault("equ_N", 16)
    return sweep_call(temps, output_dir, **args)


@pytest.fixture(scope="module")
def argument_job(module_workdir):
    """All argument cases, one after another in one 3-rank job, then a good call."""
    calls = [case_call(name) for name in CASES] + [good_call("after")]
    return run_job(module_workdir / "arguments", calls, ranks=3, threads=2)


@pytest.mark.parametrize("name", sorted(REFUSED))
def test_bad_arguments_raise_value_error_on_every_rank(argument_job, name):
    messages = assert_raised_everywhere(argument_job, CASES.index(name), "ValueError")
    assert len(set(messages)) == 1 and "reported by" not in messages[0]
    assert not (argument_job.workdir / ("out-" + name)).exists()


def test_value_error_messages_name_the_problem(argument_job):
    def message(name):
        return argument_job.outcome(0, CASES.index(name))["message"]

    assert "23170" in message("L-too-large") and "23171" in message("L-too-large")
    assert "snapshot_interval" in message("interval-negative")
    assert "T_2.000" in message("same-text") and "T_2.000" in message("same-text-rounded")
    assert "positions 0 and 4" in message("same-text-far-apart")
    assert "output_dir is empty" in message("output-dir-empty")
    assert "output_dir contains a NUL" in message("output-dir-nul")


@pytest.mark.parametrize("name", sorted(ACCEPTED))
def test_arguments_that_are_fine(argument_job, name):
    results = argument_job.all_results(CASES.index(name))
    assert [d["T"] for d in results] == ACCEPTED[name]["temps"]


def test_ranks_sweep_normally_after_refused_calls(argument_job):
    assert_still_usable(argument_job, len(CASES))


# ------------------------------------------------------ base directory

def blocked_by_file_above(tmp_path):
    (tmp_path / "blocker").write_text("a regular file")
    return "blocker/out"


def blocked_by_file_in_place(tmp_path):
    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "L_4").write_text("a regular file where the base directory goes")
    return "out"


@pytest.mark.parametrize("ranks,threads", [(2, 1), (3, 2)])
@pytest.mark.parametrize("save", [True, False], ids=["snapshots", "no-snapshots"])
@pytest.mark.parametrize("blocker", [blocked_by_file_above, blocked_by_file_in_place],
                         ids=["file-above", "file-in-place"])
def test_base_directory_failure_reaches_every_rank(tmp_path, ranks, threads, save, blocker):
    output_dir = blocker(tmp_path)
    job = run_job(tmp_path, [sweep_call([1.0, 2.0, 3.0], output_dir, L=4, N_steps=5,
                                        save_all_configs=save), good_call("after")],
                  ranks=ranks, threads=threads)
    messages = assert_raised_everywhere(job, 0, "RuntimeError",
                                        [os.strerror(errno.ENOTDIR), output_dir + "/L_4"])
    assert_same_failure(messages, 0)
    assert all(m.endswith(SUFFIX % 0) for m in messages[1:])
    assert_still_usable(job, 1)


# ------------------------------------------------------ a temperature fails

TEMPS = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0]
N_STEPS = 6


def block_temperature_directory(base, T):
    (base / ("T_%.3f" % T)).write_text("a regular file where a snapshot directory goes")
    return os.strerror(errno.ENOTDIR)


def block_snapshot_file(base, T):
    (base / ("T_%.3f" % T) / "step_3.npy").mkdir(parents=True)
    return os.strerror(errno.EISDIR)


@pytest.mark.parametrize("ranks,threads,n,failing,how", [
    (2, 1, 4, [1], block_temperature_directory),   # on rank 0
    (2, 2, 4, [2], block_temperature_directory),   # on rank 1
    (3, 2, 7, [5], block_temperature_directory),   # on rank 2
    (3, 1, 7, [0], block_snapshot_file),
    (2, 2, 5, [4], block_snapshot_file),
    (3, 2, 7, [6, 1], block_temperature_directory),  # ranks 2 and 0: rank 0's is told
    (1, 4, 5, [2, 3], block_snapshot_file),
], ids=["dir-rank0", "dir-rank1", "dir-rank2", "file-rank0", "file-rank1", "two-ranks",
        "two-threads"])
def test_failing_temperature_reaches_every_rank(tmp_path, ranks, threads, n, failing, how):
    temps = TEMPS[:n]
    base = tmp_path / "out" / "L_4"
    base.mkdir(parents=True)
    causes = {g: how(base, temps[g]) for g in failing}
    job = run_job(tmp_path, [sweep_call(temps, "out", L=4, N_steps=N_STEPS, snapshot_interval=1,
                                        save_all_configs=True), good_call("after")],
                  ranks=ranks, threads=threads)

    owner = {g: rank for rank in range(ranks) for g in block(n, ranks, rank)}
    origin = min(owner[g] for g in failing)
    candidates = [g for g in failing if owner[g] == origin]
    messages = assert_raised_everywhere(job, 0, "RuntimeError")
    told = [g for g in candidates if "T = %.3f" % temps[g] in messages[origin]]
    assert len(told) == 1, messages[origin]
    g = told[0]
    for message in messages:
        assert "T = %.3f" % temps[g] in message
        assert "position %d" % g in message
        assert causes[g] in message
        assert "T_%.3f" % temps[g] in message
    assert_same_failure(messages, origin)

    # Every other temperature ran to the end and wrote all its snapshots.
    for h, T in enumerate(temps):
        if h in failing:
            continue
        names = sorted(p.name for p in (base / ("T_%.3f" % T)).iterdir())
        assert names == sorted("step_%d.npy" % s for s in range(N_STEPS)), T
    # Rank 0's bar still counts every temperature, the failed ones included.
    assert_one_completed_bar(job.stdout.split("\n")[0] + "\n")
    assert_still_usable(job, 1)


@pytest.mark.parametrize("ranks,threads", [(2, 1), (3, 2)])
def test_exhausted_memory_is_a_memory_error_on_every_rank(tmp_path, ranks, threads):
    """The largest lattice needs several GB; with the address space capped
    the sweep is refused before anything is allocated, on every rank."""
    job = run_job(tmp_path, [sweep_call([1.0, 2.0, 3.0], "out", L=23170, N_steps=1, equ_N=0),
                             good_call("after")],
                  ranks=ranks, threads=threads, address_space_mb=2048)
    messages = assert_raised_everywhere(job, 0, "MemoryError", ["needs about", "L = 23170", "address-space limit"])
    assert_same_failure(messages, 0)
    assert_still_usable(job, 1)
