#!/usr/bin/env python
"""Side-by-side table of quenlat's engine benchmark and mcising's rates.

    python bench/peer_table.py ENGINE_OUTPUT MCISING_JSON [CHECKERBOARD_OUTPUT STEPS_OUTPUT]

ENGINE_OUTPUT is what bench/engine_bench printed (its JSON line is read);
MCISING_JSON is the output of bench/peers/mcising_rates.py from the same run;
CHECKERBOARD_OUTPUT and STEPS_OUTPUT, what bench/checkerboard_bench and
bench/engine_steps_bench.py printed (the quenlat tool's own engine).
Wolff clusters per second depend on the cluster sizes each program happened
to sample, so flipped spins per second are shown beside them.
"""

import json
import sys


def engine_rows(path):
    for line in open(path):
        if line.startswith("JSON "):
            return json.loads(line[5:])
    raise SystemExit(f"no JSON line in {path}")


def checkerboard_rates(path):
    """(L, threads) -> median attempts/s from checkerboard_bench's table."""
    rates = {}
    for line in open(path):
        parts = line.split()
        if len(parts) == 4 and parts[0].isdigit() and parts[1].isdigit():
            rates[(int(parts[0]), int(parts[1]))] = float(parts[2])
    return rates


def main():
    ours = engine_rows(sys.argv[1])
    peer = json.load(open(sys.argv[2]))
    board = checkerboard_rates(sys.argv[3]) if len(sys.argv) > 3 else {}
    steps = engine_rows(sys.argv[4]) if len(sys.argv) > 4 else {}
    sizes = peer.get("wolff_mean_cluster_size", {})
    rows = []

    def add(name, L, mine, theirs):
        ratio = mine / theirs if theirs else float("nan")
        rows.append((name, L, mine, theirs, ratio))

    # (workload, sizes, our rate from our row, the peer's key)
    simple = [
        ("Metropolis attempts/s, no measurement", (16, 64, 256, 1024),
         lambda r: 1e9 / r["attempt_ns"], "metropolis_attempts_per_s"),
        ("Metropolis steps/s, measured every sweep", (16, 64, 256),
         lambda r: r["measured_steps_per_s"], "metropolis_measured_steps_per_s"),
        ("Wolff clusters/s at T = 2.269", (16, 64, 256),
         lambda r: r["wolff_clusters_per_s"], "wolff_clusters_per_s"),
        ("Wolff clusters/s at T = 3.0", (64, 256),
         lambda r: r["wolff_clusters_per_s_T3"], "wolff_clusters_per_s_T3.0"),
        ("Wolff steps/s, measured each cluster", (16, 64, 256),
         lambda r: r["wolff_measured_steps_per_s"], "wolff_measured_steps_per_s"),
    ]
    for name, sides, mine, key in simple:
        for L in sides:
            k = f"L{L}"
            add(name, L, mine(ours[k]), peer[key].get(k))
    for L in (16, 64, 256):
        k = f"L{L}"
        theirs_size = sizes.get("wolff_clusters_per_s", {}).get(k) or 0
        add("Wolff flipped spins/s at T = 2.269", L, 1e9 / ours[k]["wolff_ns_per_spin"],
            peer["wolff_clusters_per_s"].get(k, 0) * theirs_size)

    # The quenlat tool's engine: checkerboard attempts, E/m-only steps.
    for (L, threads), r in sorted(board.items()):
        k = f"L{L}"
        add(f"Checkerboard attempts/s, {threads} thread(s)", L, r,
            peer["metropolis_attempts_per_s"].get(k) if threads == 1 else None)
    for key, name, peer_key in [("metropolis", "Metropolis steps/s, E and m every sweep",
                                 "metropolis_measured_steps_per_s"),
                                ("checkerboard", "Checkerboard steps/s, E and m every sweep",
                                 "metropolis_measured_steps_per_s"),
                                ("wolff_1", "Wolff steps/s, E and m every cluster",
                                 "wolff_measured_steps_per_s")]:
        for k, r in sorted(steps.get(key, {}).items(), key=lambda kv: int(kv[0][1:])):
            add(name, int(k[1:]), r, peer[peer_key].get(k))

    print(f"\n{'workload':42s} {'L':>5s} {'quenlat':>11s} {'mcising':>11s} {'ratio':>7s}")
    for name, L, mine, theirs, ratio in rows:
        t = f"{theirs:11.3g}" if theirs else f"{'-':>11s}"
        print(f"{name:42s} {L:5d} {mine:11.3g} {t} {ratio:7.2f}")
    print("(quenlat's steps 'measured every sweep/cluster' include the full FFT measurement of _quenlat;")
    print(" the 'E and m' rows are the quenlat tool's engine measuring what mcising measures.)")


if __name__ == "__main__":
    main()
