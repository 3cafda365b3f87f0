#!/usr/bin/env python
"""quenlat against the peer mcising, one core, in one table.

    python bench/peer_table.py [--quick] [--json FILE] [--sections 1 2 3 4 5]

Runs everything itself, one thing at a time: quenlat through the installed
quenlat._engine in this process, mcising through bench/peers/mcising_worker.py
in the interpreter of the peer venv (made by bench/peers/setup_peer_venv.sh
when it is missing; mcising is never imported here). Both sides run on one
thread (OMP_NUM_THREADS=1, RAYON_NUM_THREADS=1). The sections:

1. Metropolis attempts/s, nothing measured, L = 16, 64, 256, 1024.
2. Steps/s with E and m measured every step (one sweep, then E and m),
   L = 16, 64, 256.
3. Wolff flipped spins/s at T = 2.269, L = 16, 64, 256 (a cluster is
   mcising's step; clusters/s and the mean cluster size are in the JSON).
4. Swendsen-Wang steps/s, L = 16, 64, 256, nothing measured.
5. CPU (and wall) seconds of simulation, equilibration included, to a
   standard error of 0.002 on the Binder cumulant U4 at T_c, L = 32, 64, 128,
   every algorithm of both programs, median of several seeds; the error is
   quenlat's Gamma-method analysis for both, mcising's chain of E and m
   being binned here as the engine bins its own. A run stops at a cap of
   simulated time; one that had not reached the target by then counts with
   its time scaled to the target (marked ~).

Rates are timed as bench/peers/rate_timing.measure times them (best of the
repeated long calls, the spread of those calls as the error); each section
has quenlat's algorithms before this round of work (metropolis, the former
default, checkerboard, wolff) beside those after it (multispin, multispin-packed
as one task alone, wolff-philox, swendsen-wang), each with its ratio to mcising
(above 1: quenlat faster).
The default takes about 15 minutes, --quick about one.
"""

from __future__ import annotations

import argparse
import base64
import json
import math
import os
import statistics
import subprocess
import sys
import time

if __name__ == "__main__":
    # One thread for each side, set before the engine's OpenMP starts (and
    # only when run: a test that imports the helpers leaves them alone).
    os.environ["OMP_NUM_THREADS"] = "1"
    os.environ["RAYON_NUM_THREADS"] = "1"

import numpy as np  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "peers")
sys.path[:0] = [HERE, PEERS]

from quenlat import _engine  # noqa: E402
from quenlat.exact.onsager import T_C  # noqa: E402

from rate_timing import machine, measure  # noqa: E402
from time_to_error import MIN_MEASUREMENTS, EngineChain, bins_from_series, time_to_error  # noqa: E402
from quenlat.analysis.flags import MIN_TAUS  # noqa: E402

T_RATES = 2.269
TARGET_U4 = 0.002
BEFORE = ("metropolis", "checkerboard", "wolff")
"""quenlat's algorithms before this round of work (metropolis was the CLI's default)."""
METROPOLIS = ("metropolis", "checkerboard", "multispin", "multispin-packed")
WOLFF = ("wolff", "wolff-philox")
SW = ("swendsen-wang",)
PEER_KIND = {**{a: "metropolis" for a in METROPOLIS}, **{a: "wolff" for a in WOLFF},
             "swendsen-wang": "swendsen_wang"}
"""mcising's algorithm of the same kind as each of quenlat's."""
PEER_ALGORITHMS = ("metropolis", "wolff", "swendsen_wang")


# ---------------------------------------------------------------------------
# Numbers as value(err)
# ---------------------------------------------------------------------------

