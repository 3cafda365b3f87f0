"""The replicas of a point tested against each other: the chi^2 survival
function, the chi^2 of the replicas' means, the flag it raises and its
false-alarm rate."""

import math
import re

import numpy as np
import pytest

import pkg_support  # noqa: F401  (puts the sources first on sys.path)
from quenlat.analysis.flags import (REPLICA_FALSE_ALARM, REPLICA_QUANTITIES, ReplicaRun, chi2_sf,
                                    inconsistent_replicas, replica_chi2, replica_flags, short_flags)
from quenlat.analysis.point import analyse_runs, replica_estimates
from test_gamma import ar1_many, fake_result

NONE = np.zeros(0)
PER_QUANTITY = REPLICA_FALSE_ALARM / len(REPLICA_QUANTITIES)


def _run(means, errors):
    """What the flags see of a replica with these own means and errors of REPLICA_QUANTITIES."""
    names = REPLICA_QUANTITIES
    return ReplicaRun(1, NONE, NONE, 1, dict(zip(names, means)), dict(zip(names, errors)))


# ---------------------------------------------------------------------------
# chi^2 survival function
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("x", [1e-12, 0.01, 0.5, 1.0, 3.841458820694124, 10.0, 50.0, 200.0, 1400.0])
def test_chi2_sf_of_one_and_two_degrees_of_freedom(x):
    # the chi^2 of one degree of freedom is a squared normal, of two an exponential
    assert chi2_sf(x, 1) == pytest.approx(math.erfc(math.sqrt(x / 2)), rel=1e-13)
    assert chi2_sf(x, 2) == pytest.approx(math.exp(-x / 2), rel=1e-13)


# Q(dof / 2, x / 2) to 17 digits, by arbitrary-precision quadrature
# (mpmath.gammainc at 50 digits); the first three are the tables' critical values
@pytest.mark.parametrize("dof, x, sf", [
    (3, 7.814727903251178, 0.050000000000000044),
    (4, 18.46682695290315, 0.0010000000000000097),
    (10, 23.209251158954356, 0.010000000000000013),
    (5, 0.5, 0.99212329323262959),
    (5, 40, 1.4933679000503952e-7),
    (6, 0.01, 0.99999997924463563),
    (7, 3, 0.88500223164315064),
    (9, 1e-6, 1.0),
    (20, 10, 0.96817194269379519),
    (63, 63, 0.47630238333813013),
    (63, 150, 4.6794516690075082e-9),
    (100, 1000, 2.306076738035398e-148),
    (1, 1200, 6.0995688148084337e-263),
    (2, 1400, 9.8596765437597709e-305),
    (1000, 1100, 0.014614408126295194),
])
def test_chi2_sf_against_independent_values(dof, x, sf):
    assert chi2_sf(x, dof) == pytest.approx(sf, rel=1e-12)


@pytest.mark.parametrize("x, dof, sf", [
    (0.0, 3, 1.0), (-1.0, 1, 1.0), (math.inf, 4, 0.0), (1e6, 2, 0.0), (1e6, 7, 0.0),
])
def test_chi2_sf_at_its_ends(x, dof, sf):
    assert chi2_sf(x, dof) == sf
    assert math.isnan(chi2_sf(math.nan, dof))


@pytest.mark.parametrize("dof", [0, -1, 1.5])
def test_chi2_sf_refuses_degrees_of_freedom_that_are_not_whole(dof):
    with pytest.raises(ValueError):
        chi2_sf(1.0, dof)


# ---------------------------------------------------------------------------
# chi^2 of the replicas' means
# ---------------------------------------------------------------------------

NAN = math.nan


