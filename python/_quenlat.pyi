"""Type information for the compiled 2D Ising engine ``_quenlat``."""

from typing import List, Sequence, TypedDict

class _TemperatureResult(TypedDict):
    """Observables of one temperature of ``run_parallel_metropolis`` (typing only)."""

    T: float
    L: int
    mean_mag: float
    """Mean of |m|, m the magnetization per site."""
    mean_ene: float
    """Mean total energy (not per site)."""
    binder: float
    """1 - <m^4> / (3 <m^2>^2)."""
    susceptibility: float
    """(N / T) (<m^2> - <|m|>^2), per site."""
    specific_heat: float
    """(<E^2> - <E>^2) / (N T^2), per site."""
    correlation_length: float
    """Second-moment correlation length in lattice spacings."""
    correlation_function: List[float]
    """Connected correlation at distances 0 .. L // 2."""

class Ising2D:
    """One L x L periodic Ising lattice with its own random stream."""

    def __init__(self, L: int, seed: int = 12345) -> None: ...
    def initialize_spins(self, /) -> None: ...
    def compute_neighbors(self, /) -> None: ...
    def compute_energy(self, /) -> float:
        """Total energy of the current configuration."""
        ...
    def magnetization(self, /) -> float:
        """Signed magnetization per site."""
        ...
    def do_step_metropolis(
        self, T: float, N_steps: int, equ_N: int, snapshot_interval: int, /
    ) -> None: ...
    def do_step_wolff(self, T: float, N_steps: int, snapshot_interval: int, /) -> None: ...
    def get_configuration(self, /) -> List[int]:
        """The L*L spins (+1/-1) in row-major order."""
        ...

def run_parallel_metropolis(
    temps: Sequence[float],
    L: int,
    N_steps: int,
    equ_N: int,
    snapshot_interval: int,
    seed_base: int,
    output_dir: str,
    use_wolff: bool,
    save_all_configs: bool,
) -> List[_TemperatureResult]:
    """Run the parallel Metropolis simulation"""
    ...
