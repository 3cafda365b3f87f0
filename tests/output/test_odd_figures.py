"""Every figure copes with the sweeps nobody plans: one temperature, one
size, a field, values that are NaN.  A figure that still cannot be drawn is
left out with the reason, and never makes the sweep fail."""

import io
import json
import math
import subprocess
import sys
import warnings

import pytest

from pkg_support import needs_engine, subprocess_env

PNG = b"\x89PNG\r\n\x1a\n"


def _spoiled(analysed):
    """Every point's values and every curve NaN, as a sweep of broken runs would give."""
    for p in analysed.points:
        for q in p.mean:
            p.mean[q] = p.error[q] = math.nan
    for c in analysed.finite_size.curves.values():
        for q in c.mean:
            c.mean[q][:] = math.nan
            c.error[q][:] = math.nan
    return analysed


@needs_engine
@pytest.mark.parametrize("sweep, spoil", [
    (dict(L=[8, 16], temps=[2.0]), False),               # one temperature: no crossing, no peak, no fit
    (dict(L=[8], temps=[2.0, 2.3, 2.6]), False),         # one size: no finite-size analysis
    (dict(L=[4, 8], temps=[2.2, 2.3, 2.4], field=0.1), False),  # a field: no exact curves
    (dict(L=[4, 8], temps=[2.0, 2.6]), True),            # NaN everywhere
])
def test_odd_sweeps_draw_every_figure(sweep, spoil):
    import quenlat
    from quenlat.analysis.sweep_analysis import analyse_sweep
    from quenlat.output.results import _figures, _fss_figure

    results = quenlat.sweep(steps=300, equil_sweeps=100, series=True, replicas=1, seed=5, **sweep)
    analysed = analyse_sweep(list(results._runs.values()), results._settings.measure_every)
    if spoil:
        analysed = _spoiled(analysed)
    figures = _figures(results._settings, analysed.points)
    if analysed.finite_size.available:
        figures.append(("fss.png", _fss_figure(analysed.finite_size, analysed.points)))
    assert [name for name, _ in figures] == ["observables.png", "correlation.png"] + \
        (["fss.png"] if len(sweep["L"]) > 1 else [])
    for name, draw in figures:
        fh = io.BytesIO()
        with warnings.catch_warnings():
            warnings.simplefilter("error", UserWarning)  # matplotlib's complaints about what it was given
            draw(fh)
        assert fh.getvalue().startswith(PNG) and len(fh.getvalue()) > 10_000, name


@pytest.mark.parametrize("error, left_out", [(ValueError("all values are <= 0"), True),
                                             (ZeroDivisionError(), True),
                                             (OSError(28, "No space left on device"), False)])
def test_a_figure_that_cannot_be_drawn_is_left_out_but_a_failed_write_is_not(error, left_out):
    from quenlat.output.figure import or_left_out

    def draw(fh):
        fh.write(b"half a figure")
        raise error

    notes = {}
    if left_out:
        assert or_left_out("fss.png", draw, notes)(io.BytesIO()) is False
        assert notes == {"fss.png": f"cannot be drawn ({type(error).__name__}"
                                    + (f": {error})" if str(error) else ")")}
    else:
        with pytest.raises(OSError):
            or_left_out("fss.png", draw, notes)(io.BytesIO())
        assert notes == {}


@needs_engine
def test_a_sweep_of_one_temperature_ends_complete(tmp_path):
    proc = subprocess.run([sys.executable, "-m", "quenlat", "sweep", "--temps", "2.0", "--steps", "1000",
                           "--equil-sweeps", "200", "--output", "out", "--progress", "none"],
                          cwd=tmp_path, env=subprocess_env(), capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert "error" not in proc.stderr and "left out" not in proc.stdout
    out = tmp_path / "out"
    manifest = json.loads((out / "manifest.json").read_text())
    assert manifest["complete"] and manifest["not_written"] == {}
    assert {"results.csv", "results.json", "fss.csv", "observables.png", "correlation.png",
            "fss.png"} <= set(manifest["files"])
    assert json.loads((out / "results.json").read_text())["figures_left_out"] == {}
    for name in ("observables.png", "correlation.png", "fss.png"):
        assert (out / name).read_bytes().startswith(PNG)


@needs_engine
def test_a_figure_that_fails_to_draw_leaves_the_sweep_complete(tmp_path, monkeypatch):
    import quenlat
    from quenlat.output import plots
    from quenlat.output.summary import format_summary

    def broken(points, target, title=""):
        raise ValueError("Data cannot be log-scaled because all values are <= 0.")

    monkeypatch.setattr(plots, "plot_correlation", broken)
    quenlat.sweep(L=[4], temps=[2.0, 2.5], steps=200, equil_sweeps=50, replicas=1, output=str(tmp_path / "out"))
    out = tmp_path / "out"
    manifest = json.loads((out / "manifest.json").read_text())
    assert manifest["complete"] and "correlation.png" not in manifest["files"]
    assert not (out / "correlation.png").exists() and (out / "observables.png").is_file()
    doc = json.loads((out / "results.json").read_text())
    why = "cannot be drawn (ValueError: Data cannot be log-scaled because all values are <= 0.)"
    assert doc["figures_left_out"] == {"correlation.png": why}
    results = quenlat.load(out)
    summary = format_summary(results._settings, [], doc, {"results.json": str(out / "results.json")})
    assert summary.splitlines()[-1] == f"  correlation.png  left out: {why}"