@pytest.mark.parametrize("means, errors, chi2, dof, p", [
    # about the mean 1/2, each one error away
    ([0.0, 1.0], [0.5, 0.5], 2.0, 1, math.erfc(1.0)),
    # weighted mean (1 + 2 + 1) / (1 + 1 + 1/4) = 16/9: chi^2 = (49 + 4 + 400/4) / 81
    ([1.0, 2.0, 4.0], [1.0, 1.0, 2.0], 153 / 81, 2, math.exp(-153 / 162)),
    # a replica without an error or without a mean cannot be judged: left out
    ([0.0, 1.0, 50.0], [0.5, 0.5, NAN], 2.0, 1, math.erfc(1.0)),
    ([0.0, NAN, 1.0], [0.5, 0.1, 0.5], 2.0, 1, math.erfc(1.0)),
    # frozen replicas (every bin the same): alike, or not
    ([-2.0, -2.0, -2.0], [0.0, 0.0, 0.0], 0.0, 2, 1.0),
    ([-2.0, -1.75], [0.0, 0.0], math.inf, 1, 0.0),
    ([-2.0, -1.75, -2.0], [0.0, 0.0, 0.1], math.inf, 2, 0.0),
    # a frozen replica pins the mean; the others are judged by their own errors
    ([1.0, 1.3], [0.0, 0.1], 9.0, 1, math.erfc(math.sqrt(4.5))),
    ([1.0, 1.3, 1.0], [0.0, 0.1, 0.0], 9.0, 2, math.exp(-4.5)),
    ([1.0, 0.7, 1.3], [0.0, 0.1, 0.3], 10.0, 2, math.exp(-5.0)),
])
def test_replica_chi2(means, errors, chi2, dof, p):
    test = replica_chi2(means, errors)
    assert test.dof == dof
    assert test.chi2 == pytest.approx(chi2, rel=1e-12, abs=1e-300)
    assert test.p == pytest.approx(p, rel=1e-12)


@pytest.mark.parametrize("means, errors", [
    ([], []), ([1.0], [0.1]), ([1.0, 2.0], [0.1, NAN]), ([NAN, 2.0], [0.1, 0.1]),
])
def test_replica_chi2_needs_two_replicas_it_can_judge(means, errors):
    assert replica_chi2(means, errors) is None


# ---------------------------------------------------------------------------
# the flag, from the replicas' bins
# ---------------------------------------------------------------------------

L, T = 8, 2.5
N = L * L


def _replica(rng, energy=-100.0, abs_m=0.5, n=8192, bin_size=8):
    """A replica of independent measurements: E (lattice total) ~ N(energy, 5),
    m ~ N(abs_m, 0.1)."""
    return fake_result(rng.normal(energy, 5.0, n), rng.normal(abs_m, 0.1, n), bin_size, L=L, T=T)


def _frozen(energy, abs_m, n=8192, bin_size=8):
    return fake_result(np.full(n, float(energy)), np.full(n, float(abs_m)), bin_size, L=L, T=T)


def _replica_flags(flags):
    return [f for f in flags if f.startswith("replicas disagree")]


SENTENCE = re.compile(r"replicas disagree: their means of (?P<q>e|\|m\|) differ by "
                      r"chi\^2 = (?P<chi2>[0-9.]+|inf) for (?P<dof>\d+) degrees? of freedom "
                      r"\(p (=|<) [0-9.e-]+, alarm below 5e-4\)(: .*)?; "
                      r"one of them may be stuck in a metastable state")


def test_replicas_far_apart_in_e_are_flagged(tmp_path):
    rng = np.random.default_rng(7)
    # the error of each replica's mean E is about 5 / sqrt(8192) = 0.055: 0.6 apart is 8 of them
    runs = [_replica(rng), _replica(rng, energy=-100.6)]
    p = analyse_runs(runs, L, T)
    flags = _replica_flags(p.flags)
    assert len(flags) == 1, p.flags
    match = SENTENCE.fullmatch(flags[0])
    assert match and match["q"] == "e" and match["dof"] == "1", flags[0]
    # the chi^2 against the replicas' plain errors (independent bins): sigma^2 / n
    means = [np.mean(r["bin_energy"]) / N for r in runs]
    plain = (means[0] - means[1]) ** 2 / (2 * 25.0 / 8192 / N ** 2)
    assert float(match["chi2"]) == pytest.approx(plain, rel=0.25)
    assert "replicas" in short_flags(p.flags).split(";")
    assert inconsistent_replicas(p.flags)


