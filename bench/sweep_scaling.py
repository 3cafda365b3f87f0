#!/usr/bin/env python
"""Wall time of one temperature sweep for several rank x thread layouts.

    PYTHONPATH=build/dev python bench/sweep_scaling.py
    python bench/sweep_scaling.py --L 32 --steps 500 --layouts 1x1,2x1,1x2,2x2

Each layout runs as its own job (mpirun -n RANKS with OMP_NUM_THREADS=THREADS)
and times one run_parallel_metropolis call on rank 0, between two barriers,
so process start-up and imports are left out. The results of every layout
are gathered on rank 0 and compared with those of the first layout: the
sweep must give the same numbers whatever the layout.
"""

import argparse
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile


def child(args):
    from mpi4py import MPI
    import _quenlat

    comm = MPI.COMM_WORLD
    temps = [args.t_min + (args.t_max - args.t_min) * i / max(args.temps - 1, 1)
             for i in range(args.temps)]
    comm.Barrier()
    start = MPI.Wtime()
    results = _quenlat.run_parallel_metropolis(
        temps, args.L, args.steps, args.L * args.L * args.equ_sweeps, args.steps,
        args.seed, args.output_dir, args.wolff, False)
    comm.Barrier()
    seconds = MPI.Wtime() - start
    gathered = comm.gather(results, root=0)
    if comm.Get_rank() == 0:
        flat = [d for part in gathered for d in part]
        digest = hashlib.sha256(json.dumps(
            [{k: (v.hex() if isinstance(v, float) else v) for k, v in d.items()
              if k != "correlation_function"} for d in flat]).encode()).hexdigest()
        with open(args.child_output, "w") as f:
            json.dump({"seconds": seconds, "digest": digest, "count": len(flat),
                       "ranks": comm.Get_size()}, f)


def module_dir():
    try:
        import _quenlat
    except ImportError:
        return None
    return os.path.dirname(os.path.abspath(_quenlat.__file__))


def run_layout(args, ranks, threads, workdir):
    out = os.path.join(workdir, "layout-%dx%d.json" % (ranks, threads))
    env = dict(os.environ)
    found = module_dir()
    if found:
        env["PYTHONPATH"] = os.pathsep.join([found] + [p for p in env.get("PYTHONPATH", "")
                                                       .split(os.pathsep) if p])
    env["OMP_NUM_THREADS"] = str(threads)
    env.setdefault("OMPI_ALLOW_RUN_AS_ROOT", "1")
    env.setdefault("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1")
    argv = [args.mpirun, "--oversubscribe", "--bind-to", "none", "-n", str(ranks),
            "-x", "OMP_NUM_THREADS", "-x", "PYTHONPATH",
            sys.executable, os.path.abspath(__file__), "--child", "--child-output", out,
            "--output-dir", os.path.join(workdir, "out"),
            "--L", str(args.L), "--temps", str(args.temps), "--steps", str(args.steps),
            "--equ-sweeps", str(args.equ_sweeps), "--seed", str(args.seed),
            "--t-min", repr(args.t_min), "--t-max", repr(args.t_max)]
    if args.wolff:
        argv.append("--wolff")
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, start_new_session=True)
    try:
        _, err = proc.communicate(timeout=args.timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        raise SystemExit("layout %dx%d: no result within %d s" % (ranks, threads, args.timeout))
    if proc.returncode != 0 or not os.path.exists(out):
        raise SystemExit("layout %dx%d failed (exit %d):\n%s"
                         % (ranks, threads, proc.returncode, err.decode(errors="replace")))
    with open(out) as f:
        return json.load(f)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--L", type=int, default=64)
    p.add_argument("--temps", type=int, default=8)
    p.add_argument("--steps", type=int, default=2000, help="measurement steps (N_steps)")
    p.add_argument("--equ-sweeps", type=int, default=200,
                   help="equilibration sweeps; equ_N = L*L*this")
    p.add_argument("--t-min", type=float, default=1.5)
    p.add_argument("--t-max", type=float, default=3.5)
    p.add_argument("--seed", type=int, default=2024)
    p.add_argument("--wolff", action="store_true", help="Wolff instead of Metropolis")
    p.add_argument("--layouts", default="1x1,1x2,2x1",
                   help="comma-separated RANKSxTHREADS, the first is the baseline")
    p.add_argument("--repeat", type=int, default=3, help="runs per layout")
    p.add_argument("--timeout", type=int, default=1800, help="seconds per job")
    p.add_argument("--mpirun", default=shutil.which("mpirun") or "mpirun")
    p.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    p.add_argument("--child-output", help=argparse.SUPPRESS)
    p.add_argument("--output-dir", help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.child:
        child(args)
        return

    layouts = [tuple(int(x) for x in item.lower().split("x")) for item in args.layouts.split(",")]
    print("sweep: L=%d, %d temperatures in [%g, %g], %s, N_steps=%d, equ_N=%d (%d sweeps), "
          "%d CPUs" % (args.L, args.temps, args.t_min, args.t_max,
                       "Wolff" if args.wolff else "Metropolis", args.steps,
                       args.L * args.L * args.equ_sweeps, args.equ_sweeps, os.cpu_count()))
    runs = {layout: [] for layout in layouts}
    with tempfile.TemporaryDirectory(prefix="quenlat-bench-") as workdir:
        # Round robin, so that a change in the machine's load hits every
        # layout alike.
        for _ in range(args.repeat):
            for ranks, threads in layouts:
                runs[(ranks, threads)].append(run_layout(args, ranks, threads, workdir))
    base_runs = runs[layouts[0]]
    base = min(r["seconds"] for r in base_runs)
    base_digest = base_runs[0]["digest"]
    header = "%-7s %5s %7s %9s %11s %8s %8s %8s" % (
        "layout", "ranks", "threads", "best [s]", "median [s]", "speed-up", "temps/s",
        "same as %dx%d" % layouts[0])
    print(header)
    print("-" * len(header))
    differ = False
    for (ranks, threads), results in runs.items():
        seconds = sorted(r["seconds"] for r in results)
        best, median = seconds[0], seconds[len(seconds) // 2]
        same = {r["digest"] for r in results} == {base_digest}
        differ |= not same
        print("%-7s %5d %7d %9.3f %11.3f %8.2f %8.2f %8s" % (
            "%dx%d" % (ranks, threads), ranks, threads, best, median, base / best,
            results[0]["count"] / best, "yes" if same else "NO"))
    print("speed-up: best of %d runs against the best %dx%d run; 1-minute load average "
          "at the end: %.2f" % (args.repeat, layouts[0][0], layouts[0][1], os.getloadavg()[0]))
    if differ:
        raise SystemExit("results differ between layouts")


if __name__ == "__main__":
    main()
