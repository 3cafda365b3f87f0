"""The ground-state entropy of the triangular antiferromagnet from the
engine's measured energy, against Wannier's exact S0 / N = 0.3230659...

Metropolis runs of the L x L triangular torus with J = -1 at temperatures evenly spaced in beta from 0 to 1 / T_low, each analysed as
a sweep analyses it (quenlat.analyse), give the energy per site with its
Gamma-method error; quenlat.analysis.entropy integrates it,

    S(beta) / N = ln 2 + beta e(beta) - int_0^beta e(b) db,

down to T_low, where the excitations above the ground states (4 |J| each)
are frozen out. A torus's ground-state count is exp(N S0 / N + c) with c of
order one (its sectors of the ground states), so S(T_low) / N = S0 / N + c / N:
the sizes' values are fitted to that form, and the fitted S0 / N is compared
with Wannier's.

    python bench/wannier_entropy.py [--sizes 12 24 48] [--T-low 0.25]
        [--points 60] [--sweeps 20000] [--seed 1]
"""

import argparse
import math
import time

import numpy as np

import quenlat
from quenlat.analysis.entropy import entropy_by_integration
from quenlat.exact.wannier import triangular_ground_state_entropy


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", type=int, nargs="+", default=[12, 24, 48])
    parser.add_argument("--T-low", type=float, default=0.25)
    parser.add_argument("--points", type=int, default=60, help="temperatures, evenly spaced in 1/T")
    parser.add_argument("--sweeps", type=int, default=20000, help="measurements (one per sweep) at each")
    parser.add_argument("--algorithm", default="metropolis")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    temps = 1.0 / np.linspace(0.0, 1.0 / args.T_low, args.points + 1)[1:]
    exact = triangular_ground_state_entropy()
    print(f"J = -1, {args.points} temperatures evenly spaced in 1/T down to T = {args.T_low}, "
          f"{args.sweeps} measurements each ({args.algorithm})")
    N, S, dS = [], [], []
    for L in args.sizes:
        energy, error = [], []
        start = time.perf_counter()
        for k, T in enumerate(temps):
            run = quenlat.Run(args.algorithm, L, float(T), args.seed + k, args.sweeps,
                              equilibration=args.sweeps // 5, lattice="triangular", J=-1.0)
            run.advance()
            a = quenlat.analyse(run)
            energy.append(a.mean["energy_per_site"])
            error.append(a.error["energy_per_site"])
        curve = entropy_by_integration(temps, energy, error)
        N.append(L * L)
        S.append(float(curve.entropy[-1]))
        dS.append(float(curve.error[-1]))
        print(f"L = {L:3d}: e(T_low) = {energy[-1]:+.6f}, S(T_low) / N = {S[-1]:.5f} +- {dS[-1]:.5f}, "
              f"(S - S0) N = {(S[-1] - exact) * N[-1]:.3f}  ({time.perf_counter() - start:.0f} s)")
    if len(N) >= 2:
        # weighted least squares of S = S0 + c / N
        A = np.column_stack([np.ones(len(N)), 1.0 / np.array(N, dtype=float)]) / np.array(dS)[:, None]
        cov = np.linalg.inv(A.T @ A)
        s0, c = cov @ A.T @ (np.array(S) / np.array(dS))
        err = math.sqrt(cov[0, 0])
        print(f"fit S / N = S0 / N + c / N: S0 / N = {s0:.5f} +- {err:.5f}, c = {c:.2f}; "
              f"Wannier S0 / N = {exact:.5f}, z = {(s0 - exact) / err:+.2f}")


if __name__ == "__main__":
    main()
