"""Feeds mutated checkpoints to what `quenlat sweep --resume DIR` reads them
with (quenlat.sweep.checkpoint.resumed_settings: the engine's reader, then
the header's checks) and counts what happens to each: refused (one line of
CheckpointError or ValueError), same (the settings, states and interval of
the original), accepted with other contents, an error of another type or
of more than one line, hang or crash.

The checkpoints are real ones: a sweep cut short by Ctrl-C (some tasks not
started, some part-way) and one written when every task was done. Two kinds
of mutation: plain ones (fuzz_states.mutate on the whole file), which the
file's checksum must refuse; and crafted ones with the file's checksum made
right: the same byte mutations of its contents, edits of the JSON header
(wrong types, huge, negative, missing, deeply nested), and states mutated
with their own checksum made right, swapped, dropped, duplicated or blanked.
A crafted checkpoint accepted with other contents is counted apart when
every state in it still passes Run.from_bytes (a possible checkpoint of
another sweep, which the engine then checks against its tasks), and as
accepted-but-different otherwise.

    python bench/fuzz_checkpoints.py --mutations 10000 [--seed 1]
"""

import json
import os
import random
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fuzz_states  # noqa: E402
from fuzz_states import MemoryCeiling, mutation_draw, unclean, crc32c, mutate, peak_rss, report  # noqa: E402

OUTCOMES = ("refused", "same", "loadable", "different", "unclean", "hang", "crash")
HEADINGS = ("refused", "same", "accepted, states load", "accepted-but-different", "unclean errors", "hangs",
            "crashes")
KINDS = ((0, "plain"), (1, "checksum made right"))
MAGIC = b"QUENLAT-CHECKPOINT 2\n"
SWEEP = ["--L", "4", "6", "--temps", "2.0,2.5", "--equil-sweeps", "5", "--replicas", "2", "--no-plots"]
TELLING = (None, True, False, 0, -1, 1, 2 ** 31, 2 ** 63, -2 ** 63, 10 ** 400, 1e308, -1e-300, 0.5, "", "x",
           "4", [], [0], [2.0, -1.0], [4, 4], {}, {"a": 1}, "nan")


