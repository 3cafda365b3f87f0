"""The command line's options: lists split on commas and spaces alike, and
every option of every subcommand explains itself and its default."""

import argparse

import pytest

import pkg_support  # noqa: F401  (puts the sources first on sys.path)
from quenlat.cli.errors import UsageError
from quenlat.cli.parser import build_parser

pytest.importorskip("quenlat._engine", reason="the sweep's options come from the compiled engine")


def _subcommands():
    parser = build_parser()
    sub = next(a for a in parser._actions if isinstance(a, argparse._SubParsersAction))
    return sub.choices


@pytest.mark.parametrize("words, sizes", [
    (["16,32"], [16, 32]),
    (["16", "32"], [16, 32]),
    (["16,", "32"], [16, 32]),
    (["16", ",32"], [16, 32]),
    (["16 , 32"], [16, 32]),
    (["8", "16,32"], [8, 16, 32]),
    (["12"], [12]),
])
def test_sizes_take_commas_and_spaces(words, sizes):
    assert build_parser().parse_args(["sweep", "--L"] + words).sizes == sizes


@pytest.mark.parametrize("words, grid", [
    (["2.0,2.2"], "2.0,2.2"),
    (["2.0", "2.2"], "2.0,2.2"),
    (["2.0,", "2.1:2.3:3"], "2.0,2.1:2.3:3"),
])
def test_temperatures_take_commas_and_spaces(words, grid):
    assert build_parser().parse_args(["sweep", "--temps"] + words).temps == grid


@pytest.mark.parametrize("option, words, says", [
    ("--L", ["16,,32"], "empty item"),
    ("--L", ["16,"], "empty item"),
    ("--L", ["16", "x"], "whole numbers"),
    ("--L", ["16.5"], "whole numbers"),
    ("--temps", ["2.0,,2.2"], "empty item"),
])
def test_bad_lists_are_refused_in_one_line(option, words, says):
    with pytest.raises(UsageError, match=f"argument {option}: .*{says}"):
        build_parser().parse_args(["sweep", option] + words)


@pytest.mark.parametrize("command", sorted(_subcommands()))
def test_every_option_has_help_with_its_default(command):
    actions = [a for a in _subcommands()[command]._actions if not isinstance(a, argparse._HelpAction)]
    assert actions
    for action in actions:
        assert action.help and action.help.strip(), f"{command} {action.dest}: no help"
        if action.option_strings:
            assert "(default: " in action.help, f"{command} {action.option_strings[0]}: no default"


def test_replicas_are_not_said_to_be_needed_for_errors():
    help_text = next(a.help for a in _subcommands()["sweep"]._actions if a.dest == "replicas")
    assert "for standard errors" not in help_text and "Gamma method" in help_text


def test_the_parser_and_quenlat_sweep_take_the_same_options():
    """quenlat.sweep() reads its keywords by quenlat.sweep.options without the
    parser: the two must name the same options, with the same settings and defaults."""
    from quenlat.sweep.options import OPTIONS

    actions = {a.option_strings[0].lstrip("-").replace("-", "_"): a
               for a in _subcommands()["sweep"]._actions
               if a.option_strings and a.dest not in ("help", "config", "resume")}
    assert list(actions) == list(OPTIONS)
    for name, action in actions.items():
        option = OPTIONS[name]
        assert (action.dest, action.default) == (option.dest, option.default), name
        switch = isinstance(action, argparse.BooleanOptionalAction)
        assert switch == (option.kind == "switch") and (action.nargs == 0 and not switch) == (option.kind == "flag")