def value_err(v: float, e: float | None = None) -> str:
    """v with its error in the digits it affects: 1.23(4)e8, 0.612(21), 35(4).

    The error keeps two digits where its first is 1 or 2, one otherwise;
    from 10^4 on, or where the error reaches past the units, the value is
    written with an exponent. Without a (positive, finite) error, three
    significant digits."""
    if v is None or not math.isfinite(v):
        return "-"
    exp = math.floor(math.log10(abs(v))) if v != 0 else 0
    if e is None or not math.isfinite(e) or e <= 0:
        if exp >= 4 or exp <= -3:
            return f"{v / 10.0 ** exp:.2f}e{exp}"
        return f"{v:.3g}" if exp < 3 else f"{v:.0f}"

    def places_of(err):
        lead = math.floor(math.log10(err))
        return -lead + (1 if int(err / 10.0 ** lead) < 3 else 0)

    shift = exp if (exp >= 4 or exp <= -3 or places_of(e) < 0) else 0
    mant, err = v / 10.0 ** shift, e / 10.0 ** shift
    places = max(0, min(places_of(err), 6))
    digits = max(1, round(err * 10 ** places))
    return f"{mant:.{places}f}({digits})" + (f"e{shift}" if shift else "")


def spread(values: list[float]) -> float:
    """Half the range of repeated figures (0 for one)."""
    return (max(values) - min(values)) / 2.0 if len(values) > 1 else math.nan


def ratio(a: dict | None, b: dict | None) -> dict | None:
    """a / b, the relative errors added in quadrature."""
    if not a or not b or not (a["value"] > 0 and b["value"] > 0):
        return None
    r = a["value"] / b["value"]
    rel = [x["err"] / x["value"] for x in (a, b) if math.isfinite(x.get("err", math.nan))]
    return {"value": r, "err": r * math.sqrt(sum(q * q for q in rel)) if rel else math.nan}


# ---------------------------------------------------------------------------
# The peer, in its own interpreter
# ---------------------------------------------------------------------------

def peer_python(path: str | None) -> str:
    """The peer venv's interpreter, the venv made first if it is missing."""
    if path:
        return path
    python = os.path.join(PEERS, ".venv", "bin", "python")
    probe = [python, "-c", "import mcising"]
    if not (os.path.exists(python) and subprocess.run(probe, capture_output=True).returncode == 0):
        print("setting up the peer venv (bench/peers/setup_peer_venv.sh)", file=sys.stderr)
        subprocess.run(["bash", os.path.join(PEERS, "setup_peer_venv.sh")], check=True,
                       stdout=sys.stderr)
    return python


class Peer:
    """mcising_worker.py in the peer's interpreter, one request at a time."""

    def __init__(self, python: str):
        self.proc = subprocess.Popen([python, os.path.join(PEERS, "mcising_worker.py")], cwd=PEERS,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     env=dict(os.environ))
        self.version = self._read()["version"]

    def _read(self) -> dict:
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError(f"the mcising worker stopped (exit {self.proc.wait()})")
        out = json.loads(line)
        if "error" in out:
            raise RuntimeError(f"mcising worker: {out['error']}")
        return out

    def call(self, **request) -> dict:
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()
        return self._read()

    def close(self) -> None:
        if self.proc.poll() is None:
            self.proc.stdin.write(json.dumps({"op": "quit"}) + "\n")
            self.proc.stdin.close()
            self.proc.wait(timeout=30)


class PeerChain:
    """An mcising chain measuring E and m every step, as time_to_error wants it:
    its series come back here and are binned as the engine bins its own."""

    def __init__(self, peer: Peer, algorithm: str, L: int, T: float, seed: int, equilibration: int,
                 lattice: str = "square"):
        self.peer, self.L, self.T, self.lattice = peer, L, T, lattice
        self.sites = L * L * _engine.LATTICES[lattice]["basis_sites"]
        self.request = {"op": "chain", "algorithm": algorithm, "L": L, "T": T, "seed": seed,
                        "equilibration_sweeps": equilibration, "lattice": lattice}
        self.energy: list[np.ndarray] = []
        self.m: list[np.ndarray] = []
        self.measurements_done = 0

    def equilibrate(self):
        out = self.peer.call(**self.request)
        return out["wall"], out["cpu"]

    def advance(self, n: int):
        out = self.peer.call(op="advance", n=int(n))
        self.energy.append(np.frombuffer(base64.b64decode(out["energy_per_site"]), dtype=np.float64)
                           * self.sites)
        self.m.append(np.frombuffer(base64.b64decode(out["m"]), dtype=np.float64))
        self.measurements_done += out["n"]
        return out["wall"], out["cpu"]

    def results(self) -> dict:
        self.energy = [np.concatenate(self.energy)]
        self.m = [np.concatenate(self.m)]
        return bins_from_series(self.energy[0], self.m[0], self.L, self.T, lattice=self.lattice)