def make_samples(directory):
    """Valid checkpoints under directory/<name>/checkpoint.qck: a sweep cut by Ctrl-C, and a finished one."""
    env = dict(os.environ, OMP_NUM_THREADS="1")  # tasks one at a time: some not started when cut
    cut = os.path.join(directory, "cut")
    for wait in (1.0, 2.0, 4.0):
        proc = subprocess.Popen([sys.executable, "-m", "quenlat", "sweep"] + SWEEP
                                + ["--steps", "100000000", "--checkpoint-every", "60", "--output", cut],
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(wait)
        proc.send_signal(signal.SIGINT)
        proc.wait(120)
        if os.path.exists(os.path.join(cut, "checkpoint.qck")):
            break
    else:
        raise RuntimeError("no sweep was caught running to leave a checkpoint")
    done = os.path.join(directory, "done")
    script = ("import sys\nfrom mpi4py import MPI\nfrom quenlat import _engine\n"
              "from quenlat.sweep.checkpoint import header\nfrom quenlat.sweep.plan import Settings, plan_tasks\n"
              "s = Settings(sizes=[4, 6], temps=[2.0, 2.5], steps=40, equil_sweeps=5, algorithm='wolff',"
              " seed=3, replicas=1, snapshots=False, snapshot_interval=1, output=sys.argv[1])\n"
              "_engine.run_sweep([t.engine_args(s) for t in plan_tasks(s)], 'none',"
              " checkpoint_path=sys.argv[1] + '/checkpoint.qck', checkpoint_header=header(s.to_dict(), 1.0),"
              " checkpoint_seconds=0.001)\n")
    os.makedirs(done)
    subprocess.run([sys.executable, "-c", script, done], env=env, check=True, timeout=120)
    return [os.path.join(directory, name, "checkpoint.qck") for name in ("cut", "done")]


def parse(data: bytes):
    """(header, states) of a valid checkpoint's bytes; None for a task not started."""
    at = len(MAGIC)

    def take():
        nonlocal at
        n = struct.unpack_from("<Q", data, at)[0]
        at += 8 + n
        return data[at - n:at]

    head = take()
    count = struct.unpack_from("<Q", data, at)[0]
    at += 8
    return head, [take() or None for _ in range(count)]


def build(head: bytes, states) -> bytes:
    """A checkpoint's bytes, its checksum right."""
    body = struct.pack("<Q", len(head)) + head + struct.pack("<Q", len(states))
    body += b"".join(struct.pack("<Q", len(s or b"")) + (s or b"") for s in states)
    return MAGIC + body + struct.pack("<I", crc32c(body))


def _edit_json(doc, rng):
    """The header's JSON with one value changed, removed or added."""
    settings = doc.get("settings")
    kind = rng.randrange(6)
    if kind < 3 and isinstance(settings, dict) and settings:
        key = rng.choice(sorted(settings))
        if kind == 0:
            del settings[key]
        else:
            settings[key] = rng.choice(TELLING)
    elif kind == 3:
        doc[rng.choice(("format", "checkpoint_every_minutes", "settings"))] = rng.choice(TELLING)
    elif kind == 4:
        doc.pop(rng.choice(("format", "checkpoint_every_minutes", "settings")), None)
    else:
        (settings if isinstance(settings, dict) else doc)["unknown_" + str(rng.randrange(9))] = 1
    return doc


def _header(head: bytes, rng) -> bytes:
    kind = rng.randrange(8)
    if kind == 0:  # nested past any parser's stack
        depth = rng.choice((100, 1000, 100000))
        return b"[" * depth + b"]" * depth
    if kind == 1:
        return rng.choice((b"", b"null", b"[]", b"\xff\xfe", b"{\"format\": 2}", b"1e999", head[:len(head) // 2]))
    text = head.decode().replace("1.0", rng.choice(("NaN", "Infinity", "-1.0", "1e999", "0.0")), 1) \
        if kind == 2 else head.decode()
    doc = json.loads(text) if kind != 2 else None
    return text.encode() if doc is None else json.dumps(_edit_json(doc, rng)).encode()


def crafted(data: bytes, rng: random.Random, others) -> bytes:
    """A checkpoint made up on purpose: its contents mutated, its checksum right."""
    if rng.random() < 0.4:
        return MAGIC + mutate(data[len(MAGIC):], rng, True)
    head, states = parse(data)
    started = [i for i, s in enumerate(states) if s is not None]
    kind = rng.randrange(7)
    if kind == 0:
        head = _header(head, rng)
    elif kind == 1 and started:  # a state made up with its own checksum right
        i = rng.choice(started)
        states[i] = mutate(states[i], rng, True)
    elif kind == 2:  # two tasks' states swapped
        i, j = rng.randrange(len(states)), rng.randrange(len(states))
        states[i], states[j] = states[j], states[i]
    elif kind == 3:  # a state dropped or one more
        if rng.random() < 0.5:
            del states[rng.randrange(len(states))]
        else:
            states.insert(rng.randrange(len(states) + 1), rng.choice(states))
    elif kind == 4:  # a task set back to not started, or started with another sweep's state
        i = rng.randrange(len(states))
        states[i] = None if rng.random() < 0.5 else rng.choice([s for s in others if s])
    elif kind == 5:  # states of the other checkpoint under this header
        states = [rng.choice(others) for _ in states]
    else:  # a state's bytes, not its own checksum: only the file's
        i = rng.randrange(len(states))
        states[i] = mutate(states[i] or b"\0" * 8, rng, False)
    return build(head, states)


def mutation(samples, seed, index):
    """The index-th mutation of a fuzz of this seed: (crafted, sample index, mutated bytes)."""
    rng, kind = mutation_draw(seed, index)
    k = rng.randrange(len(samples))
    data = samples[k]
    if not kind:
        return kind, k, mutate(data, rng, False)
    others = parse(samples[(k + 1) % len(samples)])[1]
    return kind, k, crafted(data, rng, others)


def contents(found):
    settings, states, minutes, sessions = found
    # a session cut short ran until the file was last written: its wall time is the file's, not its bytes'
    return settings.to_dict(), list(states), minutes, [{k: v for k, v in x.items() if k != "wall_time_s"}
                                                       for x in sessions]


def classify(engine, read, directory, original, mutated: bytes) -> str:
    from quenlat.sweep.errors import CheckpointError

    with open(os.path.join(directory, "checkpoint.qck"), "wb") as f:
        f.write(mutated)
    try:
        found = contents(read(directory))
    except (CheckpointError, ValueError) as exc:
        return "refused" if "\n" not in str(exc) else unclean(exc)
    except Exception as exc:  # noqa: BLE001 - any other escape is what is counted
        return unclean(exc)
    if found == original:
        return "same"
    try:
        for state in found[1]:
            if state is not None:
                engine.Run.from_bytes(state)
    except ValueError:
        return "different"
    return "loadable"


def child(seed, start, stop, directory):
    from quenlat import _engine as engine
    from quenlat.sweep.checkpoint import resumed_settings

    paths = sorted(os.path.join(directory, d, "checkpoint.qck") for d in os.listdir(directory)
                   if os.path.exists(os.path.join(directory, d, "checkpoint.qck")))
    samples = [open(p, "rb").read() for p in paths]
    scratch = tempfile.mkdtemp(dir=directory, prefix="scratch-")
    originals = []
    for data in samples:  # the honest readings, in the same place as the mutated ones
        with open(os.path.join(scratch, "checkpoint.qck"), "wb") as f:
            f.write(data)
        originals.append(contents(resumed_settings(scratch)))
    ceiling = MemoryCeiling()
    for i in range(start, stop):
        kind, k, mutated = mutation(samples, seed, i)
        before = peak_rss()
        outcome = classify(engine, resumed_settings, scratch, originals[k], mutated)
        report(i, kind, outcome, ceiling.oversized(before))


def fuzz(mutations, seed=1, deadline=fuzz_states.DEADLINE):
    """fuzz_states.fuzz's counts and faults, over checkpoints made for the purpose."""
    with tempfile.TemporaryDirectory(prefix="fuzz-checkpoints-") as directory:
        make_samples(directory)
        return fuzz_states.fuzz(mutations, seed, deadline, script=__file__, args=(directory,),
                                outcomes=OUTCOMES)


def table(counts) -> str:
    return fuzz_states.table(counts, OUTCOMES, HEADINGS, KINDS)


if __name__ == "__main__":
    fuzz_states.command_line(__doc__, child, fuzz, table)
