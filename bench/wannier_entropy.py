"""The ground-state entropy of the triangular antiferromagnet from the
engine's measured energy, against Wannier's exact S0 / N = 0.3230659...

Metropolis runs of the L x L triangular torus with J = -1 at temperatures evenly spaced in beta from 0 to 1 / T_low, each analysed as
a sweep analyses it (quenlat.analyse), give the energy per site with its
Gamma-method error; quenlat.analysis.entropy integrates it,

    S(beta) / N = ln 2 + beta e(beta) - int_0^beta e(b) db,

down to T_low, where the excitations above the ground states (4 |J| each)
are frozen out. The torus's own ground-state entropy approaches Wannier's
as L grows; the table gives S(T_low), its error and the z-score.

    python bench/wannier_entropy.py [--L 36] [--T-low 0.25] [--points 60]
        [--sweeps 20000] [--seed 1]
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
    parser.add_argument("--L", type=int, default=36)
    parser.add_argument("--T-low", type=float, default=0.25)
    parser.add_argument("--points", type=int, default=60, help="temperatures, evenly spaced in 1/T")
    parser.add_argument("--sweeps", type=int, default=20000, help="measurements (one per sweep) at each")
    parser.add_argument("--algorithm", default="metropolis")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    temps = 1.0 / np.linspace(0.0, 1.0 / args.T_low, args.points + 1)[1:]
    energy, error = [], []
    start = time.perf_counter()
    for k, T in enumerate(temps):
        run = quenlat.Run(args.algorithm, args.L, float(T), args.seed + k, args.sweeps,
                          equilibration=args.sweeps // 5, lattice="triangular", J=-1.0)
        run.advance()
        a = quenlat.analyse(run)
        energy.append(a.mean["energy_per_site"])
        error.append(a.error["energy_per_site"])
    seconds = time.perf_counter() - start
    curve = entropy_by_integration(temps, energy, error)
    exact = triangular_ground_state_entropy()
    s, ds = float(curve.entropy[-1]), float(curve.error[-1])
    print(f"L = {args.L}, J = -1, {args.points} temperatures down to T = {args.T_low}, "
          f"{args.sweeps} measurements each ({args.algorithm}, {seconds:.0f} s)")
    print(f"e(T_low) = {energy[-1]:.6f}({error[-1] * 1e6:.0f}e-6)  (ground state: -1)")
    print(f"S(T_low) / N = {s:.5f} +- {ds:.5f}   Wannier S0 / N = {exact:.5f}   "
          f"z = {(s - exact) / ds if ds > 0 else math.nan:+.2f}")


if __name__ == "__main__":
    main()
