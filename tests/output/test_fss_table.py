"""The table `quenlat fss` prints: the best T_c there is with how it was
found, readable names, fits with no degree of freedom shown as such, and
corrections to scaling said in words.  Analyses made by hand, so that each
case is exactly the one named."""

import math

import pytest

from quenlat.exact.onsager import T_C
from quenlat.reweighting.finite_size import Crossing, Estimate, FiniteSizeScaling, Fit
from quenlat.reweighting.sweep_fss import HEADLINE, SweepFiniteSize
from quenlat.output.fss_table import best_T_c, scaling_notes, table_lines


def crossing(L1, L2, T, err):
    return Crossing("binder", L1, L2, T=Estimate(T, err), value=Estimate(0.61, 0.001))


def fit(name, value, error, sizes, chi2=0.0, dof=0, corrected=False):
    parameters = {HEADLINE[name]: Estimate(value, error), "a": Estimate(1.0, 0.1)}
    if corrected:
        parameters["b"] = Estimate(-0.3, 0.2)
    return Fit(name, "form", parameters, chi2, dof, len(sizes), tuple(sizes))


def analysis(crossings, fits, sizes):
    scaling = FiniteSizeScaling(crossings=crossings, fits={f.name: f for f in fits})
    return SweepFiniteSize(True, scaling=scaling, curves={L: None for L in sizes})


TWO_SIZES = analysis([crossing(16, 32, 2.26853, 0.00057)],
                     [fit("inverse_nu", 0.988, 0.0067, (16, 32)), fit("gamma_over_nu_peak", 1.7679, 0.0026, (16, 32)),
                      fit("gamma_over_nu_at_T_ref", 1.7463, 0.0025, (16, 32)),
                      fit("beta_over_nu", 0.1227, 0.0006, (16, 32)),
                      fit("T_c_from_C_peaks", 2.2728, 0.0016, (16, 32)),
                      fit("T_c_from_chi_peaks", 2.2679, 0.0006, (16, 32))], (16, 32))
THREE_SIZES = analysis([crossing(16, 32, 2.2688, 0.0005), crossing(16, 64, 2.2690, 0.0004),
                        crossing(32, 64, 2.2691, 0.0004)],
                       [fit("inverse_nu", 0.995, 0.004, (16, 32, 64), chi2=0.5, dof=1),
                        fit("gamma_over_nu_peak", 1.752, 0.01, (16, 32, 64), corrected=True),
                        fit("gamma_over_nu_at_T_ref", 1.747, 0.003, (16, 32, 64), chi2=9.0, dof=1),
                        fit("beta_over_nu", 0.125, 0.001, (16, 32, 64), chi2=0.1, dof=1),
                        fit("T_c_from_binder_crossings", 2.26925, 0.0002, (16, 32, 64), chi2=0.4, dof=1)],
                       (16, 32, 64))
NO_CROSSING = analysis([Crossing("binder", 4, 6)], [fit("T_c_from_chi_peaks", 2.25, 0.01, (4, 6))], (4, 6))
NOTHING = analysis([Crossing("binder", 4, 6)], [], (4, 6))


@pytest.mark.parametrize("finite, value, how", [
    # two sizes: the crossing as measured, which a peak fit through two points does not beat
    (TWO_SIZES, 2.26853, "where U of L = 16 and 32 cross, not extrapolated to infinite L"),
    (THREE_SIZES, 2.26925, "extrapolated from the crossings of U"),
    (NO_CROSSING, 2.25, "extrapolated from the peaks of chi"),
    (NOTHING, None, None),
])
def test_the_best_T_c_and_how_it_was_found(finite, value, how):
    best = best_T_c(finite)
    if value is None:
        assert best is None
        assert table_lines(finite)[1].split()[:2] == ["T_c", "-"] and table_lines(finite)[1].endswith("not found")
        return
    assert best["value"] == value and best["how"] == how
    first = table_lines(finite)[1]
    assert first.startswith("T_c ") and first.endswith(how)


