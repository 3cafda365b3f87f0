"""Resumable single-temperature runs of quenlat's algorithms, and sweeps of them over MPI and OpenMP.

A Run is one task: a lattice of side L at temperature T and field h,
equilibrated and then measured. It advances in slices (advance), and its whole state pickles and
saves, so that a run interrupted and resumed gives the same bits as one made
in one call.
"""

from typing import Any, Literal, Optional, Sequence, Tuple, Union

ALGORITHMS: dict[str, dict[str, Any]]
"""The registry of algorithms, name -> {description, unit (what one unit of a
run is), even_L_only, max_L (the largest side it runs), parameters (the
settings only this algorithm reads, with their defaults)}. Every other algorithm requires those at their defaults."""

SETTINGS: dict[str, dict[str, Any]]
"""Every setting of a Run and of a sweep's task, name -> {description,
required, default}, in the order of Run's arguments."""

PRIMARY_QUANTITIES: tuple[dict[str, Any], ...]
"""The primary quantities a run measures, in the order of the files'
columns (a new one goes last), each a dict:
name: bin_<name> in Run.results() and the files, tau_<name> in results.csv;
scale: "per site" or "lattice total";
unit and description: as the files give them (J = k_B = 1);
run_key: the run's own mean in Run.results() (mean_mag, mean_ene, ...), or None;
fourier: taken on the correlation measurements only;
staggered: of the staggered magnetization, measured by the runs of
measures_staggered() only and NaN in the others;
record: its place in a bin record, the order of the bins in Run.results();
bounds(N, most_energy): (least, most) of one measurement on a lattice of N
sites whose configurations have |E| <= most_energy (most_energy()), and so
of any mean of them."""

CHECKPOINT_MAGIC: bytes
"""The first bytes of a sweep's checkpoint file."""

def write_checkpoint(path: str, header: bytes, states: list[bytes | None]) -> None:
    """Write a checkpoint as run_sweep does: a temporary file beside it,
    synced, then renamed into place. OSError or RuntimeError when it cannot
    be written; the file in place is then untouched."""

def read_checkpoint(path: str) -> tuple[bytes, list[bytes | None]]:
    """The (header, states) of a checkpoint written by run_sweep.

    ValueError for a file that is not a checkpoint or is damaged, OSError
    when it cannot be read.
    """

PHASE_ENTRY: float
"""|m| at which a run counts the lattice as in the phase of m's sign (1/2):
Run.results()["phase_changes"] counts the passages from one such phase to
the other while measuring."""

MAX_L: int
"""Largest side of a lattice of one byte per spin with the Fourier transform
(4 * L * L must fit in a 32-bit int): 23170. ALGORITHMS[name]["max_L"] may be
larger (multispin: one bit per spin); above MAX_L a run's Fourier
measurements give S(k_min) from the row and column sums, and its
correlation function is NaN."""

SEED_SPACE: int
"""Seeds are integers in [0, SEED_SPACE) = [0, 2**32)."""

WOLFF_WARMUP_DEFAULT: int
"""Wolff warm-up clusters before equilibration when not given: 200."""

LATTICES: dict[str, dict[str, Any]]
"""The kinds of Lattice, name -> {description, directions (bond directions,
one coupling each), basis_sites (sites a unit cell), coordination}."""

def measures_staggered(lattice: str, L: int, J: Union[float, Sequence[float]]) -> bool:
    """Whether a run of that lattice kind, side and couplings measures the
    staggered magnetization: its torus is bipartite and some coupling is
    antiferromagnetic (J < 0)."""

def temperature_label(T: float) -> str:
    """The temperature as three decimals, as in the snapshot directories T_<label>."""

def run_sweep(tasks: list[dict[str, Any]], progress: str = "bar", *, states: list[bytes | None] | None = None, checkpoint_path: str = "", checkpoint_header: bytes = b"", checkpoint_seconds: float = 0.0) -> list[bytes]:
    """Run every task of a sweep over the MPI ranks and their OpenMP threads.

    Collective over MPI_COMM_WORLD (mpi4py must have initialised MPI). Each
    task is a dict of Run's arguments and carries its own seed, so results
    do not depend on how ranks and threads shared the work; tasks are handed
    out one at a time, costliest first. Rank 0 shows the work done on its
    standard output: progress="bar" redraws a bar in place, "lines" prints
    plain timestamped lines for a log, "none" nothing. Returns on rank 0 the
    final state of every task (Run.to_bytes(); Run.from_bytes rebuilds it),
    in task order, and an empty list on the other ranks. A bad task raises
    ValueError, lattices that cannot fit MemoryError, and Ctrl-C on any rank
    KeyboardInterrupt, on every rank alike.
    """
