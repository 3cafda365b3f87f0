"""The README's Python API section runs as written, and its job file is one
that `quenlat sweep --config` takes."""

import os
import re
import subprocess
import sys

import pytest

from pkg_support import REPO, subprocess_env
from quenlat.cli.job_file import with_job_file
from quenlat.cli.parser import build_parser
from quenlat.sweep.settings import settings_from_options


def _section_blocks(language):
    with open(os.path.join(REPO, "README.md")) as fh:
        text = fh.read()
    section = text[text.index("\n## Python API\n"):]
    section = section[:section.index("\n## ", 1)]
    blocks = re.findall(rf"```{language}\n(.*?)```", section, re.S)
    assert blocks, f"no {language} block in the README's Python API section"
    return blocks


def test_the_readmes_example_runs_top_to_bottom(tmp_path):
    code = "\n".join(_section_blocks("python"))
    env = subprocess_env()
    env["OMP_NUM_THREADS"] = "1"
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "quenlat.Results" in done.stdout


def test_the_readmes_job_file_is_taken(tmp_path):
    (job,) = _section_blocks("toml")
    path = tmp_path / "job.toml"
    path.write_text(job)
    parser = build_parser()
    words = ["sweep", "--config", str(path)]
    args, _ = with_job_file(parser, parser.parse_args(words), words)
    settings = settings_from_options(args)
    assert settings.sizes == [16, 32] and settings.algorithm == "wolff" and len(settings.temps) == 13