def test_two_sizes_show_the_crossing_with_its_error_and_exponents_without():
    lines = table_lines(TWO_SIZES)
    assert lines[1].split()[:4] == ["T_c", "2.26853(57)", "2.26919", f"{(2.26853 - T_C) / 0.00057:+.2f}"]
    for line in lines[2:6]:
        cells = line.split()
        assert "(" not in cells[1] and cells[3] == "-" and cells[4:6] == ["no", "dof"], line
    assert lines[2].split()[1] == "0.9880" and lines[3].split()[1] == "1.7679"
    # the value to the digits its error gives, the error itself not shown
    assert lines[6] == "other estimates of T_c: 2.26790 from the peaks of chi (no dof); 2.2728 from the peaks of C (no dof)"
    for name in ("inverse_nu", "T_c_from_binder_crossings", "gamma_over_nu", "beta_over_nu"):
        assert all(name not in line for line in lines)
    assert lines[7] == "exact: T_c = 2.2691853 of the square lattice, J = 1; the 2D Ising exponents"
    assert lines[8].startswith("note: two sizes only: T_c is where their U cross, not extrapolated")
    assert "L = 16 and 32" in lines[8] and len(lines) == 9  # L = 16 is not small


def test_three_sizes_name_untested_and_improbable_fits_in_words():
    lines = table_lines(THREE_SIZES)
    assert lines[1].split()[1:2] == ["2.26925(20)"] and lines[1].split()[4] == "0.40"
    peak = lines[3].split()
    assert peak[:2] == ["gamma/nu", "1.752"] and peak[4:6] == ["no", "dof"]
    assert lines[3].endswith("the peaks of chi, corrected by (1 + b L^-1)")
    notes = scaling_notes(THREE_SIZES)
    assert notes == [
        "gamma/nu from the peaks of chi: 3 parameters for 3 points, no degree of freedom left to test the form; "
        "its value is shown without an error",
        "gamma/nu from chi at T_ref: chi^2/dof = 9.00 is improbable (P = 0.0027) with L = 16 .. 64: the points "
        "do not follow the form within their errors, corrections to scaling are likely"]


def test_small_sizes_are_named():
    small = analysis([crossing(4, 8, 2.25, 0.01)], [fit("inverse_nu", 0.9, 0.02, (4, 8))], (4, 8))
    notes = scaling_notes(small)
    assert any(n.startswith("the smallest size fitted, L = 4, is below 16: corrections to scaling") for n in notes)
    assert math.isfinite(best_T_c(small)["error"])


def _anisotropic_square_T_c():
    # sinh(2 Jx / T) sinh(2 Jy / T) = 1, Jx = 1, Jy = 0.5, solved apart from the package
    lo, hi = 1.0, 3.0
    for _ in range(60):
        mid = (lo + hi) / 2
        lo, hi = (mid, hi) if math.sinh(2 / mid) * math.sinh(1 / mid) > 1 else (lo, mid)
    return lo


@pytest.mark.parametrize("lattice, J, T_c, exponents", [
    ("triangular", 1.0, 4 / math.log(3), "the 2D Ising exponents"),
    ("honeycomb", 1.0, 2 / math.log(2 + math.sqrt(3)), "the 2D Ising exponents"),
    ("square", (1.0, 0.5), _anisotropic_square_T_c(), "the 2D Ising exponents"),
    # the antiferromagnet orders at the ferromagnet's T_c; m is not its order parameter
    ("honeycomb", -1.0, 2 / math.log(2 + math.sqrt(3)), "no exponents (m is not the order parameter of these couplings)"),
    ("triangular", -1.0, None, "no exponents (m is not the order parameter of these couplings)"),
])
def test_the_exact_column_is_the_lattices_own(lattice, J, T_c, exponents):
    finite = SweepFiniteSize(True, scaling=THREE_SIZES.scaling, curves=THREE_SIZES.curves, lattice=lattice, J=J)
    lines = table_lines(finite)
    cells = lines[1].split()
    exact = next(line for line in lines if line.startswith("exact: "))
    if T_c is None:  # no transition at T > 0: nothing to compare with, no deviation either
        assert cells[2:4] == ["-", "-"]
        assert exact.startswith("exact: no T_c > 0 is known for the triangular lattice, J = -1;")
    else:
        assert cells[2:4] == [f"{T_c:.6g}", f"{(2.26925 - T_c) / 0.0002:+.2f}"]
        assert exact.startswith(f"exact: T_c = {T_c:.7f} of the {lattice} lattice, J = ")
    assert exact.endswith(exponents)
    beta = lines[5].split()  # beta/nu: 0.125 where it is compared, '-' where not
    assert beta[0] == "beta/nu" and beta[2] == ("0.125" if "2D Ising" in exponents else "-")
