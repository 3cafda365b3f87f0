"""Exact results to check a simulation against: the infinite lattice
(onsager), the finite periodic lattice (kaufman) and, for the smallest
lattices, the sum over every configuration (enumeration)."""
