"""Reference model of one lattice, written from the rules alone, in Python.

Used by the tests as an independent oracle for the compiled engine:

* ``Pcg32``: the 32-bit PCG engine (64-bit LCG state, XSH RR output taken
  from the state *before* it advances), with the two draws the engine uses:
  an integer in [a, b] by division with rejection and a unit real built
  from two outputs.
* ``pcg32_outputs``: the same stream, ``n`` outputs at once in numpy uint64
  arithmetic (LCG jump-ahead by doubling), for large lattices.
* ``IsingOracle``: spins, neighbour table, energy, Metropolis sweeps and
  Wolff clusters, consuming the stream in exactly the engine's order.
* ``observables``: the end-of-run averages from a list of measured
  configurations, with the correlation function by brute force over all
  displacements (no FFT), so it checks the engine's FFT route.
"""

import math

import numpy as np

BIG_LATTICE = 1 << 16  # above this many sites: vectorised spins, lazy neighbours
MASK32 = 0xFFFFFFFF
MASK64 = (1 << 64) - 1
PCG_MULT = 0x5851F42D4C957F2D
PCG_INC = 0x14057B7EF767814F  # default stream of pcg32
TWO_M64 = 2.0 ** -64
ONE_BELOW = 1.0 - 2.0 ** -53  # largest double below 1


def lcg_seed(seed, inc=PCG_INC):
    """Initial state of a pcg32 built from a seed alone (one bump of seed + inc)."""
    return ((seed + inc) * PCG_MULT + inc) & MASK64


def xsh_rr(state):
    xorshifted = (((state >> 18) ^ state) >> 27) & MASK32
    rot = state >> 59
    return ((xorshifted >> rot) | (xorshifted << ((-rot) & 31))) & MASK32


def lcg_jump(state, k, inc=PCG_INC):
    """State after k LCG steps (square-and-multiply on the affine map)."""
    acc_mult, acc_plus = 1, 0
    cur_mult, cur_plus = PCG_MULT, inc
    while k:
        if k & 1:
            acc_mult = (acc_mult * cur_mult) & MASK64
            acc_plus = (acc_plus * cur_mult + cur_plus) & MASK64
        cur_plus = ((cur_mult + 1) * cur_plus) & MASK64
        cur_mult = (cur_mult * cur_mult) & MASK64
        k >>= 1
    return (acc_mult * state + acc_plus) & MASK64


class Pcg32:
    def __init__(self, seed, inc=PCG_INC):
        self.inc = inc
        self.state = lcg_seed(seed, inc)

    def next_u32(self):
        old = self.state
        self.state = (old * PCG_MULT + self.inc) & MASK64
        return xsh_rr(old)

    def randint(self, a, b):
        """Uniform integer in [a, b]: divide by the scaling, reject the tail."""
        span = b - a + 1
        scaling = MASK32 // span
        past = span * scaling
        while True:
            r = self.next_u32()
            if r < past:
                return a + r // scaling

    def unit(self):
        """Uniform real in [0, 1) from two outputs (low word first)."""
        r1 = self.next_u32()
        r2 = self.next_u32()
        u = (float(r1) + float(r2) * 4294967296.0) * TWO_M64
        return ONE_BELOW if u >= 1.0 else u


def pcg32_outputs(state, n, inc=PCG_INC):
    """Return (outputs, state_after) for n draws, vectorised with uint64 wrap-around."""
    states = np.empty(n, dtype=np.uint64)
    if n == 0:
        return states, state
    states[0] = state
    filled = 1
    jump_mult, jump_plus = PCG_MULT, inc  # affine map for `filled` steps
    while filled < n:
        take = min(filled, n - filled)
        states[filled:filled + take] = (
            states[:take] * np.uint64(jump_mult) + np.uint64(jump_plus))
        jump_plus = (jump_mult * jump_plus + jump_plus) & MASK64
        jump_mult = (jump_mult * jump_mult) & MASK64
        filled += take
    xorshifted = (((states >> np.uint64(18)) ^ states) >> np.uint64(27)) & np.uint64(MASK32)
    rot = states >> np.uint64(59)
    left = (np.uint64(32) - rot) & np.uint64(31)
    out = ((xorshifted >> rot) | (xorshifted << left)) & np.uint64(MASK32)
    return out, lcg_jump(state, n, inc)


