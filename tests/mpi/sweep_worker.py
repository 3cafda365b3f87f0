"""One process of an MPI job that calls run_parallel_metropolis.

Usage: python sweep_worker.py JOB.json

JOB.json describes what to do:

    {
      "mpi": "init" | "none" | "finalize_after_import" | "finalize_before_import",
      "thread_level": null | "single" | "funneled" | "serialized" | "multiple",
      "probe_window": false,
      "stdout_dir": null | "DIR",
      "address_space_mb": null | N,
      "file_size_limit": null | BYTES,
      "result_dir": "DIR",
      "calls": [ {keyword arguments of run_parallel_metropolis}, ... ]
    }

"init" initialises MPI through mpi4py before the calls, "none" never
imports mpi4py, and the two "finalize" modes finalise MPI before the calls,
importing _quenlat after or before doing so.

Every rank writes RESULT_DIR/rank_<rank>.json with the outcome of each
call: either the returned list (with the key order and Python type of every
value, which JSON alone would not keep) or the exception's type and message.
With "address_space_mb", the process caps its virtual memory after MPI is
up, so that an oversized lattice fails to allocate instead of being paged
in. With "file_size_limit", the calls run under that soft RLIMIT_FSIZE with
SIGXFSZ ignored, so that a snapshot write fails part-way (EFBIG) as on a
full disk; the limit is lifted again before the record is written. With
"stdout_dir", the process points its file descriptor 1 at
STDOUT_DIR/stdout_<rank>.txt before the first call, so that the progress
bar writes into a regular file rather than into whatever the launcher gives.

The worker itself never writes to standard output: whatever appears there
comes from the module.
"""

import json
import os
import sys
import time


def launcher_rank():
    for name in ("OMPI_COMM_WORLD_RANK", "PMIX_RANK", "PMI_RANK"):
        if name in os.environ:
            return int(os.environ[name])
    return 0


def describe(results):
    described = []
    for d in results:
        described.append(
            {
                "keys": list(d.keys()),
                "types": {k: type(v).__name__ for k, v in d.items()},
                "item_types": sorted(
                    {type(x).__name__ for x in d.get("correlation_function", [])}
                ),
                "values": d,
            }
        )
    return described


def probe_window(MPI):
    """Whether this MPI can create a one-sided window over MPI_COMM_WORLD."""
    try:
        win = MPI.Win.Allocate(4 if MPI.COMM_WORLD.Get_rank() == 0 else 0, 4,
                               comm=MPI.COMM_WORLD)
    except MPI.Exception:
        return False
    win.Free()
    return True


def main():
    with open(sys.argv[1]) as f:
        job = json.load(f)

    mode = job.get("mpi", "init")
    record = {"mode": mode}
    if mode == "none":
        rank, size = launcher_rank(), None
    else:
        if mode == "finalize_after_import":
            import _quenlat  # noqa: F401  (loaded before MPI is finalised)
        import mpi4py

        if job.get("thread_level"):
            mpi4py.rc.thread_level = job["thread_level"]
        from mpi4py import MPI

        rank, size = MPI.COMM_WORLD.Get_rank(), MPI.COMM_WORLD.Get_size()
        record["thread_level"] = MPI.Query_thread()
        record["thread_level_names"] = {
            "single": MPI.THREAD_SINGLE,
            "funneled": MPI.THREAD_FUNNELED,
            "serialized": MPI.THREAD_SERIALIZED,
            "multiple": MPI.THREAD_MULTIPLE,
        }
        if job.get("probe_window"):
            record["window_usable"] = probe_window(MPI)
        if mode.startswith("finalize"):
            MPI.Finalize()

    record["rank"] = rank
    record["size"] = size
    record["omp_num_threads"] = os.environ.get("OMP_NUM_THREADS")

    if job.get("stdout_dir"):
        sys.stdout.flush()
        path = os.path.join(job["stdout_dir"], "stdout_%d.txt" % rank)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.dup2(fd, 1)
        os.close(fd)
    record["stdout_isatty"] = os.isatty(1)

    if job.get("address_space_mb"):
        import resource

        cap = job["address_space_mb"] * 1024 * 1024
        resource.setrlimit(resource.RLIMIT_AS, (cap, cap))

    import _quenlat

    record["module_file"] = _quenlat.__file__
    size_limit = job.get("file_size_limit")
    if size_limit is not None:
        import resource
        import signal

        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        _, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size_limit, hard))
    outcomes = []
    for call in job["calls"]:
        started = time.perf_counter()
        try:
            results = _quenlat.run_parallel_metropolis(**call)
        except (Exception, KeyboardInterrupt) as e:  # every failure is recorded, none ends the job
            outcome = {"ok": False, "type": type(e).__name__, "message": str(e)}
        else:
            outcome = {"ok": True, "results": describe(results)}
        outcome["seconds"] = time.perf_counter() - started
        outcomes.append(outcome)
    record["calls"] = outcomes
    if size_limit is not None:
        resource.setrlimit(resource.RLIMIT_FSIZE, (hard, hard))

    out = os.path.join(job["result_dir"], "rank_%d.json" % rank)
    with open(out + ".tmp", "w") as f:
        json.dump(record, f)
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