@pytest.mark.parametrize("shift_e, shift_m, flagged", [
    (0.0, 0.0, []),
    (0.6, 0.0, ["e"]),
    (0.0, 0.01, ["|m|"]),        # errors of |m|: 0.1 / sqrt(8192) = 0.0011
    (0.6, 0.01, ["e", "|m|"]),
    (0.15, 0.003, []),           # about 2 errors: well inside the alarm
])
def test_the_flag_names_the_quantities_that_disagree(shift_e, shift_m, flagged):
    rng = np.random.default_rng(8)
    runs = [_replica(rng), _replica(rng), _replica(rng, -100.0 + shift_e, 0.5 + shift_m)]
    flags = _replica_flags(analyse_runs(runs, L, T).flags)
    assert [SENTENCE.fullmatch(f)["q"] for f in flags] == flagged, flags
    assert all(SENTENCE.fullmatch(f)["dof"] == "2" for f in flags)
    assert inconsistent_replicas(flags) == bool(flagged)


@pytest.mark.parametrize("runs, flagged", [
    # frozen alike: no spread, and no difference either
    ([_frozen(-128, 1.0), _frozen(-128, 1.0)], []),
    # frozen in different states: ordered, and two stripes (|m| 0, e = -2 + 4 / L)
    ([_frozen(-128, 1.0), _frozen(-96, 0.0)], ["e", "|m|"]),
    # frozen apart in e only
    ([_frozen(-128, 1.0), _frozen(-127, 1.0), _frozen(-128, 1.0)], ["e"]),
    # frozen, and fluctuating about the same state
    ([_frozen(-100.0, 0.5), _replica(np.random.default_rng(9))], []),
    # frozen, and fluctuating elsewhere
    ([_frozen(-100.0, 0.5), _replica(np.random.default_rng(9), -101.0, 0.45)], ["e", "|m|"]),
])
def test_frozen_replicas(runs, flagged):
    flags = _replica_flags(analyse_runs(runs, L, T).flags)
    assert [SENTENCE.fullmatch(f)["q"] for f in flags] == flagged, flags
    assert all(("chi^2 = inf" in f) == ("same" in f) for f in flags)


def test_frozen_replicas_in_different_states_give_an_infinite_chi2():
    flags = _replica_flags(analyse_runs([_frozen(-128, 1.0), _frozen(-96, 0.0)], L, T).flags)
    assert flags[0] == ("replicas disagree: their means of e differ by chi^2 = inf for 1 degree "
                        "of freedom (p = 0, alarm below 5e-4): replicas with the same e in every "
                        "bin sit at different values; one of them may be stuck in a metastable "
                        "state")


def test_one_replica_or_one_with_bins_is_not_compared():
    rng = np.random.default_rng(10)
    assert not _replica_flags(analyse_runs([_replica(rng)], L, T).flags)
    # a replica without complete bins has no mean to compare
    runs = [_replica(rng), _replica(rng, energy=-150.0, n=4)]
    assert runs[1]["bin_energy"].size == 0
    assert not _replica_flags(analyse_runs(runs, L, T).flags)


def test_a_replicas_own_error_is_the_pooled_error_of_it_alone():
    rng = np.random.default_rng(12)
    e, m = -100 + 5 * ar1_many(rng, 0.9, 8192, 1)[0], 0.5 + 0.1 * ar1_many(rng, 0.5, 8192, 1)[0]
    run = fake_result(e, m, 32, L=L, T=T)
    mean, error = replica_estimates(run, L, T)
    p = analyse_runs([run], L, T)
    assert mean["energy_per_site"] == pytest.approx(e.mean() / N, rel=1e-12)
    assert mean["abs_magnetization"] == pytest.approx(np.abs(m).mean(), rel=1e-12)
    assert error["energy_per_site"] == pytest.approx(p.error["energy_per_site"], rel=1e-9)
    assert error["abs_magnetization"] == pytest.approx(p.error["abs_magnetization"], rel=1e-9)


@pytest.mark.parametrize("chi2, flagged", [
    (12.0, False),   # p = 5.3e-4
    (12.3, True),    # p = 4.5e-4: below 1e-3 shared by the two quantities
])
def test_each_quantity_is_flagged_below_its_share_of_the_false_alarm_rate(chi2, flagged):
    # two replicas d apart with errors 1/sqrt(2): chi^2 = d^2 for one degree of freedom
    half = math.sqrt(0.5)
    for q in range(len(REPLICA_QUANTITIES)):
        means = [[0.0, 0.0], [0.0, 0.0]]
        means[1][q] = math.sqrt(chi2)
        flags = replica_flags([_run(means[0], [half, half]), _run(means[1], [half, half])])
        assert len(flags) == flagged, flags
    assert (math.erfc(math.sqrt(chi2 / 2)) < REPLICA_FALSE_ALARM / 2) == flagged


