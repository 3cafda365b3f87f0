"""One rank of an MPI job that runs quenlat._engine.run_sweep.

    python engine_sweep_worker.py JOB.json

JOB.json: {"tasks": [...], "out": directory, "started": path or null}.
Every rank writes out/rank_<r>.json: the exception it raised (or null) and,
on rank 0, the results of every task with floats as hex strings, so that the
test compares bits. `started` is touched just before the sweep begins.
"""

import json
import math
import sys
from pathlib import Path

from mpi4py import MPI

from quenlat import _engine


def exact(value):
    if isinstance(value, float):
        return "nan" if math.isnan(value) else value.hex()
    if hasattr(value, "tolist"):
        return exact(value.tolist())
    if isinstance(value, list):
        return [exact(v) for v in value]
    return value


def main():
    job = json.loads(Path(sys.argv[1]).read_text())
    rank = MPI.COMM_WORLD.Get_rank()
    record = {"error": None, "message": None, "results": None}
    if job.get("started") and rank == 0:
        Path(job["started"]).touch()
    try:
        runs = _engine.run_sweep(job["tasks"], progress="none")
        if rank == 0:
            record["results"] = [{k: exact(v) for k, v in _engine.Run.from_bytes(r).results().items()}
                                 for r in runs]
        else:
            assert runs == [], "results outside rank 0"
    except (KeyboardInterrupt, ValueError, MemoryError, RuntimeError) as exc:
        record["error"] = type(exc).__name__
        record["message"] = str(exc)
    Path(job["out"], "rank_%d.json" % rank).write_text(json.dumps(record))


if __name__ == "__main__":
    main()