def random_spins_fast(rng, n_sites):
    """Vectorised initial configuration: n_sites draws in {0, 1}, 0 -> -1, 1 -> +1.

    Advances ``rng`` exactly as n_sites scalar draws would.
    """
    scaling = MASK32 // 2  # 0x7FFFFFFF; outputs 0xFFFFFFFE and 0xFFFFFFFF are redrawn
    past = 2 * scaling
    accepted = []
    have = 0
    while have < n_sites:
        need = n_sites - have
        block = need + 64
        out, after = pcg32_outputs(rng.state, block, rng.inc)
        ok = out < np.uint64(past)
        n_ok = int(ok.sum())
        if n_ok >= need:
            # consume up to and including the need-th accepted output
            last = int(np.flatnonzero(ok)[need - 1])
            accepted.append(out[:last + 1][ok[:last + 1]])
            rng.state = lcg_jump(rng.state, last + 1, rng.inc)
            have = n_sites
        else:
            accepted.append(out[ok])
            rng.state = after
            have += n_ok
    draws = np.concatenate(accepted) // np.uint64(scaling)
    return np.where(draws == 1, 1, -1).astype(np.int8)


def neighbor_table(L):
    """Rows of (right, left, down, up) site indices, row-major sites."""
    return [neighbors_of(L, site) for site in range(L * L)]


def neighbors_of(L, site):
    i, j = divmod(site, L)
    return (
        i * L + (j + 1) % L,
        i * L + (j - 1) % L,
        ((i + 1) % L) * L + j,
        ((i - 1) % L) * L + j,
    )


class _LazyNeighbors:
    """Neighbour rows computed on demand, for lattices too big for a Python table."""

    def __init__(self, L):
        self.L = L

    def __getitem__(self, site):
        return neighbors_of(self.L, site)


def lattice_energy(spins, L):
    """-1/2 sum_i s_i (right + left + down + up); for L = 1, 2 the repeated neighbours count each time."""
    s = np.asarray(spins, dtype=np.int64).reshape(L, L)
    h = (np.roll(s, -1, axis=1) + np.roll(s, 1, axis=1)
         + np.roll(s, -1, axis=0) + np.roll(s, 1, axis=0))
    return -0.5 * float((s * h).sum())


def _div(x, T):
    """x / T with IEEE semantics (T == 0 gives +-inf)."""
    with np.errstate(divide="ignore", invalid="ignore"):
        return float(np.float64(x) / np.float64(T))


def acceptance_table(T):
    """Metropolis acceptance indexed by (dE + 8) // 4 for dE = -8, -4, 0, 4, 8."""
    return [1.0, 1.0, 1.0, math.exp(_div(-4.0, T)), math.exp(_div(-8.0, T))]


def wolff_p_add(T):
    return 1.0 - math.exp(_div(-2.0, T))


