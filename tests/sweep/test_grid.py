import pytest

pytest.importorskip("quenlat._engine", reason="the package reads its limits from the compiled engine")

from quenlat.sweep.errors import GridError
from quenlat.sweep.grid import check_label_collisions, parse_temperatures, t_label


@pytest.mark.parametrize(
    "text, expected",
    [
        ("2.0", [2.0]),
        ("2.0,2.2,2.3", [2.0, 2.2, 2.3]),
        (" 2.0 , 2.2 ", [2.0, 2.2]),
        ("1.5:3.0:16", [1.5 + 0.1 * i for i in range(16)]),
        ("1:2:3", [1.0, 1.5, 2.0]),
        ("3:1:3", [3.0, 2.0, 1.0]),
        ("2.5:2.5:1", [2.5]),
        ("1:2:2,2.5", [1.0, 2.0, 2.5]),
        ("1e0:2e0:2", [1.0, 2.0]),
    ],
)
def test_good_grids(text, expected):
    got = parse_temperatures(text)
    assert got == pytest.approx(expected, rel=1e-12, abs=1e-12)


def test_range_is_inclusive_with_exact_end_points():
    got = parse_temperatures("1.5:3.0:16")
    assert len(got) == 16
    assert got[0] == 1.5 and got[-1] == 3.0


@pytest.mark.parametrize(
    "text, fragment",
    [
        ("", "empty"),
        ("   ", "empty"),
        ("3:1:x", "not a whole number"),
        ("1:2", "start:stop:count"),
        ("1:2:3:4", "start:stop:count"),
        ("a,2", "not a number"),
        ("2.0,,2.1", "empty item"),
        ("2.0,", "empty item"),
        ("1:2:0", "at least 1"),
        ("1:2:-4", "at least 1"),
        ("1:2:1", "one point"),
        ("2:2:3", "start == stop"),
        ("0,1", "positive"),
        ("-1:1:3", "positive"),
        ("nan", "not finite"),
        ("inf", "not finite"),
        ("2.0,2.0", "more than once"),
        ("1:2:3,1.5", "more than once"),
        ("1:2:1000000", "larger than"),
        ("1.5:3.0:2.5", "not a whole number"),
    ],
)
def test_bad_grids(text, fragment):
    with pytest.raises(GridError) as info:
        parse_temperatures(text)
    assert fragment in str(info.value)
    assert "\n" not in str(info.value)


def test_labels_match_three_decimal_directory_names():
    assert t_label(1.0) == "1.000"
    assert t_label(2.5) == "2.500"
    assert t_label(10.5) == "10.500"
    assert t_label(2.2691853) == "2.269"


def test_label_collisions():
    check_label_collisions([2.0, 2.001, 2.002])
    with pytest.raises(GridError, match="2.000"):
        check_label_collisions([2.0, 2.0001])