def most_energy(L: int, h: float = 0.0, lattice: str = "square",
                J: Union[float, Sequence[float]] = 1.0) -> float:
    """The largest |E| any configuration reaches on that lattice of L cells a
    side with couplings J in the field h: the bound of the energy's measurements."""
def openmp_threads() -> int:
    """The number of OpenMP threads a checkerboard or multispin sweep uses (OMP_NUM_THREADS)."""

class Run:
    """One task at one temperature and field, run in slices by advance().

    What a unit is depends on the algorithm (ALGORITHMS[name]["unit"]):
    sweeps for "metropolis" (N random-site attempts, the stream of
    _quenlat's Ising2D), "checkerboard", "multispin" and "multispin-packed" (every site once,
    counter-based draws), steps of clusters_per_step clusters for "wolff" and
    "wolff-philox", one cluster step of the whole lattice for "swendsen-wang". Every
    measurement takes E (total energy) and m from integer sums; every
    correlation_every-th one also the FFT part: S(k_min) and the power
    spectrum behind the correlation function. Results are kept in `bins`
    bins that merge pairwise as the run grows.
    """

    def __init__(self, algorithm: str, L: int, T: float,
                 seed: int, measurements: int, *, h: float = 0.0,
                 lattice: str = "square",
                 J: Union[float, Sequence[float]] = 1.0,
                 start: Literal["random", "up", "down"] = "random",
                 equilibration: int = 0, measure_every: int = 1,
                 correlation_every: int = 1, bins: int = 1024,
                 clusters_per_step: Union[int, Literal["auto"]] = "auto",
                 warmup_clusters: int = 200, snapshot_dir: str = "",
                 snapshot_interval: int = 1, series: bool = False, series_limit: int = 0) -> None:
        """Set up a run; nothing is run yet.

        The energy is E = -sum_<ij> J_ij s_i s_j - h sum_i s_i on the
        lattice kind with L cells a side (ALGORITHMS[name]["lattices"] lists
        those an algorithm runs); J is one coupling for every bond or one per
        bond direction (a tuple when it has several). The lattice starts
        from the seed's random configuration, or with every spin up or down
        (start). SETTINGS describes every argument with its default.
        "metropolis", "wolff" and "swendsen-wang" run every lattice with any
        couplings of either sign: on the square lattice with J = 1 as
        always, elsewhere from the lattice's neighbour and coupling tables
        with a pcg32 stream of the seed (Swendsen-Wang on one thread). A
        satisfied bond (J_b s_i s_j > 0) joins a cluster with probability
        1 - exp(-2 |J_b| / T); with a field, a Wolff cluster is flipped with
        probability min(1, exp(-2 h M_C / T)) and a Swendsen-Wang cluster
        with 1 / (1 + exp(2 h M_C / T)), M_C its spin sum.

        With a snapshot_dir, measurement i (from 0) with i % snapshot_interval
        == 0 also writes the configuration to <snapshot_dir>/step_<i>.npy
        (int32, the shape of configuration(); the directory is made when
        first needed).

        With series=True the run keeps the bond energy, the spin sum and
        S(k_min) of every measurement (20 bytes each, 36 where the couplings
        differ by direction, in memory and in its state), or with
        series_limit > 0 (even) of at most that many, every
        stride-th (the stride doubles each time the limit is reached); results()
        gives them as series_bond_energy, series_spin_sum,
        series_structure_factor and series_stride.

        clusters_per_step and warmup_clusters apply to "wolff" and
        "wolff-philox" only: "auto"
        chooses enough clusters to flip about N spins per step, from the mean
        size of the later warm-up clusters; the warm-up is then at least
        warmup_clusters clusters and goes on until 50 N spins have flipped (a
        fixed step warms up with exactly warmup_clusters clusters). Raises
        ValueError naming a bad argument, MemoryError for a lattice that
        cannot fit.
        """
    def advance(self, max_units: Optional[int] = None) -> int:
        """Run at most max_units units (None: the rest of the run); returns the units run.

        The Wolff warm-up runs at the first call, not counted in units.
        Ctrl-C is honoured between slices; the run stays valid.
        """
    def results(self) -> dict[str, Any]:
        """The observables so far.

        Keys as in _quenlat's result dict: T, L, lattice, J (as the setting
        reads), mean_mag, mean_ene, binder,
        susceptibility, specific_heat, correlation_length and
        correlation_function (array), with the same formulas (the Fourier ones
        over the correlation measurements); also mean_mag2, mean_mag4,
        mean_ene2, structure_factor_min, measurements,
        correlation_measurements, h and mean_m (the signed magnetisation;
        with h != 0 the susceptibility is N/T (<m^2> - <m>^2)), and of the
        staggered magnetization m_s mean_staggered_mag, mean_staggered_mag2,
        mean_staggered_mag4, staggered_binder and staggered_susceptibility
        (NaN where the run does not measure it: measures_staggered()). Bins (complete ones, bin_size measurements
        each), as arrays of bin means: bin_<name> for every entry of
        PRIMARY_QUANTITIES (in the order of their record), bin_correlation_function
        (bins x (L/2+1), NaN where a bin had no correlation measurement),
        bin_correlation_measurements. The equilibration series:
        equilibration_units, equilibration_energy, equilibration_abs_m (up to
        64 points). Wolff adds clusters_per_step and warmup_mean_cluster.
        S(k_min) is the mean of |sum_i s_i exp(i k.x_i)|^2 / N over the
        torus's shortest wave vectors k (Lattice.k_min: two on the square,
        three on the others) and correlation_length = sqrt(N <m^2> /
        S(k_min) - 1) / (2 sin(|k_min| / 2)). correlation_function[d] is the
        mean of <s_x s_(x+r)> over the displacements r whose minimum-image
        length rounds to d, minus <|m|>^2, on the square and the triangular
        lattice (whose cells are the grid of one transform); the honeycomb's
        two sites a cell are no such grid, and its correlation functions are
        NaN. With the series setting: series_bond_energy and series_spin_sum
        (M = sum_i s_i), int64, and series_structure_factor (S(k_min),
        float32), of measurements 0, series_stride, 2 series_stride, ...;
        m = M / N. series_bond_energy is -sum_<ij> s_i s_j, exact integers:
        over every bond where all bonds have one coupling J, shape (n,),
        E = J * series_bond_energy - h * M (J = 1: today's bond energy); over
        the bonds of each direction where the couplings differ, shape
        (n, directions), E = series_bond_energy @ J - h * M. phase_changes: how often m went over from one phase
        (|m| >= PHASE_ENTRY on its side) to the other while measuring; absent
        for a run resumed from a state of a version that did not count them.
        """
    def configuration(self) -> Any:
        """The current spins as an int8 NumPy array of +1/-1: shape (L, L),
        [r, c] the site of cell (c, r) (the square's row r, column c), or
        (L, L, 2) on the honeycomb, [r, c, s] its basis site s."""
    def extend(self, measurements: int) -> None:
        """Raise the measurement count to `measurements` (not below the current
        one): a finished run goes on with its chain and ends with the bits of a
        run made with that count from the start. ValueError otherwise."""
    def to_bytes(self) -> bytes:
        """The whole state of the run as bytes."""
    @staticmethod
    def from_bytes(data: bytes) -> "Run":
        """A run restored from to_bytes(); ValueError for bytes that are not a saved run."""
    def save(self, path: str) -> None:
        """Write the state to path through a temporary file in the same directory, renamed over it."""
    @staticmethod
    def load(path: str) -> "Run":
        """A run restored from a file written by save(); OSError if it cannot be read."""
    def __getstate__(self) -> bytes:
        """The state for pickle: to_bytes()."""
    def __setstate__(self, state: bytes) -> None:
        """Restore from __getstate__()."""
    @property
    def algorithm(self) -> str:
        """The algorithm's name, a key of ALGORITHMS."""
    @property
    def L(self) -> int:
        """Lattice side."""
    @property
    def T(self) -> float:
        """Temperature."""
    @property
    def h(self) -> float:
        """Magnetic field."""
    @property
    def lattice(self) -> str:
        """Lattice kind."""
    @property
    def J(self) -> Union[float, Tuple[float, ...]]:
        """Couplings: one for every bond, or a tuple of one per bond direction."""
    @property
    def start(self) -> str:
        """Initial configuration: 'random', 'up' or 'down'."""
    @property
    def seed(self) -> int:
        """Seed of the run."""
    @property
    def measurements(self) -> int:
        """Measurements the run will make."""
    @property
    def equilibration(self) -> int:
        """Equilibration units (sweeps, or Wolff steps)."""
    @property
    def measure_every(self) -> int:
        """Units between measurements."""
    @property
    def correlation_every(self) -> int:
        """Measurements per Fourier measurement (S(k_min), correlation function)."""
    @property
    def bins(self) -> int:
        """Bin count."""
    @property
    def warmup_clusters(self) -> Optional[int]:
        """Wolff warm-up clusters; None for the other algorithms."""
    @property
    def snapshot_dir(self) -> str:
        """Directory of the NPY snapshots ('' for none)."""
    @property
    def snapshot_interval(self) -> int:
        """Measurements between snapshots."""
    @property
    def series(self) -> bool:
        """Whether the run keeps the series of its measurements."""
    @property
    def series_limit(self) -> int:
        """The most measurements the series keeps (0: every one)."""
    @property
    def clusters_per_step(self) -> Union[int, str, None]:
        """Clusters per Wolff step: 'auto' until the warm-up has chosen it; None for the other algorithms."""
    @property
    def done(self) -> bool:
        """True when every unit has been run."""
    @property
    def units_done(self) -> int:
        """Units run so far."""
    @property
    def units_total(self) -> int:
        """equilibration + measurements * measure_every."""
    @property
    def measurements_done(self) -> int:
        """Measurements made so far."""
    @property
    def cost_estimate(self) -> float:
        """Rough site updates of the whole run (a transform counted as 5 N log2 N), for ordering and balancing tasks."""

