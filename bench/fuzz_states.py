"""Feeds mutated run states to quenlat._engine.Run.from_bytes and counts what
happens to each: refused (ValueError, or MemoryError for a state whose run
cannot fit, e.g. a series of 2^40 measurements), same state (the mutation changed
nothing the run keeps: the bytes round-trip to the original), accepted but
different, hang or crash.

Two kinds of mutation, each of valid states of every algorithm at several
points of their runs (fresh, prepared, inside the equilibration, between
measurements, done): plain ones (truncations, bit flips, length-field and
counter edits, swaps, insertions), which the checksum must refuse; and the
same with the checksum recomputed, as a state made up on purpose would
have, which the checks of the contents must refuse or, where what changed is
a possible state (another seed, another stream position), run to impossible
results never. A crafted state that is accepted is run to its end and its
results checked: |m| <= 1, m^2 and m^4 in [0, 1], C >= 0, nothing NaN.

Each batch runs in a child process with a deadline per mutation, so that a
crash or a hang is counted, not fatal. The child reads the honest states
first, so that its peak memory is set; a mutation that takes the peak past
twice that is counted as an oversized allocation (and the child restarted,
so that the next one is measured from the honest peak again).
bench/README.md tells how to run the fuzzers against a sanitized build.

    python bench/fuzz_states.py --mutations 20000 [--seed 1]
"""

import argparse
import math
import os
import random
import resource
import select
import signal
import struct
import subprocess
import sys
import time

OUTCOMES = ("refused", "same", "different", "impossible", "hang", "crash")
RESTART = 75  # a child's exit status: go on from the mutation after its last line
DEADLINE = 10.0  # seconds one mutation may take, its run included
RUN_SECONDS = 1.0  # how long an accepted state is run before its results are judged

# Small runs, long enough for the bins to merge and for every counter to move.
BASE = dict(L=6, T=2.4, seed=11, measurements=40, equilibration=9, measure_every=2, correlation_every=3, bins=4)
POINTS = (0, 3, 9, 14, 10 ** 9)  # units advanced: fresh (wolff: prepared by advance(0)), equilibration, ..., done
INTERESTING = (0, 1, 2, 3, 4, 7, 8, 63, 64, 255, 2 ** 26, 2 ** 31 - 1, 2 ** 31, 2 ** 32 - 1, 2 ** 62, 2 ** 63 - 1,
               2 ** 63, 2 ** 64 - 1)


def _crc_table():
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0x82F63B78 if c & 1 else c >> 1
        table.append(c)
    return table


_TABLE = _crc_table()


