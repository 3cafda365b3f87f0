"""The Python API: quenlat.sweep(), quenlat.load(), quenlat.analyse() and
quenlat.reweight().

sweep() takes the options of ``quenlat sweep`` as keywords, read, checked,
planned and run into a directory by the same code as the command line's
(quenlat.sweep.by_name), so that the two cannot disagree; its messages name
the keywords.
"""

from __future__ import annotations

import os
from typing import Any, Mapping, Optional, Sequence, Union

from .analysis.point import PointAnalysis, analyse_runs
from .results import DEFAULT_BLOCKS, Results
from .sweep import by_name
from .sweep.errors import SettingsError

__all__ = ["sweep", "load", "analyse", "reweight"]

_WHERE = "quenlat.sweep()"

API_DEFAULTS = {"progress": "none"}
"""Where sweep() differs from the command line: no progress unless asked for."""


def keyword(name: str, value: Any = None) -> str:
    """An option as a keyword in sweep()'s messages: steps, force=True, resume=DIR."""
    return name if value is None else f"{name}={value}"


def _planned(options: Mapping[str, Any], resume=None) -> by_name.Planned:
    """The sweep of the keywords, planned; TypeError for a wrong keyword,
    ValueError naming keywords for a bad value."""
    values = dict(API_DEFAULTS)
    values.update(options)
    try:
        return by_name.plan(values, _WHERE, resume)
    except by_name.OptionNameError as exc:
        raise TypeError(str(exc)) from None
    except by_name.OptionValueError as exc:
        raise ValueError(f"keyword {keyword(exc.option)}: {exc.detail}") from None
    except SettingsError as exc:
        raise ValueError(exc.text(keyword)) from None


def sweep(**options: Any) -> Optional[Results]:
    """Run a sweep in this process; the Results on MPI rank 0, None on the others.

    The keywords are the options of ``quenlat sweep`` with '_' for '-'
    (``sizes`` or ``L``, ``temps`` as a list or the grid string
    "start:stop:count", ``steps``, ``equil_sweeps``, ``algorithm``, ``field``,
    ``seed``, ``replicas``, ...), with its defaults (``algorithm="auto"``: at
    each point the engine algorithm of least time to a given error, which
    the Results record in ``algorithm``); ``progress`` is 'none' unless given.  ``output=None`` (the default) writes no files; a directory
    gets the files of ``quenlat sweep --output DIR``.  Under mpirun every rank
    must call it with the same keywords.  Nothing is printed but the progress.

    ``resume=DIR`` goes on with the sweep in DIR, as ``quenlat sweep --resume
    DIR``: it finishes an interrupted one, or grows a finished one by
    ``steps``, ``L``, ``temps`` and ``replicas`` (with only those and how it
    runs: ``plots``, ``progress``, ``checkpoint_every``); the results are
    those of a sweep made at once with the final settings.

    Raises TypeError for an unknown keyword, ValueError with the command
    line's message (naming keywords) for a bad value, SweepError when the
    sweep cannot run or its files cannot be written, MPIUnavailable without a
    usable MPI, and KeyboardInterrupt on Ctrl-C, saying what was kept and
    how to go on.
    """
    resume = options.pop("resume", None)
    try:
        planned = _planned(options, resume)
    except KeyboardInterrupt:
        raise KeyboardInterrupt(f"{_WHERE} interrupted while planning the sweep; nothing was run") from None
    try:
        return by_name.run(planned, keyword)
    except KeyboardInterrupt:
        raise KeyboardInterrupt(_interrupted(planned.settings, planned.engine_options, planned.in_memory)) \
            from None


def _interrupted(settings, engine_options, in_memory: bool) -> str:
    """What an interrupted sweep() kept, and how to go on."""
    if in_memory:
        return (f"{_WHERE} interrupted; the sweep was kept in memory only and is lost: give "
                "output=DIR to be able to go on after an interrupt")
    path = engine_options.get("checkpoint_path")
    if path and os.path.exists(path):
        return (f"{_WHERE} interrupted; every task's state is saved in {path}: go on with "
                f"quenlat.sweep(resume={settings.output!r}) (or quenlat sweep --resume in a shell)")
    return (f"{_WHERE} interrupted; no checkpoint was saved, so it cannot go on: run it again "
            "(without no_states=True, an interrupted sweep keeps its tasks' states)")


def load(directory: Union[str, "os.PathLike[str]"], *, verify: bool = True) -> Results:
    """The Results of a finished sweep's output directory, from its timeseries.h5,
    as ``quenlat report`` reads it: verified against manifest.json unless
    verify is False, every value checked.  StoreError in one line otherwise."""
    return by_name.load(directory, verify)


def analyse(runs: Union[Any, Sequence[Any]], *,
            measure_every: Optional[int] = None) -> PointAnalysis:
    """Means, Gamma-method errors, autocorrelation times and flags of one run,
    or of the replicas of one (L, T) pooled, as a sweep computes them.

    runs: a quenlat.Run (or its results() dict), or a list of them.  Returns
    a PointAnalysis: mean[q] and error[q] for every primary and derived
    quantity, tau[p] (tau, error, n_eff, approximate) per primary quantity,
    n_eff and flags.  measure_every (a Run knows its own; default 1 for a
    dict) converts tau to the units of the equilibration series.
    """
    items = list(runs) if isinstance(runs, (list, tuple)) else [runs]
    results, every = [], []
    for item in items:
        if isinstance(item, Mapping):
            results.append(item)
            every.append(1)
        elif callable(getattr(item, "results", None)):
            results.append(item.results())
            every.append(int(item.measure_every))
        else:
            raise TypeError(f"analyse() takes runs or their results() dicts, not "
                            f"{type(item).__name__}")
    points = {(int(r["L"]), float(r["T"])) for r in results}
    if len(points) != 1:
        raise ValueError(f"analyse() pools the replicas of one (L, T), got "
                         f"{', '.join(f'L={L} T={T:g}' for L, T in sorted(points)) or 'no runs'}")
    (L, T), = points
    return analyse_runs(results, L, T, every if measure_every is None else measure_every)


def reweight(source: Union[Results, str, "os.PathLike[str]"], L: int,
             temps: Optional[Sequence[float]] = None, *, fields: Optional[Sequence[float]] = None,
             blocks: Optional[int] = None):
    """Continuous curves of every quantity at lattice size L, from all of its
    runs reweighted together (Ferrenberg-Swendsen multi-histogram reweighting
    of the exact energies, quenlat.reweighting): a Curves with ``temps``,
    ``mean[q]`` and ``error[q]`` (jackknife over blocks of every run) for q
    in quenlat.reweighting.CURVE_QUANTITIES (the quantities of results.csv,
    ``xi_L`` and ``dU_dbeta``), and ``valid``, False (and the values NaN)
    where the runs do not cover a temperature.

    source: a Results or a sweep's output directory, of a sweep made with
    ``series=True``; temps: default 201 points over the runs' temperatures.
    With ``fields``, curves in the field h at one temperature instead
    (``temps`` that temperature, one of the sweep's).
    Raises ValueError for a sweep without series, KeyError for another L."""
    results = source if isinstance(source, Results) else load(source)
    return results.reweight(L, temps, fields=fields, blocks=DEFAULT_BLOCKS if blocks is None else blocks)
