"""The progress bar that rank 0 draws while a sweep runs.

Open MPI hands every rank a pseudo-terminal as standard output, whatever
mpirun's own output is connected to, so under mpirun the "no terminal"
case is made by the worker pointing its descriptor 1 at a regular file.
"""

import pytest

from mpi_harness import (BAR_WIDTH, BOLD_YELLOW, RESET, assert_one_completed_bar,
                         filled_cells, run_job, sweep_call)


def counting_sequence(n):
    return [filled_cells(k, n) for k in range(1, n + 1)]


@pytest.mark.parametrize("ranks", [None, 1], ids=["singleton", "mpirun-1"])
def test_one_process_counts_up_to_the_total(tmp_path, ranks):
    job = run_job(tmp_path, [sweep_call([1.0, 2.0, 3.0], "out", N_steps=10)], ranks=ranks)
    drawings = assert_one_completed_bar(job.stdout)
    # One drawing per finished temperature; the last one completes the bar
    # and the closing drawing adds nothing.
    assert [d.filled for d in drawings] == counting_sequence(3) == [16, 33, BAR_WIDTH]
    assert drawings[0].elapsed == "00m:00s"


@pytest.mark.parametrize("ranks,threads,n", [(2, 1, 5), (2, 2, 9), (3, 1, 7), (3, 2, 10)])
def test_bar_shown_once_on_rank_zero_only(tmp_path, ranks, threads, n):
    temps = [1.0 + 0.2 * g for g in range(n)]
    calls = [sweep_call(temps, "out", N_steps=10), sweep_call(temps[:2], "out2", N_steps=10)]
    job = run_job(tmp_path, calls, ranks=ranks, threads=threads,
                  mpirun_args=["--output-filename", str(tmp_path / "streams")])
    per_rank = {}
    for rank in range(ranks):
        found = list((tmp_path / "streams").glob("**/rank.%d/stdout" % rank))
        per_rank[rank] = found[0].read_bytes().decode() if found else ""
    assert all(per_rank[r] == "" for r in range(1, ranks)), per_rank
    # Two calls, two bars, each completed exactly once.
    output = per_rank[0]
    first, second = output.split("\n")[:2]
    assert output == first + "\n" + second + "\n"
    for bar, count in ((first + "\n", n), (second + "\n", 2)):
        drawings = assert_one_completed_bar(bar)
        filled = [d.filled for d in drawings]
        assert filled == sorted(filled)
        assert set(filled) <= {filled_cells(k, count) for k in range(1, count + 1)}
        assert len(drawings) <= count
    # mpirun's own output carries rank 0's bars and nothing else.
    assert job.stdout == output


@pytest.mark.parametrize("ranks,threads", [(2, 1), (3, 2)])
def test_combined_job_output_holds_one_completed_bar(tmp_path, ranks, threads):
    job = run_job(tmp_path, [sweep_call([1.0 + 0.4 * g for g in range(6)], "out", N_steps=10)],
                  ranks=ranks, threads=threads)
    assert_one_completed_bar(job.stdout)


def assert_plain(output):
    assert "\x1b" not in output
    for d in assert_one_completed_bar(output):
        assert not d.styled and not d.reset


def assert_styled(output):
    drawings = assert_one_completed_bar(output)
    for d in drawings:
        assert d.text.startswith(BOLD_YELLOW)
    assert drawings[-1].text.endswith(RESET + "\n")
    assert output.count(RESET) == 1


def test_no_style_codes_when_output_is_a_pipe(tmp_path):
    job = run_job(tmp_path, [sweep_call([1.0, 2.0, 3.0], "out", N_steps=10)], ranks=None)
    assert job.ranks[0]["stdout_isatty"] is False
    assert_plain(job.stdout)


@pytest.mark.parametrize("ranks,threads", [(1, 1), (2, 2), (3, 1)])
def test_no_style_codes_when_output_is_a_file_under_mpirun(tmp_path, ranks, threads):
    job = run_job(tmp_path, [sweep_call([1.0, 2.0, 3.0, 4.0], "out", N_steps=10)],
                  ranks=ranks, threads=threads, stdout_to_files=True)
    assert not any(r["stdout_isatty"] for r in job.ranks)
    assert_plain(job.rank_stdout(0))
    for rank in range(1, ranks):
        assert job.rank_stdout(rank) == ""


@pytest.mark.parametrize("ranks", [None, 2], ids=["singleton", "mpirun-2"])
def test_bold_yellow_on_a_terminal(tmp_path, ranks):
    job = run_job(tmp_path, [sweep_call([1.0, 2.0, 3.0, 4.0], "out", N_steps=10)],
                  ranks=ranks, terminal=True)
    assert job.ranks[0]["stdout_isatty"] is True
    assert_styled(job.stdout)


def test_rank_zero_shows_temperatures_finished_elsewhere(tmp_path):
    """Rank 0 gets two slow Wolff runs (whole-lattice clusters at T = 0.1),
    rank 1 one fast one. Rank 0 draws after each of its own temperatures;
    counting its own alone would draw 1 and 2 of 3 and leave the full bar to
    the closing drawing. Rank 1's temperature is done long before rank 0's
    second, so at least one of rank 0's drawings counts it."""
    job = run_job(tmp_path, [sweep_call([0.1, 0.1, 100.0], "out", L=16, N_steps=30000,
                                        use_wolff=True)],
                  ranks=2, probe_window=True)
    if not job.ranks[0]["window_usable"]:
        pytest.skip("this MPI cannot create one-sided windows")
    seconds = [r["calls"][0]["seconds"] for r in job.ranks]
    drawings = assert_one_completed_bar(job.stdout)
    filled = [d.filled for d in drawings]
    assert filled != counting_sequence(3), (filled, seconds)
    assert len(drawings) == 2, (filled, seconds)


# Open MPI's one-sided components, all turned off: no window can be made.
NO_ONE_SIDED = {"OMPI_MCA_osc": "^pt2pt,rdma,sm,ucx,monitoring,portals4"}


@pytest.mark.parametrize("ranks", [1, 2])
def test_without_one_sided_communication_counts_locally(tmp_path, ranks):
    temps = [1.0, 1.5, 2.0, 2.5]
    call = sweep_call(temps, "out", N_steps=10)
    reference = run_job(tmp_path / "reference", [call], ranks=None)
    job = run_job(tmp_path / "no-window", [call], ranks=ranks, probe_window=True,
                  env_extra=NO_ONE_SIDED)
    if job.ranks[0]["window_usable"]:
        pytest.skip("one-sided communication could not be turned off")
    assert job.all_results() == reference.all_results()
    drawings = assert_one_completed_bar(job.stdout)
    # Rank 0 counts only its own temperatures, then the closing drawing
    # completes the bar.
    own = len(temps) // ranks
    assert [d.filled for d in drawings] == counting_sequence(len(temps))[:own] + (
        [BAR_WIDTH] if own < len(temps) else [])
