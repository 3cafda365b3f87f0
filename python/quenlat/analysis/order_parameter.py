"""Which magnetization orders a lattice with its couplings, and so which one
the finite-size analysis follows: the uniform m of a ferromagnet, or the
staggered m_s of an antiferromagnet on a bipartite lattice, whose sublattice
flip maps it onto the ferromagnet of couplings |J|."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Optional

from ..sweep import engine

__all__ = ["OrderParameter", "MAGNETIZATION", "STAGGERED_MAGNETIZATION", "order_parameter"]


@dataclass(frozen=True)
class OrderParameter:
    """An order parameter, by the derived quantities (quenlat.analysis.quantities) of it."""

    name: str
    symbol: str
    abs_m: str
    """Its mean modulus."""
    susceptibility: str
    binder: str


MAGNETIZATION = OrderParameter("magnetization", "m", "abs_magnetization", "susceptibility", "binder")
STAGGERED_MAGNETIZATION = OrderParameter("staggered magnetization", "m_s", "staggered_abs_magnetization",
                                         "staggered_susceptibility", "staggered_binder")


def order_parameter(lattice: str, J: engine.Couplings) -> Optional[OrderParameter]:
    """The magnetization that orders the lattice kind with these couplings
    (one, or one per bond direction): m where no coupling is negative, m_s
    where the kind is bipartite and none is positive; None where neither
    does (a frustrated antiferromagnet, or couplings of both signs, whose
    order is a pattern of neither)."""
    values = engine.couplings_tuple(J)
    if all(j >= 0.0 for j in values):
        return MAGNETIZATION
    # the kind's even tori: an odd square torus frustrates what the infinite lattice orders
    if all(j <= 0.0 for j in values) and engine.bipartite(lattice, 2):
        return STAGGERED_MAGNETIZATION
    return None
