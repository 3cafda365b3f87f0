"""Exact results to check a simulation against: the infinite square lattice
(onsager), the finite periodic square lattice with couplings Jx, Jy
(kaufman) and, for the smallest lattices, the sum over every configuration
(enumeration; torus_enumeration for every lattice of lattice_geometry with
couplings per bond direction). critical holds the critical temperatures of
those lattices, wannier the ground-state entropy of the triangular
antiferromagnet."""