def crc32c(data: bytes) -> int:
    crc = 0xFFFFFFFF
    for b in data:
        crc = _TABLE[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc ^ 0xFFFFFFFF


def with_checksum(body: bytes) -> bytes:
    """A state's bytes without their checksum, with a correct one."""
    return body + struct.pack("<I", crc32c(body))


# The settings as the state lists them, with their byte layout.
SETTING_LAYOUT = (("algorithm", "s"), ("L", "<i"), ("T", "<d"), ("seed", "<I"), ("measurements", "<q"), ("h", "<d"),
                  ("lattice", "s"), ("J", "v"), ("start", "s"), ("equilibration", "<q"), ("measure_every", "<q"), ("correlation_every", "<q"),
                  ("bins", "<i"), ("clusters_per_step", "<q"), ("warmup_clusters", "<i"), ("snapshot_dir", "s"),
                  ("snapshot_interval", "<q"), ("series", "<B"), ("series_limit", "<q"))
COUNTERS = (("prepared", "<B"), ("units_done", "<q"), ("measured", "<q"), ("correlated", "<q"), ("staggered", "<B"))


SETTINGS_BEFORE_LATTICES = tuple(f for f in SETTING_LAYOUT if f[0] not in ("lattice", "J"))
"""The settings of a format 7 state."""


def field_offsets(data: bytes, settings=SETTING_LAYOUT):
    """{name: (offset, struct format)} of the settings and the run's counters
    of a state; "algorithm_state" is where the algorithm's own state begins."""
    at = 8 + struct.unpack_from("<Q", data, 0)[0] + 4  # the magic string, the format
    out = {}
    for name, fmt in settings + COUNTERS:
        out[name] = (at, fmt)
        at += _field_size(data, at, fmt)
    out["algorithm_state"] = (at, None)
    return out


def _field_size(data: bytes, at: int, fmt: str) -> int:
    count = struct.unpack_from("<Q", data, at)[0] if fmt in "sv" else 0
    return 8 + count if fmt == "s" else 8 + 8 * count if fmt == "v" else struct.calcsize(fmt)


RUNNING_SUMS = 7
"""The running sums of a state before the staggered magnetization's three."""
STAGGERED_SUMS = 3
RECORD_HEAD = 9
"""A bin record's entries before the staggered ones, which are STAGGERED_ENTRIES."""
STAGGERED_ENTRIES = 4


def _without_staggered(data: bytes, at: int, L: int, measured: bool = False) -> bytes:
    """The state's bytes from its running sums on (at: where the algorithm's
    state begins), without the staggered magnetization's sums and bin
    entries, which a run that does not measure it (measured) holds as zeros."""
    spectrum, width = L * (L // 2 + 1), RECORD_HEAD + STAGGERED_ENTRIES + L // 2 + 1
    u64 = lambda o: struct.unpack_from("<Q", data, o)[0]  # noqa: E731
    # the running sums, then the power spectrum, the open bin and its power spectrum
    sums = next(o for o in range(at, len(data) - 8 * (RUNNING_SUMS + STAGGERED_SUMS) - 8)
                if u64(o + 8 * (RUNNING_SUMS + STAGGERED_SUMS)) == spectrum
                and u64(o + 8 * (RUNNING_SUMS + STAGGERED_SUMS + 1 + spectrum)) == width)
    out = bytearray(data[:sums + 8 * RUNNING_SUMS])
    staggered = data[sums + 8 * RUNNING_SUMS:sums + 8 * (RUNNING_SUMS + STAGGERED_SUMS)]
    pos = sums + 8 * (RUNNING_SUMS + STAGGERED_SUMS)
    out += data[pos:pos + 8 + 8 * spectrum]
    pos += 8 + 8 * spectrum

    def records(pos):
        n = u64(pos) // width
        values = struct.unpack_from(f"<{n * width}d", data, pos + 8)
        rows = [values[b * width:(b + 1) * width] for b in range(n)]
        dropped = [x for r in rows for x in r[RECORD_HEAD:RECORD_HEAD + STAGGERED_ENTRIES]]
        kept = [x for r in rows for x in r[:RECORD_HEAD] + r[RECORD_HEAD + STAGGERED_ENTRIES:]]
        return struct.pack(f"<Q{len(kept)}d", len(kept), *kept), dropped, pos + 8 + 8 * n * width

    open_bin, dropped, pos = records(pos)
    out += open_bin
    out += data[pos:pos + 8 + 8 * spectrum + 8 + 4]  # its power spectrum, the bin size and count
    pos += 8 + 8 * spectrum + 12
    bins, more, pos = records(pos)
    out += bins + data[pos:]
    assert measured or not (any(staggered) or any(dropped + more)), "the run measured a staggered magnetization"
    return bytes(out)


def _format_of(data: bytes) -> int:
    return struct.unpack_from("<I", data, 8 + struct.unpack_from("<Q", data, 0)[0])[0]


def before_staggered(data: bytes) -> bytes:
    """A state of a square-lattice run as the format before the staggered
    magnetization was saved (8) wrote it: without whether the run measures
    it, its sums and its bin entries."""
    offsets = field_offsets(data)
    magic = 8 + struct.unpack_from("<Q", data, 0)[0]
    assert _format_of(data) == 9
    flag = offsets["staggered"][0]
    L = struct.unpack_from("<i", data, offsets["L"][0])[0]
    rest = _without_staggered(data[:-4], offsets["algorithm_state"][0], L, measured=data[flag] == 1)
    body = bytearray(data[:flag] + rest[flag + 1:])
    struct.pack_into("<I", body, magic, 8)
    return with_checksum(bytes(body))


def before_lattices(data: bytes) -> bytes:
    """A square-lattice state of J = 1 as the format before the lattice and
    its couplings were saved (7) wrote it: the format before the staggered
    magnetization (before_staggered) without those two settings."""
    offsets = field_offsets(data)
    magic = 8 + struct.unpack_from("<Q", data, 0)[0]
    assert data[offsets["staggered"][0]] == 0, "the run measured a staggered magnetization"
    data = before_staggered(data)
    start, end = offsets["lattice"][0], offsets["start"][0]
    body = bytearray(data[:start] + data[end:-4])
    struct.pack_into("<I", body, magic, 7)
    return with_checksum(bytes(body))


def edited(data: bytes, name: str, value, fmt=None) -> bytes:
    """The state with one field set to value and its checksum made right."""
    at, known = field_offsets(data)[name]
    body = bytearray(data[:-4])
    struct.pack_into(fmt or known, body, at, value)
    return with_checksum(bytes(body))


def valid_states(engine):
    """(name, bytes) of runs of every algorithm at several points."""
    out = []
    for algorithm in engine.ALGORITHMS:
        variants = [dict(BASE)]
        variants.append(dict(BASE, h=0.3, start="up"))
        variants.append(dict(BASE, series=True))
        variants.append(dict(BASE, series=True, series_limit=4))
        if "clusters_per_step" in engine.ALGORITHMS[algorithm]["parameters"]:
            variants.append(dict(BASE, clusters_per_step=3, warmup_clusters=5))
        for v, settings in enumerate(variants):
            run = engine.Run(algorithm, **settings)
            for units in POINTS:
                run.advance(min(units, run.units_total - run.units_done))
                out.append(("%s/%d/%d" % (algorithm, v, run.units_done), run.to_bytes()))
    return out


def mutate(data: bytes, rng: random.Random, crafted: bool) -> bytes:
    """One random mutation; with crafted, of the content, its checksum made right."""
    body = bytearray(data[:-4] if crafted else data)
    kind = rng.randrange(7)
    n = len(body)
    if kind == 0:  # truncation
        del body[rng.randrange(n):]
    elif kind == 1:  # one to three bit flips
        for _ in range(rng.randint(1, 3)):
            body[rng.randrange(n)] ^= 1 << rng.randrange(8)
    elif kind == 2:  # a length field or counter: eight bytes set to a telling value
        at = rng.randrange(max(1, n - 8))
        value = rng.choice(INTERESTING + (n, n - 1, n + 1, rng.randrange(2 ** 64)))
        body[at:at + 8] = struct.pack("<Q", value % 2 ** 64)
    elif kind == 3:  # a four-byte field (bins, L, a format) set to a telling value
        at = rng.randrange(max(1, n - 4))
        body[at:at + 4] = struct.pack("<I", rng.choice(INTERESTING) % 2 ** 32)
    elif kind == 4:  # two chunks swapped
        size = rng.randint(1, 16)
        a, b = rng.randrange(max(1, n - size)), rng.randrange(max(1, n - size))
        chunk_a, chunk_b = body[a:a + size], body[b:b + size]
        body[a:a + size], body[b:b + size] = chunk_b, chunk_a
    elif kind == 5:  # bytes inserted or removed
        at = rng.randrange(n)
        if rng.random() < 0.5:
            body[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 9)))
        else:
            del body[at:at + rng.randint(1, 9)]
    else:  # a double (a sum, the energy) set to a telling value
        at = rng.randrange(max(1, n - 8))
        body[at:at + 8] = struct.pack("<d", rng.choice((math.nan, math.inf, -1.0, 1e300, -1e-300, 2.9, 1e6)))
    return with_checksum(bytes(body)) if crafted else bytes(body)


