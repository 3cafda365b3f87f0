"""Ctrl-C (a real SIGINT) during a run of Ising2D that would take hours:
KeyboardInterrupt reaches the caller, and the lattice stays usable."""

import json
import os
import signal
import subprocess
import sys
import time

import pytest

# The child prints "running" just before its endless run and, once the
# interrupt arrived, what it saw as one JSON line.
CHILD = r"""
import json, sys
import _quenlat
lat = _quenlat.Ising2D(32, 5)
lat.initialize_spins()
print("running", flush=True)
outcome = {}
try:
    %s
except KeyboardInterrupt:
    outcome["interrupted"] = True
spins = lat.get_configuration()
outcome["spins_valid"] = len(spins) == 32 * 32 and set(spins) <= {-1, 1}
lat.do_step_metropolis(2.0, 3, 0, 0)  # runs again, to the end
lat.do_step_wolff(2.0, 3, 0)
outcome["ran_again"] = True
print(json.dumps(outcome), flush=True)
"""

CALLS = {
    "metropolis-measuring": "lat.do_step_metropolis(2.269, 10**9, 0, 0)",
    "metropolis-equilibrating": "lat.do_step_metropolis(2.269, 10, 2**31 - 1, 0)",
    "wolff": "lat.do_step_wolff(2.269, 2**31 - 1, 0)",
}
DEADLINE = 60


@pytest.mark.parametrize("name", sorted(CALLS))
def test_sigint_interrupts_a_run(name):
    proc = subprocess.Popen([sys.executable, "-c", CHILD % CALLS[name]], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=dict(os.environ))
    try:
        assert proc.stdout.readline().strip() == "running"
        time.sleep(0.3)  # into the run; an earlier signal would be caught just as well
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=DEADLINE)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        pytest.fail("the run was not interrupted within %d s" % DEADLINE)
    assert proc.returncode == 0, err
    assert json.loads(out.strip().splitlines()[-1]) == {
        "interrupted": True, "spins_valid": True, "ran_again": True}
