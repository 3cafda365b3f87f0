#!/usr/bin/env python
"""quenlat on the square, triangular and honeycomb lattices beside mcising, one core, in one table.

    python bench/lattice_speed.py [--quick] [--json FILE] [--lattices square triangular honeycomb]

Every figure at the lattice's exact T_c, J = 1, h = 0, quenlat through
quenlat._engine in this process and mcising through
bench/peers/mcising_worker.py in the peer venv (its lattice_type), both on
one thread, as bench/peer_table.py runs them (whose helpers this uses):

1. Rates, L = 64: site updates/s of Metropolis (attempts) and of
   Swendsen-Wang (steps/s times N), flipped spins/s of Wolff (single
   clusters, as peer_table's section 3), each beside mcising's of the same
   kind on the same lattice, with the ratio (above 1: quenlat faster).
2. Wolff's ns per flipped spin, and its ratio to the best square Wolff of
   the same run (the faster of wolff and wolff-philox).
3. CPU seconds of simulation to SE(U4) = 0.002, L = 32 and 64, every
   algorithm of both programs (as peer_table's section 5), median of the
   seeds; per lattice and L, quenlat's fastest over mcising's fastest.

The machine's load average is written before and after: the machine is
shared, so read the ratios within one run.
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import sys
import time

if __name__ == "__main__":
    os.environ["OMP_NUM_THREADS"] = "1"  # before the engine's OpenMP starts
    os.environ["RAYON_NUM_THREADS"] = "1"

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import peer_table as pt  # noqa: E402
from peer_table import Peer, PeerChain, ratio, spread, value_err  # noqa: E402
from time_to_error import EngineChain, time_to_error  # noqa: E402

from quenlat import _engine  # noqa: E402

LATTICES = ("square", "triangular", "honeycomb")
KIND_OF = {"metropolis": "metropolis", "multispin": "metropolis", "checkerboard": "metropolis",
           "wolff": "wolff", "wolff-philox": "wolff", "swendsen-wang": "swendsen_wang"}
"""mcising's algorithm of the same kind as each of quenlat's timed here."""
SQUARE_WOLFF = ("wolff", "wolff-philox")
RATE_L = 64
TIME_SIZES = (32, 64)
UNIT = {"metropolis": "attempts/s", "wolff": "flipped spins/s", "swendsen_wang": "site updates/s"}


def algorithms_on(lattice: str) -> list[str]:
    """quenlat's algorithms of the three kinds that run `lattice` with J = 1."""
    return [a for a in KIND_OF if lattice in _engine.ALGORITHMS[a]["lattices"]]


def critical_temperature(lattice: str) -> float:
    return _engine.Lattice(lattice, 4).critical_temperature


def sites(lattice: str, L: int) -> int:
    return L * L * _engine.LATTICES[lattice]["basis_sites"]


def quenlat_rate(algorithm: str, lattice: str, L: int, T: float, target: float, repeats: int) -> dict:
    """{"value", "err"} in the unit of the algorithm's kind, and the detail."""
    if KIND_OF[algorithm] == "wolff":
        r = pt.engine_wolff(algorithm, L, T, target, repeats, lattice)
        return {"value": r["flipped_spins_per_s"], "err": spread(r["long_flipped_spins_per_s"]), "detail": r}
    r = pt.engine_unmeasured(algorithm, L, T, target, repeats, lattice)
    rates = [x * sites(lattice, L) for x in r["long_rates"]]  # units/s: sweeps or steps of N sites
    return {"value": max(rates), "err": spread(rates), "detail": r}


def peer_rate(peer: Peer, kind: str, lattice: str, L: int, T: float, target: float, repeats: int) -> dict:
    r = peer.call(op="rate", what=kind, L=L, T=T, target=target, repeats=repeats, lattice=lattice)
    if kind == "wolff":
        rates = r["long_flipped_spins_per_s"]
    elif kind == "swendsen_wang":
        rates = [x * r["sites"] for x in r["long_rates"]]
    else:
        rates = r["long_rates"]  # attempts/s already
    return {"value": max(rates), "err": spread(rates), "detail": r}