@pytest.mark.parametrize("flags, inconsistent", [
    ([], False),
    (["replica 0: too short: 10 measurements"], False),
    (["replicas disagree: their means of e differ by chi^2 = 412.3"], True),
    ("short;replicas", True),
    ("short;drift", False),
    ("", False),
    (["short", "replicas"], True),
])
def test_inconsistent_replicas_reads_sentences_and_codes(flags, inconsistent):
    assert inconsistent_replicas(flags) is inconsistent


# ---------------------------------------------------------------------------
# false alarms
# ---------------------------------------------------------------------------

def _binomial_range(n, p, tail=1e-7):
    """The counts lo..hi outside which Binomial(n, p) falls with probability below tail,
    on each side."""
    pmf = [math.exp(math.lgamma(n + 1) - math.lgamma(k + 1) - math.lgamma(n - k + 1)
                    + k * math.log(p) + (n - k) * math.log1p(-p)) for k in range(n + 1)]
    cdf = np.cumsum(pmf)
    lo = int(np.searchsorted(cdf, tail))                 # P(X < lo) <= tail
    hi = int(np.searchsorted(cdf, 1.0 - tail))           # P(X > hi) <= tail
    return lo, hi


def test_false_alarms_of_replicas_drawn_from_one_distribution_come_at_the_stated_rate():
    # 2 to 8 replicas each, of errors known and unequal, e and |m| independent
    rng = np.random.default_rng(2024)
    sets = 20000
    alarms, p_values = 0, []
    for i in range(sets):
        k = 2 + i % 7
        errors = rng.uniform(0.5, 2.0, size=(k, 2)) * [1e-3, 1e-4]
        means = rng.normal([-1.5, 0.7], errors)
        runs = [_run(m, s) for m, s in zip(means, errors)]
        alarms += bool(replica_flags(runs))
        p_values += [replica_chi2(means[:, q], errors[:, q]).p for q in range(2)]
    rate = 1.0 - (1.0 - PER_QUANTITY) ** 2      # independent quantities: Bonferroni's bound, nearly
    assert rate <= REPLICA_FALSE_ALARM
    lo, hi = _binomial_range(sets, rate)
    assert lo <= alarms <= hi, (alarms, lo, hi)
    # and the p-values are uniform
    p_values = np.array(p_values)
    for level in (0.01, 0.05, 0.5):
        lo, hi = _binomial_range(p_values.size, level)
        assert lo <= np.sum(p_values < level) <= hi, level


def test_false_alarms_with_each_replicas_own_gamma_errors():
    # correlated measurements (tau_int 4.5) in bins of 16: the errors come from the bins
    rng = np.random.default_rng(31)
    points, n = 500, 8192
    e = -100 + 5 * ar1_many(rng, 0.8, n, 2 * points)
    m = 0.5 + 0.1 * ar1_many(rng, 0.8, n, 2 * points)
    p_values, alarms = [], 0
    for i in range(points):
        own = [replica_estimates(fake_result(e[k], m[k], 16, L=L, T=T), L, T)
               for k in (2 * i, 2 * i + 1)]
        alarms += bool(replica_flags([_run([mu[q] for q in REPLICA_QUANTITIES],
                                           [se[q] for q in REPLICA_QUANTITIES]) for mu, se in own]))
        for q in REPLICA_QUANTITIES:
            p_values.append(replica_chi2([mu[q] for mu, _ in own], [se[q] for _, se in own]).p)
    p_values = np.array(p_values)
    for level in (0.01, 0.05, 0.5):
        lo, hi = _binomial_range(p_values.size, level)
        assert lo <= np.sum(p_values < level) <= hi, (level, np.sum(p_values < level))
    assert alarms <= _binomial_range(points, REPLICA_FALSE_ALARM)[1]