class Lattice:
    """A lattice of one kind (LATTICES) on a torus of L x L unit cells, with
    couplings J: one for every bond, or one per bond direction (J < 0:
    antiferromagnetic). Site (r * L + c) * b + s is basis site s of cell
    (c, r). Every bond of the infinite lattice is kept on the torus: on L = 2
    one pair of sites may be joined by two bonds (two slots hold the same
    neighbour). ValueError for an unknown kind, L < 2 or too large, or
    couplings of the wrong count or not finite; TypeError for J not numbers."""

    def __init__(self, kind: str, L: int, J: Union[float, tuple[float, ...], list[float]] = 1.0) -> None: ...
    @property
    def kind(self) -> str: ...
    @property
    def L(self) -> int: ...
    @property
    def sites(self) -> int:
        """N: L**2 on the square and triangular lattices, 2 * L**2 on the honeycomb."""
    @property
    def coordination(self) -> int:
        """z, the neighbours of every site: 4, 6 or 3."""
    @property
    def J(self) -> tuple[float, ...]:
        """The coupling of each bond direction."""
    @property
    def neighbours(self) -> Any:
        """N x z int32 array: the neighbour in each slot; per bond direction the
        bond leaving the site before the one arriving (square: right, left, down, up)."""
    @property
    def couplings(self) -> Any:
        """N x z float array: the coupling of the bond in each slot."""
    @property
    def bonds(self) -> Any:
        """N z / 2 x 3 int32 array: (site, neighbour, direction) of every bond once."""
    @property
    def colours(self) -> Any:
        """N int8 array, a proper colouring: the sublattices where L allows them
        (2 on square for even L and honeycomb, 3 on triangular for L divisible
        by 3), otherwise a greedy colouring of at most z + 1 colours."""
    @property
    def colour_count(self) -> int: ...
    @property
    def bipartite(self) -> bool:
        """True when no bond closes an odd loop on this torus."""
    @property
    def positions(self) -> Any:
        """N x 2 array: each site's position, bond length 1."""
    @property
    def k_min(self) -> Any:
        """The shortest nonzero wave vectors of the torus, one of each +-k pair, as rows."""
    @property
    def critical_temperature(self) -> float:
        """Exact T_c of the infinite lattice with these couplings; 0 where it has
        none at T > 0 (triangular antiferromagnet, chains), NaN where it is not known."""
    def energy_bound(self, h: float = 0.0) -> float:
        """The largest |E| / N of any configuration: the bonds' |J| per site + |h|."""
    def distances(self, site: int = 0) -> Any:
        """Each site's distance from `site` to its nearest image on the torus."""
    def distance_shells(self, site: int = 0) -> tuple[Any, Any]:
        """(radii, shell of each site): the distinct distances from `site`, ascending."""