def run_rates(lattices, peer, target, repeats) -> dict:
    """{lattice: {"quenlat": {algorithm: cell}, "mcising": {kind: cell}}}."""
    out: dict = {}
    for lattice in lattices:
        T = critical_temperature(lattice)
        cells = out.setdefault(lattice, {"quenlat": {}, "mcising": {}})
        for kind in ("metropolis", "wolff", "swendsen_wang") if peer else ():
            cells["mcising"][kind] = peer_rate(peer, kind, lattice, RATE_L, T, target, repeats)
            print(f"  [1] {lattice} mcising {kind}: {value_err(cells['mcising'][kind]['value'])}", file=sys.stderr)
        for algorithm in algorithms_on(lattice):
            cells["quenlat"][algorithm] = quenlat_rate(algorithm, lattice, RATE_L, T, target, repeats)
            print(f"  [1] {lattice} {algorithm}: {value_err(cells['quenlat'][algorithm]['value'])}", file=sys.stderr)
    return out


def run_times(lattices, peer, seeds, cap) -> dict:
    """{lattice: {L: {name: cell}}}, cell as peer_table's section 5 (median CPU seconds of the seeds)."""
    out: dict = {}
    for lattice in lattices:
        T = critical_temperature(lattice)
        names = algorithms_on(lattice) + ([f"mcising {k}" for k in pt.PEER_ALGORITHMS] if peer else [])
        for L in TIME_SIZES:
            cells = out.setdefault(lattice, {}).setdefault(L, {})
            for rep in range(seeds):  # seeds outside: a slow spell falls on every algorithm
                for name in names:
                    if name.startswith("mcising "):
                        chain = PeerChain(peer, name.split()[1], L, T, 1000 + rep, 1000, lattice)
                    else:
                        chain = EngineChain(name, L, T, 1000 + rep, 1000, lattice)
                    got = time_to_error(chain, L, T, pt.TARGET_U4, cap_s=cap)
                    cells.setdefault(name, {"runs": []})["runs"].append(got)
                    print(f"  [3] {lattice} L={L} {name} seed {1000 + rep}: {got['estimated_cpu_s']:.2f} s CPU"
                          f"{'' if got['reached'] else ' (scaled)'}, U4 = {value_err(got['u4'], got['error'])}",
                          file=sys.stderr)
            for cell in cells.values():
                cpus = [g["estimated_cpu_s"] for g in cell["runs"]]
                cell.update(value=statistics.median(cpus), err=spread(cpus),
                            wall=statistics.median(g["estimated_wall_s"] for g in cell["runs"]))
    return out


def fastest(cells: dict, peer: bool) -> tuple[str, dict] | None:
    mine = [(n, c) for n, c in cells.items() if n.startswith("mcising ") == peer]
    return min(mine, key=lambda nc: nc[1]["value"]) if mine else None


def render(report: dict) -> str:
    lines = [f"quenlat {report['quenlat']} vs mcising {report.get('mcising', '-')}, one thread each, J = 1, h = 0, "
             f"at each lattice's T_c; load average {report['load_before']} before, {report['load_after']} after", ""]
    rates = report.get("rates", {})
    if rates:
        lines += [f"1. Rates at T_c, L = {RATE_L} (best of {report['repeats']} timed calls, error half their range); "
                  "ratio quenlat / mcising's same kind",
                  f"{'lattice':<11} {'algorithm':<14} {'unit':<16} {'quenlat':>12} {'mcising':>12} {'ratio':>10}"]
        for lattice, cells in rates.items():
            for algorithm, mine in cells["quenlat"].items():
                kind = KIND_OF[algorithm]
                theirs = cells["mcising"].get(kind)
                r = ratio(mine, theirs)
                lines.append(f"{lattice:<11} {algorithm:<14} {UNIT[kind]:<16} {value_err(mine['value'], mine['err']):>12} "
                             f"{value_err(theirs['value'], theirs['err']) if theirs else '-':>12} "
                             f"{value_err(r['value'], r['err']) + 'x' if r else '-':>10}")
        lines.append("")
        square = {a: rates["square"]["quenlat"][a] for a in SQUARE_WOLFF if a in rates.get("square", {}).get("quenlat", {})}
        if square:
            best = max(square, key=lambda a: square[a]["value"])
            lines += [f"2. Wolff ns per flipped spin at T_c, L = {RATE_L}, and its ratio to the best square Wolff ({best})",
                      f"{'lattice':<11} {'algorithm':<14} {'ns/flip':>10} {'/ square':>10} {'mcising ns/flip':>16}"]
            for lattice, cells in rates.items():
                theirs = cells["mcising"].get("wolff")
                for algorithm, mine in cells["quenlat"].items():
                    if KIND_OF[algorithm] != "wolff":
                        continue
                    ns = {"value": 1e9 / mine["value"], "err": 1e9 * mine["err"] / mine["value"] ** 2}
                    r = ratio(square[best], mine)  # time per flip over the square's
                    lines.append(f"{lattice:<11} {algorithm:<14} {value_err(ns['value'], ns['err']):>10} "
                                 f"{value_err(r['value'], r['err']) + 'x' if r else '-':>10} "
                                 f"{value_err(1e9 / theirs['value']) if theirs else '-':>16}")
            lines.append("")
    times = report.get("times", {})
    if times:
        lines += [f"3. CPU seconds to SE(U4) = {pt.TARGET_U4} at T_c [wall], median of {report['seeds']} seeds "
                  f"(error half their range; ~ a seed capped at {report['cap_s']:g} s and scaled, > a lower bound); "
                  "last line: mcising's fastest / quenlat's fastest"]
        for lattice, by_L in times.items():
            for L, cells in by_L.items():
                lines.append(f"{lattice} L = {L}:")
                for name, cell in sorted(cells.items(), key=lambda nc: nc[1]["value"]):
                    lines.append(f"    {name:<22} {pt.mark(cell) + value_err(cell['value'], cell['err']):>14} "
                                 f"[{value_err(cell['wall'])}]")
                mine, theirs = fastest(cells, False), fastest(cells, True)
                if mine and theirs:
                    r = ratio(theirs[1], mine[1])
                    lines.append(f"    fastest: {mine[0]} vs {theirs[0]}: {value_err(r['value'], r['err'])}x")
        lines.append("")
    return "\n".join(lines)


