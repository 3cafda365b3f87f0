#!/usr/bin/env python
"""Side-by-side table of quenlat's engine benchmark and mcising's rates.

    python bench/peer_table.py ENGINE_OUTPUT MCISING_JSON

ENGINE_OUTPUT is what bench/engine_bench printed (its JSON line is read);
MCISING_JSON is the output of bench/peers/mcising_rates.py from the same run.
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


def main():
    ours = engine_rows(sys.argv[1])
    peer = json.load(open(sys.argv[2]))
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

    print(f"\n{'workload':42s} {'L':>5s} {'quenlat':>11s} {'mcising':>11s} {'ratio':>7s}")
    for name, L, mine, theirs, ratio in rows:
        t = f"{theirs:11.3g}" if theirs else f"{'-':>11s}"
        print(f"{name:42s} {L:5d} {mine:11.3g} {t} {ratio:7.2f}")
    print("(quenlat's measured steps include the full FFT measurement; mcising's measure E and m.)")


if __name__ == "__main__":
    main()