# ---------------------------------------------------------------------------
# quenlat's rates
# ---------------------------------------------------------------------------

def _summary(r: dict, scale: float = 1.0, key: str = "long_rates") -> dict:
    rates = [x * scale for x in r[key]]
    return {"value": max(rates), "err": spread(rates)}


def _warm(run, budget_s: float = 1.0, units: int = 50) -> None:
    """Run a fresh lattice towards equilibrium at T (as the peer's lattices are)."""
    start, done = time.perf_counter(), 0
    while done < units and time.perf_counter() - start < budget_s:
        run.advance(max(1, units // 10))
        done += max(1, units // 10)


def engine_unmeasured(algorithm: str, L: int, T: float, target: float, repeats: int, lattice: str = "square") -> dict:
    """Units/s with nothing measured: the units of a long equilibration."""
    run = _engine.Run(algorithm, L, T, seed=1, measurements=1, equilibration=1 << 40, correlation_every=1 << 30,
                      lattice=lattice)
    _warm(run)
    r = measure(lambda n: run.advance(n), target, repeats)
    r.pop("outs")
    return r


def engine_measured(algorithm: str, L: int, T: float, target: float, repeats: int) -> dict:
    """Units/s with E and m measured (and binned) after every unit."""
    run = _engine.Run(algorithm, L, T, seed=1, measurements=1 << 40, equilibration=50, measure_every=1,
                      correlation_every=1 << 30)
    _warm(run)
    r = measure(lambda n: run.advance(n), target, repeats)
    r.pop("outs")
    return r


def engine_wolff(algorithm: str, L: int, T: float, target: float, repeats: int, lattice: str = "square") -> dict:
    """Single clusters with nothing measured, and the spins they flipped.

    A run's warm-up of k clusters reports the mean size of its later half.
    Two runs of the same seed, with warm-ups of k and 2k clusters, make the
    same first k clusters, so the difference of their times is the time of
    clusters k..2k, whose mean size the longer one reports. From the ordered
    start the clusters are of their equilibrium size within a few, and the
    warm-up grows them with the same code as the run's steps."""
    def warmup(k):
        run = _engine.Run(algorithm, L, T, seed=1, measurements=1, clusters_per_step=1, warmup_clusters=k,
                          correlation_every=1 << 30, start="up", lattice=lattice)
        wall, size = 0.0, 0.0
        while not size > 0.0:  # advance(0) runs the warm-up a slice at a time
            start = time.perf_counter()
            run.advance(0)
            wall += time.perf_counter() - start
            size = run.results()["warmup_mean_cluster"]
        return wall, size

    k = 64
    while warmup(2 * k)[0] < target and k < 1 << 29:
        k *= 2
    shorts, longs = [], []
    for _ in range(repeats):
        shorts.append(warmup(k)[0])
        wall, size = warmup(2 * k)
        longs.append(wall)
    # one repeat's rate by its own pair; the figure by the best of each length
    pairs = [k / (b - a) for a, b in zip(shorts, longs) if b > a]
    clusters = (k / (min(longs) - min(shorts)) if min(longs) > min(shorts)
                else max(pairs) if pairs else math.nan)
    return {"clusters_per_s": clusters, "long_clusters_per_s": pairs, "mean_cluster_size": size,
            "flipped_spins_per_s": clusters * size, "long_flipped_spins_per_s": [p * size for p in pairs],
            "clusters": k, "cpu_over_wall": math.nan}


# ---------------------------------------------------------------------------
# The sections
# ---------------------------------------------------------------------------

def sections_of(quick: bool) -> dict:
    return {
        1: {"title": "Metropolis attempts/s, nothing measured", "sizes": (16, 64, 256, 1024),
            "algorithms": METROPOLIS, "peer": "metropolis"},
        2: {"title": "Steps/s, E and m measured every step (a step: one sweep)", "sizes": (16, 64, 256),
            "algorithms": METROPOLIS, "peer": "metropolis_measured"},
        3: {"title": f"Wolff flipped spins/s at T = {T_RATES}", "sizes": (16, 64, 256),
            "algorithms": WOLFF, "peer": "wolff"},
        4: {"title": "Swendsen-Wang steps/s, nothing measured", "sizes": (16, 64, 256),
            "algorithms": SW, "peer": "swendsen_wang"},
        5: {"title": f"Seconds to SE(U4) = {TARGET_U4} at T_c", "sizes": (32, 64) if quick else (32, 64, 128),
            "algorithms": METROPOLIS + WOLFF + SW},
    }


def run_rates(number: int, section: dict, peer: Peer | None, target: float, repeats: int) -> dict:
    """{"mcising"/algorithm: {L: {"value", "err", "detail"}}} of a rate section."""
    out: dict = {}
    for L in section["sizes"]:
        if peer is not None:
            r = peer.call(op="rate", what=section["peer"], L=L, T=T_RATES, target=target, repeats=repeats)
            key = "long_flipped_spins_per_s" if number == 3 else "long_rates"
            out.setdefault("mcising", {})[L] = {**_summary(r, key=key), "detail": r}
            print(f"  [{number}] mcising L={L}: {value_err(out['mcising'][L]['value'])}", file=sys.stderr)
        for algorithm in section["algorithms"]:
            if number == 3:
                r = engine_wolff(algorithm, L, T_RATES, target, repeats)
                cell = {"value": r["flipped_spins_per_s"], "err": spread(r["long_flipped_spins_per_s"])}
            else:
                timed = engine_measured if number == 2 else engine_unmeasured
                r = timed(algorithm, L, T_RATES, target, repeats)
                cell = _summary(r, scale=L * L if number == 1 else 1.0)
            out.setdefault(algorithm, {})[L] = {**cell, "detail": r}
            print(f"  [{number}] {algorithm} L={L}: {value_err(cell['value'])}", file=sys.stderr)
    return out


def run_time_to_error(section: dict, peer: Peer | None, repeats: int, cap_s: float) -> dict:
    """{"mcising <algorithm>"/algorithm: {L: {"runs": [...], "value", "err", "wall", "capped"}}}:
    value and err the median and half the range of the seeds' CPU seconds, wall their median
    wall seconds.

    The seeds are the outer loop, every algorithm of both programs in turn
    within one, so that a slow spell of the machine falls on all of them."""
    out: dict = {}
    names = list(section["algorithms"]) + ([f"mcising {a}" for a in PEER_ALGORITHMS] if peer else [])
    for L in section["sizes"]:
        for rep in range(repeats):
            seed = 1000 + rep
            for name in names:
                if name.startswith("mcising "):
                    chain = PeerChain(peer, name.split()[1], L, T_C, seed, equilibration=1000)
                else:
                    chain = EngineChain(name, L, T_C, seed, equilibration=1000)
                got = time_to_error(chain, L, T_C, TARGET_U4, cap_s=cap_s)
                out.setdefault(name, {}).setdefault(L, {"runs": []})["runs"].append(got)
                print(f"  [5] {name} L={L} seed {seed}: {got['estimated_wall_s']:.2f} s"
                      f"{'' if got['reached'] else ' (scaled from a capped run)'}, U4 = "
                      f"{value_err(got['u4'], got['error'])}", file=sys.stderr)
    for cells in out.values():
        for cell in cells.values():
            cpus = [g["estimated_cpu_s"] for g in cell["runs"]]
            cell.update(value=statistics.median(cpus), err=spread(cpus),
                        wall=statistics.median(g["estimated_wall_s"] for g in cell["runs"]),
                        capped=not all(g["reached"] for g in cell["runs"]))
    return out


# ---------------------------------------------------------------------------
# The table
# ---------------------------------------------------------------------------

def label(algorithm: str) -> str:
    return f"{algorithm} ({'before' if algorithm in BEFORE else 'after'})"


def rate_table(number: int, section: dict, data: dict) -> list[str]:
    algos = section["algorithms"]
    width = 26
    lines = [f"{number}. {section['title']} (ratio: quenlat / mcising)",
             f"{'L':>6} {'mcising':>13}" + "".join(f"{label(a):>{width}}" for a in algos)]
    for L in section["sizes"]:
        theirs = data.get("mcising", {}).get(L)
        row = f"{L:>6} {value_err(theirs['value'], theirs['err']) if theirs else '-':>13}"
        for a in algos:
            mine = data.get(a, {}).get(L)
            r = ratio(mine, theirs)
            text = value_err(mine["value"], mine["err"]) if mine else "-"
            text += f" {value_err(r['value'], r['err'])}x" if r else ""
            row += f"{text:>{width}}" if len(text) < width else f" {text}"
        lines.append(row)
    return lines


def mark(cell: dict) -> str:
    """'' where every seed reached the target; '~' where one was capped and
    its time scaled to the target from a run long enough for its error to
    count; '>' where a capped run was shorter than that (its tau_int, and so
    its error and the scaled time, most likely too small: a lower bound)."""
    marks = {""}
    for g in cell["runs"]:
        if not g["reached"]:
            long_enough = g["measurements"] >= max(MIN_TAUS * g.get("tau_max", math.inf), MIN_MEASUREMENTS)
            marks.add("~" if long_enough else ">")
    return ">" if ">" in marks else "~" if "~" in marks else ""


def time_table(section: dict, data: dict) -> list[str]:
    sizes = section["sizes"]
    width = 30
    lines = [f"5. {section['title']} = {T_C:.6f}: CPU seconds of the simulation [wall seconds] and the "
             "speed-up, mcising's same algorithm / this, by CPU time",
             f"{'algorithm':<24}" + "".join(f"{'L = ' + str(L):>{width}}" for L in sizes)]
    names = [f"mcising {a}" for a in PEER_ALGORITHMS] + list(section["algorithms"])
    for name in names:
        if name not in data:
            continue
        row = f"{name if name.startswith('mcising') else label(name):<24}"
        for L in sizes:
            cell = data[name].get(L)
            if not cell:
                row += f"{'-':>{width}}"
                continue
            text = mark(cell) + value_err(cell["value"], cell["err"]) + f" [{value_err(cell['wall'])}]"
            if not name.startswith("mcising"):
                theirs = data.get(f"mcising {PEER_KIND[name]}", {}).get(L)
                r = ratio(theirs, cell)
                text += f" {value_err(r['value'], r['err'])}x" if r else ""
            row += f"{text:>{width}}" if len(text) < width else f" {text}"
        lines.append(row)
    return lines


def render(report: dict) -> str:
    sections = sections_of(report["quick"])
    lines = [f"quenlat {report['quenlat']} vs mcising {report.get('mcising', '-')}, one thread each; "
             f"rates: best of {report['repeats']} timed calls (error: half their range); "
             f"times: median of {report['seeds']} seeds (error: half their range)", ""]
    for number in sorted(report["sections"], key=int):
        data = report["sections"][number]
        number = int(number)
        lines += rate_table(number, sections[number], data) if number < 5 else time_table(sections[5], data)
        lines.append("")
    if 5 in report["sections"]:
        lines.append(f"~: a seed hit the cap of {report['cap_s']:g} s of simulation; its time is its production "
                     "time scaled by (error / target)^2.")
        lines.append(f">: as ~, from a run shorter than {MIN_TAUS:g} tau_int: a lower bound.")
    lines.append("before: quenlat's algorithms before this round (metropolis was the CLI's default); "
                 "after: what replaced them.")
    return "\n".join(lines)


def _plain(x):
    """The report with int keys as strings and numpy scalars as floats, for JSON."""
    if isinstance(x, dict):
        return {str(k): _plain(v) for k, v in x.items()}
    if isinstance(x, (list, tuple)):
        return [_plain(v) for v in x]
    if isinstance(x, (np.floating, np.integer)):
        return x.item()
    return x


def _keys_back(x):
    """A report read back from JSON, its lattice sides int keys again."""
    if isinstance(x, dict):
        return {(int(k) if k.isdigit() else k): _keys_back(v) for k, v in x.items()}
    if isinstance(x, list):
        return [_keys_back(v) for v in x]
    return x


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="a smoke run of about a minute")
    parser.add_argument("--json", help="also write every figure and its detail to this file")
    parser.add_argument("--sections", type=int, nargs="+", default=[1, 2, 3, 4, 5], choices=[1, 2, 3, 4, 5])
    parser.add_argument("--no-peer", action="store_true", help="quenlat's side only")
    parser.add_argument("--peer-python", help="interpreter with mcising (default: the peer venv's)")
    parser.add_argument("--target", type=float, help="seconds of one long timed call (0.5; quick 0.15)")
    parser.add_argument("--repeats", type=int, help="timed calls of each rate (3; quick 2)")
    parser.add_argument("--seeds", type=int, help="seeds of each time to SE(U4) (3; quick 1)")
    parser.add_argument("--cap", type=float, help="seconds of simulation of one time to SE(U4) at most (30; quick 3)")
    parser.add_argument("--table-of", metavar="FILE", help="print the table of a report written by --json, and stop")
    args = parser.parse_args()
    if args.table_of:
        with open(args.table_of) as f:
            print(render(_keys_back(json.load(f))))
        return
    target = args.target or (0.15 if args.quick else 0.5)
    repeats = args.repeats or (2 if args.quick else 3)
    seeds = args.seeds or (1 if args.quick else 3)
    cap = args.cap or (3.0 if args.quick else 30.0)

    import quenlat
    report: dict = {"quenlat": getattr(quenlat, "__version__", "?"), "quick": args.quick, "target_s": target,
                    "repeats": repeats, "seeds": seeds, "cap_s": cap, "T_rates": T_RATES, "T_c": T_C,
                    "target_error_u4": TARGET_U4, "openmp_threads": _engine.openmp_threads(),
                    "machine": machine(), "sections": {}}
    peer = None
    if not args.no_peer:
        peer = Peer(peer_python(args.peer_python))
        report["mcising"] = peer.version
    start = time.perf_counter()
    try:
        for number, section in sections_of(args.quick).items():
            if number not in args.sections:
                continue
            print(f"section {number}: {section['title']}", file=sys.stderr)
            report["sections"][number] = (run_rates(number, section, peer, target, repeats) if number < 5
                                          else run_time_to_error(section, peer, seeds, cap))
    finally:
        if peer is not None:
            peer.close()
    report["elapsed_s"] = time.perf_counter() - start
    if args.json:
        with open(args.json, "w") as f:
            json.dump(_plain(report), f, indent=1)
    print(render(report))
    print(f"\n({report['elapsed_s'] / 60:.1f} minutes)")


if __name__ == "__main__":
    main()