def load() -> str:
    return " ".join(f"{x:.1f}" for x in os.getloadavg())


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="a smoke run of a few minutes")
    parser.add_argument("--json", help="also write every figure and its detail to this file")
    parser.add_argument("--lattices", nargs="+", default=list(LATTICES), choices=LATTICES)
    parser.add_argument("--sections", type=int, nargs="+", default=[1, 3], choices=[1, 3],
                        help="1: rates (and section 2 from them); 3: times to SE(U4)")
    parser.add_argument("--no-peer", action="store_true", help="quenlat's side only")
    parser.add_argument("--peer-python", help="interpreter with mcising (default: the peer venv's)")
    parser.add_argument("--target", type=float, help="seconds of one long timed call (0.5; quick 0.15)")
    parser.add_argument("--repeats", type=int, help="timed calls of each rate (3; quick 2)")
    parser.add_argument("--seeds", type=int, help="seeds of each time to SE(U4) (3; quick 1)")
    parser.add_argument("--cap", type=float, help="seconds of simulation of one time to SE(U4) at most (20; quick 3)")
    parser.add_argument("--table-of", metavar="FILE", help="print the table of a report written by --json, and stop")
    args = parser.parse_args()
    if args.table_of:
        with open(args.table_of) as f:
            print(render(pt._keys_back(json.load(f))))
        return
    import quenlat
    report: dict = {"quenlat": getattr(quenlat, "__version__", "?"), "quick": args.quick,
                    "target_s": args.target or (0.15 if args.quick else 0.5),
                    "repeats": args.repeats or (2 if args.quick else 3),
                    "seeds": args.seeds or (1 if args.quick else 3),
                    "cap_s": args.cap or (3.0 if args.quick else 20.0),
                    "machine": pt.machine(), "load_before": load()}
    peer = None if args.no_peer else Peer(pt.peer_python(args.peer_python))
    if peer:
        report["mcising"] = peer.version
    start = time.perf_counter()
    try:
        if 1 in args.sections:
            report["rates"] = run_rates(args.lattices, peer, report["target_s"], report["repeats"])
        if 3 in args.sections:
            report["times"] = run_times(args.lattices, peer, report["seeds"], report["cap_s"])
    finally:
        if peer is not None:
            peer.close()
    report["elapsed_s"] = time.perf_counter() - start
    report["load_after"] = load()
    if args.json:
        with open(args.json, "w") as f:
            json.dump(pt._plain(report), f, indent=1)
    print(render(report))
    print(f"({report['elapsed_s'] / 60:.1f} minutes)")


if __name__ == "__main__":
    main()