class IsingOracle:
    """One L x L periodic lattice driven by its own pcg32 stream."""

    def __init__(self, L, seed=12345):
        self.L = L
        self.N = L * L
        self.rng = Pcg32(seed)
        self.spins = [1] * self.N
        self.neighbors = neighbor_table(L) if self.N <= BIG_LATTICE else _LazyNeighbors(L)
        self.energy = 0.0

    # basic operations -------------------------------------------------------
    def initialize_spins(self, fast=None):
        if fast is None:
            fast = self.N > BIG_LATTICE
        if fast:
            self.spins = random_spins_fast(self.rng, self.N).tolist()
        else:
            self.spins = [1 if self.rng.randint(0, 1) == 1 else -1 for _ in range(self.N)]
        self.energy = self.compute_energy()

    def compute_energy(self):
        return lattice_energy(self.spins, self.L)

    def magnetization(self):
        return sum(self.spins) / self.N

    def configuration(self):
        return np.array(self.spins, dtype=np.int64).reshape(self.L, self.L)

    # Metropolis ---------------------------------------------------------------
    def attempt_spin_flip(self, acc):
        site = self.rng.randint(0, self.N - 1)
        s = self.spins
        r, l, d, u = self.neighbors[site]
        dE = 2 * s[site] * (s[r] + s[l] + s[d] + s[u])
        x = self.rng.unit()  # drawn on every attempt, also for certain flips
        if acc[(dE + 8) // 4] > x:
            s[site] = -s[site]
            self.energy += float(dE)

    def do_step_metropolis(self, T, N_steps, equ_N):
        """Run like the engine; return the configuration measured after each sweep."""
        acc = acceptance_table(T)
        for _ in range(equ_N):
            self.attempt_spin_flip(acc)
        measured = []
        for _ in range(N_steps):
            for _ in range(self.N):
                self.attempt_spin_flip(acc)
            measured.append((self.configuration(), self.energy))
        return measured

    # Wolff --------------------------------------------------------------------
    def flip_wolff_cluster(self, p_add, recompute_energy=True):
        s, nb, rng = self.spins, self.neighbors, self.rng
        seed = rng.randint(0, self.N - 1)
        a = s[seed]
        marked = {seed}
        stack = [seed]
        while stack:
            site = stack.pop()  # last in, first out
            s[site] = -a  # flipped when popped, not when pushed
            for nbr in nb[site]:
                if nbr not in marked and s[nbr] == a:
                    if p_add > rng.unit():
                        stack.append(nbr)
                        marked.add(nbr)
        if recompute_energy:
            self.energy = self.compute_energy()

    def do_step_wolff(self, T, N_steps, warmup=200):
        p_add = wolff_p_add(T)
        big = self.N > BIG_LATTICE  # the energy is only needed once the warm-up ends
        for _ in range(warmup):
            self.flip_wolff_cluster(p_add, recompute_energy=not big)
        self.energy = self.compute_energy()
        measured = []
        for _ in range(N_steps):
            self.flip_wolff_cluster(p_add)
            measured.append((self.configuration(), self.energy))
        return measured


# ---------------------------------------------------------------------------
# measurement
# ---------------------------------------------------------------------------

def oracle_run(L, seed, T, N_steps, equ_N, use_wolff):
    """Fresh oracle lattice, initialised and run; returns it and its measurements."""
    ref = IsingOracle(L, seed)
    ref.initialize_spins()
    if use_wolff:
        measured = ref.do_step_wolff(T, N_steps)
    else:
        measured = ref.do_step_metropolis(T, N_steps, equ_N)
    return ref, measured


def distance_bins(L):
    """Rounded minimum-image length of every displacement (row i, column j); -1 if beyond L//2."""
    h = L // 2
    bins = np.empty((L, L), dtype=np.int64)
    for i in range(L):
        dy = i if i <= h else L - i
        for j in range(L):
            dx = j if j <= h else L - j
            d = int(math.floor(math.sqrt(dx * dx + dy * dy) + 0.5))
            bins[i, j] = d if d <= h else -1
    return bins


def pair_correlations(configs):
    """(1/N) sum_x s_x s_{x+r} for every displacement r; configs has shape (n, L, L)."""
    configs = np.asarray(configs, dtype=np.float64)
    n, L, _ = configs.shape
    out = np.empty((n, L, L))
    for i in range(L):
        for j in range(L):
            shifted = np.roll(configs, shift=(-i, -j), axis=(1, 2))
            out[:, i, j] = (configs * shifted).mean(axis=(1, 2))
    return out


def correlation_per_config(configs):
    """Shell-averaged correlation c[0..L//2] for every configuration, shape (n, L//2+1)."""
    configs = np.asarray(configs)
    L = configs.shape[1]
    bins = distance_bins(L)
    pairs = pair_correlations(configs)
    h = L // 2
    c = np.zeros((configs.shape[0], h + 1))
    for d in range(h + 1):
        sel = bins == d
        c[:, d] = pairs[:, sel].mean(axis=1)
    return c


def structure_factor_min(configs):
    """S at the smallest non-zero wave number, averaged over the x and y directions."""
    configs = np.asarray(configs, dtype=np.float64)
    n, L, _ = configs.shape
    N = L * L
    k = 2.0 * math.pi / L
    phase = k * np.arange(L)
    cx, sx = np.cos(phase), np.sin(phase)
    A = np.einsum("nij,j->n", configs, cx)
    B = np.einsum("nij,j->n", configs, sx)
    C = np.einsum("nij,i->n", configs, cx)
    D = np.einsum("nij,i->n", configs, sx)
    return ((A * A + B * B) / N + (C * C + D * D) / N) * 0.5


def observables(measured, L, T):
    """End-of-run results from the per-step (configuration, energy) pairs.

    Mirrors the result dictionary of a sweep (without "T" and "L").
    """
    N = L * L
    n = len(measured)
    with np.errstate(divide="ignore", invalid="ignore"):
        if n == 0:
            nan = float("nan")
            return {"mean_mag": nan, "mean_ene": nan, "binder": nan,
                    "susceptibility": nan, "specific_heat": nan,
                    "correlation_length": 0.0,
                    "correlation_function": [nan] * (L // 2 + 1)}
        configs = np.array([c for c, _ in measured], dtype=np.float64)
        E = np.array([e for _, e in measured], dtype=np.float64)
        m = configs.sum(axis=(1, 2)) / N
        mm = np.abs(m).mean()
        mm2 = (m ** 2).mean()
        mm4 = (m ** 4).mean()
        me = E.mean()
        me2 = (E ** 2).mean()
        T = np.float64(T)
        s_bar = structure_factor_min(configs).mean()
        q = N * mm2 / s_bar - 1.0
        if q > 0 and s_bar > 1e-12:
            xi = math.sqrt(q) / (2.0 * math.sin(math.pi / L))
        else:
            xi = 0.0
        corr = correlation_per_config(configs).mean(axis=0) - mm * mm
        return {
            "mean_mag": float(mm),
            "mean_ene": float(me),
            "binder": float(1.0 - mm4 / (3.0 * mm2 * mm2)),
            "susceptibility": float(N / T * (mm2 - mm * mm)),
            "specific_heat": float((me2 - me * me) / (N * T * T)),
            "correlation_length": float(xi),
            "correlation_function": [float(x) for x in corr],
        }