def impossible(results) -> bool:
    """Results no run can give (a run with measurements)."""
    if results["measurements"] == 0:
        return False
    m, m2, m4 = results["mean_mag"], results["mean_mag2"], results["mean_mag4"]
    if any(math.isnan(v) for v in (m, m2, m4, results["mean_ene"], results["specific_heat"],
                                    results["susceptibility"])):
        return True
    if "series_spin_sum" in results:  # the series of every measurement, and the means it gives
        N = results["L"] ** 2
        spins, bonds = results["series_spin_sum"], results["series_bond_energy"]
        stride = results["series_stride"]
        if len(spins) != -(-results["measurements"] // stride) or len(bonds) != len(spins) or \
                any(abs(x) > N for x in spins) or any(abs(x) > 2 * N for x in bonds) or \
                not all(0 <= x <= N for x in results["series_structure_factor"]):
            return True
    # C and chi divide by T^2 and T: a possible run at a T near 0 makes them +inf.
    return not (0 <= m <= 1 and 0 <= m2 <= 1 and 0 <= m4 <= 1 and abs(results["mean_m"]) <= 1
                and math.isfinite(results["mean_ene"])
                and results["specific_heat"] >= -1e-9 * (1 + abs(results["mean_ene2"]))
                and results["susceptibility"] >= -1e-9)


class _OutOfTime(Exception):
    pass


def _out_of_time(signum, frame):
    raise _OutOfTime()


def classify(engine, original: bytes, mutated: bytes) -> str:
    try:
        run = engine.Run.from_bytes(mutated)
    except (ValueError, MemoryError):
        return "refused"
    if run.to_bytes() == original:
        return "same"
    # A made-up state may be a possible run of a billion units: run it for
    # a while (advance() stops between slices on a signal), then judge it.
    signal.signal(signal.SIGALRM, _out_of_time)
    signal.setitimer(signal.ITIMER_REAL, RUN_SECONDS)
    try:
        run.advance()
    except _OutOfTime:
        pass
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
    return "impossible" if impossible(run.results()) else "different"


def mutation_draw(seed, index):
    """The random stream of the index-th mutation of a fuzz of this seed, and
    the mutation's kind, drawn first by every fuzzer, so that the parent can
    tell the kind of a mutation its child died on (mutation_kind)."""
    rng = random.Random(seed * 1000003 + index)
    return rng, rng.random() < 0.5


def mutation(states, seed, index):
    """The index-th mutation of a fuzz of this seed: (crafted, original, mutated)."""
    rng, crafted = mutation_draw(seed, index)
    name, original = states[rng.randrange(len(states))]
    return crafted, original, mutate(original, rng, crafted)


def peak_rss() -> int:
    """This process's peak resident size so far (KiB on Linux)."""
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


class MemoryCeiling:
    """Whether a step took this process's peak memory past twice the peak of
    the honest readings done before it was made."""

    def __init__(self):
        self.honest = peak_rss()

    def oversized(self, before: int) -> bool:
        after = peak_rss()
        return after > before and after > 2 * self.honest


def report(index, kind, outcome, oversized, flags=()):
    """One child's line; after an oversized allocation the child ends, so
    that the next mutation is measured from the honest peak again."""
    print(index, int(kind), outcome, *flags, *(("oversized",) if oversized else ()), flush=True)
    if oversized:
        os._exit(RESTART)


def child(seed, start, stop):
    """Runs mutations [start, stop), one line "index crafted outcome [oversized]" each."""
    from quenlat import _engine as engine

    states = valid_states(engine)
    for _, data in states:
        engine.Run.from_bytes(data).to_bytes()
    ceiling = MemoryCeiling()
    for i in range(start, stop):
        crafted, original, mutated = mutation(states, seed, i)
        before = peak_rss()
        outcome = classify(engine, original, mutated)
        report(i, crafted, outcome, ceiling.oversized(before))


def fuzz(mutations, seed=1, deadline=DEADLINE, script=None, args=(), outcomes=OUTCOMES):
    """Counts {(kind, outcome or flag): n} over the mutations, and the indices
    that hung, crashed or took too much memory. script: the fuzzer whose --child runs the batches
    (this one by default), given args after its seed and range."""
    counts = {(c, o): 0 for c in (0, 1) for o in tuple(outcomes) + ("oversized",)}
    faults = []
    start = 0
    while start < mutations:
        proc = subprocess.Popen([sys.executable, os.path.abspath(script or __file__), "--child", str(seed),
                                 str(start), str(mutations)] + [str(a) for a in args], stdout=subprocess.PIPE)
        buffered, last, when, killed = "", start - 1, time.monotonic(), False
        while True:
            ready, _, _ = select.select([proc.stdout], [], [], 0.05)
            chunk = os.read(proc.stdout.fileno(), 1 << 16).decode() if ready else ""
            buffered += chunk
            *lines, buffered = buffered.split("\n")
            for line in lines:
                i, crafted, *seen = line.split()
                for word in seen:  # the outcome, then any flags
                    counts[(int(crafted), word)] = counts.get((int(crafted), word), 0) + 1
                if "oversized" in seen:
                    faults.append((int(i), "oversized", None))
                last, when = int(i), time.monotonic()
            if ready and not chunk:  # end of file: the child has ended
                proc.wait()
                break
            if time.monotonic() - when > deadline:
                proc.kill()
                proc.wait()
                killed = True
                break
        if last + 1 >= mutations:
            break
        if proc.returncode == RESTART:
            start = last + 1
            continue
        # The mutation after the last reported one hung or crashed the child.
        bad = last + 1
        outcome = "hang" if killed else "crash"
        crafted = int(mutation_kind(seed, bad))
        counts[(crafted, outcome)] += 1
        faults.append((bad, outcome, proc.returncode))
        start = bad + 1
    return counts, faults


def mutation_kind(seed, index):
    """The kind of the index-th mutation, as every fuzzer's mutation() draws it."""
    return mutation_draw(seed, index)[1]


def unclean(exc) -> str:
    """The outcome of an exception that is no clean one-line refusal, said on stderr."""
    sys.stderr.write("unclean: %s: %s\n" % (type(exc).__name__, str(exc)[:200]))
    return "unclean"


HEADINGS = ("refused", "same-state", "accepted-but-different", "impossible results", "hangs", "crashes")


def table(counts, outcomes=OUTCOMES, headings=HEADINGS, kinds=((0, "plain"), (1, "checksum made right")),
          flags=(("oversized", "oversized allocations"),)) -> str:
    """The counts of fuzz() by kind of mutation: one column per outcome, then one per flag."""
    rows = [("mutations",) + tuple(headings) + tuple(h for _, h in flags)]
    for crafted, label in kinds:
        c = [counts.get((crafted, o), 0) for o in outcomes]
        f = [counts.get((crafted, name), 0) for name, _ in flags]
        rows.append((label + ": " + str(sum(c)),) + tuple(str(x) for x in c + f))
    widths = [max(len(r[k]) for r in rows) for k in range(len(rows[0]))]
    return "\n".join("  ".join(cell.rjust(w) for cell, w in zip(r, widths)) for r in rows)


def command_line(doc, child, fuzz, table):
    """A fuzzer's command: --child SEED START STOP [ARG] runs a batch (what
    fuzz() starts), otherwise --mutations, --seed and --deadline run a fuzz
    and print its table and faults."""
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), *sys.argv[5:])
        return
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mutations", type=int, default=5000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--deadline", type=float, default=DEADLINE, help="seconds per mutation (more when sanitized)")
    args = parser.parse_args()
    t0 = time.monotonic()
    counts, faults = fuzz(args.mutations, args.seed, args.deadline)
    print(table(counts))
    for index, outcome, code in faults:
        print("mutation %d: %s (exit %s)" % (index, outcome, code))
    print("%.1f s" % (time.monotonic() - t0))


if __name__ == "__main__":
    command_line(__doc__, child, fuzz, table)
