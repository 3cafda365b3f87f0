"""What quenlat.sweep() and quenlat.load() say when they stop: keywords, not
the command line's options; on Ctrl-C what was kept and how to go on; on a
sweep still under way how to finish it."""

import signal
import subprocess
import sys
import textwrap
import time

import pytest

import quenlat
from conftest import SMALL
from pkg_support import needs_engine, subprocess_env

pytestmark = needs_engine

TIMEOUT = 60


@pytest.mark.parametrize("options, error, said", [
    ({"output": "a\0b"}, ValueError, "output must not contain a NUL byte"),
    ({"resume": "a\0b"}, ValueError, "resume must not contain a NUL byte"),
    ({"output": "WRITTEN"}, quenlat.SweepError, "give force=True to replace it, resume=WRITTEN"),
    ({"resume": "WRITTEN", "seed": 2}, ValueError, "drop seed (it may grow by steps, L, temps and replicas)"),
    ({"snapshots": True}, ValueError, "snapshots=True and checkpoint_every write files"),
])
def test_a_refusal_names_keywords(written, in_empty_dir, options, error, said):
    given = {k: str(written) if v == "WRITTEN" else v for k, v in options.items()}
    with pytest.raises(error) as caught:
        quenlat.sweep(**{**SMALL, **given} if "resume" not in given else given)
    message = str(caught.value)
    assert said.replace("WRITTEN", str(written)) in message and "--" not in message, message
    assert "\n" not in message


INTERRUPTED = textwrap.dedent("""
    import sys
    import quenlat
    output = sys.argv[1] or None
    print("planned", flush=True)
    try:
        quenlat.sweep(L=16, temps=[2.0, 2.5], steps=10**8, replicas=1, plots=False, output=output)
    except KeyboardInterrupt as exc:
        print(exc, file=sys.stderr)
        sys.exit(130)
""")


@pytest.mark.parametrize("kept", [True, False])
def test_ctrl_c_says_what_was_kept_and_how_to_go_on(tmp_path, kept):
    out = tmp_path / "out"
    proc = subprocess.Popen([sys.executable, "-c", INTERRUPTED, str(out) if kept else ""], cwd=tmp_path,
                            env=dict(subprocess_env(), OMP_NUM_THREADS="1"), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        assert proc.stdout.readline() == "planned\n"
        time.sleep(3.0)  # into the engine: planning two tasks takes milliseconds
        proc.send_signal(signal.SIGINT)
        _, err = proc.communicate(timeout=TIMEOUT)
    finally:
        if proc.poll() is None:
            proc.kill()
    assert proc.returncode == 130, err
    lines = err.splitlines()
    assert len(lines) == 1 and lines[0].startswith("quenlat.sweep() interrupted; "), err
    if not kept:
        assert "output=DIR" in lines[0], lines[0]
        return
    assert f"saved in {out / 'checkpoint.qck'}" in lines[0] and f"quenlat.sweep(resume='{out}')" in lines[0]
    # what it left is a sweep under way, and load() says how to finish it
    with pytest.raises(quenlat.StoreError) as caught:
        quenlat.load(out)
    assert "holds a sweep in progress" in str(caught.value)
    assert f"quenlat.sweep(resume='{out}')" in str(caught.value), caught.value
