"""Feeds mutated timeseries.h5 files to what `quenlat report --no-verify DIR`
reads them with (quenlat.output.timeseries.read_timeseries, then the
analysis of what it returns) and counts what happens to each: refused (one
line of StoreError or ValueError), same (the settings, records and run
information of the original), accepted with other data, an error of
another type or of more than one line, hang or crash.

The manifest's sha256 is skipped, as --no-verify does; otherwise every
mutation would be refused by it alone. That it does refuse each one is
counted apart (and a mutated file it passes, as missed).

Two kinds of mutation of the files of real sweeps: plain ones of the bytes
(fuzz_states.mutate: truncations, bit flips, length fields, swaps,
insertions), and structured ones made with h5py: attributes set to other
types, huge, negative or non-finite values, or removed; the JSON
attributes edited or nested deep; datasets replaced by ones of other
shapes, types, huge declared sizes, scalars, or links; groups removed,
renamed, copied or added. HDF5 keeps no checksum of its raw data, so a
plain mutation of the bytes may well be read as other data: that is what
the sha256 is for.

    python bench/fuzz_timeseries.py --mutations 10000 [--seed 1]
"""

import io
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fuzz_states  # noqa: E402
from fuzz_states import MemoryCeiling, mutation_draw, unclean, mutate, peak_rss, report  # noqa: E402

OUTCOMES = ("refused", "same", "different", "unclean", "hang", "crash")
HEADINGS = ("refused", "same", "accepted-but-different", "unclean errors", "hangs", "crashes")
KINDS = ((0, "plain bytes"), (1, "structured (h5py)"))
FLAGS = (("sha256", "refused by sha256"), ("missed", "missed by sha256"), ("oversized", "oversized allocations"))
NAME = "timeseries.h5"
SWEEPS = (["--L", "4", "6", "--temps", "2.0,2.5", "--steps", "40", "--equil-sweeps", "5", "--no-plots"],
          ["--L", "4", "--temps", "2.2", "--steps", "64", "--replicas", "2", "--algorithm", "checkerboard",
           "--field", "0.2", "--no-plots"])
TELLING = (0, -1, 1, 3, 2 ** 31, 2 ** 62, -2 ** 63, 2 ** 64 - 1, 0.5, -0.0, math.nan, math.inf, -math.inf, 1e308,
           "", "x", b"\xff\xfe", "4", [1, 2], [], {})
ATTRIBUTES = ("layout_version", "settings", "run", "mpi_size", "L", "T", "position", "task_replica", "task_seed",
              "bin_size", "measurements", "correlation_measurements", "bin_correlation_function_bins", "mean_mag",
              "mean_m", "mean_ene", "mean_ene2", "h", "algorithm", "binder")


def make_samples(directory):
    """Finished sweeps' output directories under directory."""
    env = dict(os.environ, OMP_NUM_THREADS="1")
    out = []
    for k, words in enumerate(SWEEPS):
        target = os.path.join(directory, "sweep%d" % k)
        subprocess.run([sys.executable, "-m", "quenlat", "sweep"] + words + ["--output", target], env=env,
                       stdout=subprocess.DEVNULL, check=True, timeout=300)
        _pin_run_information(target)
        out.append(target)
    return out


def _pin_run_information(directory):
    """The file rewritten with fixed times, host, versions and output path, and
    listed so in the manifest: the same seed then mutates the same bytes on every run."""
    import dataclasses
    import hashlib
    import io

    from quenlat.output.timeseries import read_timeseries, write_timeseries

    path = os.path.join(directory, NAME)
    settings, records, info = read_timeseries(path)
    info = dict(info, version="0", created="2000-01-01T00:00:00+00:00", python="3", wall_time_sweep_s=1.0,
                wall_time_total_s=1.0, processes=[])
    buf = io.BytesIO()
    write_timeseries(buf, dataclasses.replace(settings, output="sweep"), records, info)
    data = buf.getvalue()
    with open(path, "wb") as f:
        f.write(data)
    manifest = os.path.join(directory, "manifest.json")
    with open(manifest) as f:
        doc = json.load(f)
    doc["files"][NAME] = {"size": len(data), "sha256": hashlib.sha256(data).hexdigest()}
    with open(manifest, "w") as f:
        json.dump(doc, f)


def _value(rng):
    """A value h5py can store that no writer of the file gives."""
    import numpy as np

    value = rng.choice(TELLING + ("array", "bool", "float32", "uint64"))
    if value == "array":
        return np.arange(rng.choice((0, 1, 3)), dtype=rng.choice((np.int64, np.float64)))
    if value == "bool":
        return np.bool_(rng.random() < 0.5)
    if value == "float32":
        return np.float32(rng.choice((0.5, 2.0, 1e30)))
    if value == "uint64":
        return np.uint64(rng.choice((0, 2 ** 63, 2 ** 64 - 1)))
    if isinstance(value, (list, dict)) and not value:
        return json.dumps(value)
    if isinstance(value, list):
        return np.array(value)
    if isinstance(value, bytes):
        return np.void(value)
    return value


def _json(text, rng):
    """The text of a JSON attribute, edited."""
    kind = rng.randrange(4)
    if kind == 0:
        depth = rng.choice((100, 1000, 100000))
        return "[" * depth + "]" * depth
    if kind == 1:
        return rng.choice(("", "null", "[]", "{", "NaN", "1e999", text[:len(text) // 2]))
    doc = json.loads(text)
    if not isinstance(doc, dict) or not doc:
        return text
    key = rng.choice(sorted(doc))
    if kind == 2:
        del doc[key]
    else:
        doc[key] = rng.choice((None, True, -1, 0, 2 ** 63, 10 ** 400, 1e308, "x", [], [2.0, -1.0], {}, "4",
                               [10 ** 9], [None]))
    return json.dumps(doc)


def _objects(f):
    """Every group and dataset of the file, by path, the root first."""
    import h5py

    found = ["/"]
    f.visititems(lambda name, obj: found.append("/" + name) if isinstance(obj, (h5py.Group, h5py.Dataset))
                 else None)
    return found


def _edit(f, rng):
    """One structured edit of an open file."""
    import h5py
    import numpy as np

    paths = _objects(f)
    groups = [p for p in paths if isinstance(f[p], h5py.Group)]
    datasets = [p for p in paths if isinstance(f[p], h5py.Dataset)]
    kind = rng.randrange(10)
    if kind <= 2:  # an attribute set to another value, removed, or one more
        obj = f[rng.choice(paths)]
        names = list(obj.attrs) or list(ATTRIBUTES)
        name = rng.choice(names if rng.random() < 0.8 else ATTRIBUTES)
        if kind == 2 and name in obj.attrs:
            del obj.attrs[name]
        else:
            obj.attrs[name] = _value(rng)
    elif kind == 3:  # a JSON attribute edited
        name = rng.choice(("settings", "run"))
        f.attrs[name] = _json(f.attrs[name], rng)
    elif kind <= 5:  # a dataset replaced
        path = rng.choice(datasets)
        parent, name = f[path].parent, path.rsplit("/", 1)[1]
        old = f[path][()]
        del parent[name]
        shape = old.shape
        choice = rng.randrange(9)
        if choice == 0:  # huge declared size, nothing written
            parent.create_dataset(name, shape=(rng.choice((2 ** 31, 2 ** 40, 2 ** 62)),), dtype="f8",
                                  chunks=(1024,), maxshape=(None,))
        elif choice == 1:
            parent.create_dataset(name, data=np.resize(old, (shape[0] + rng.choice((-1, 1, 1000)),) + shape[1:])
                                  if shape and shape[0] else old.reshape(-1)[:0])
        elif choice == 2:
            parent.create_dataset(name, data=old.reshape((1,) + shape))
        elif choice == 3:
            parent.create_dataset(name, data=old.astype(rng.choice(("i1", "f2", "f4", "c16", "u8", "i8", "f8"))))
        elif choice == 4:
            parent.create_dataset(name, data=np.array([str(v) for v in old.reshape(-1)[:3]], dtype="S"))
        elif choice == 5:
            parent.create_dataset(name, data=old.reshape(-1)[0] if old.size else 0.0)
        elif choice == 6:
            parent[name] = h5py.SoftLink(rng.choice(datasets))
        elif choice == 7:
            parent[name] = h5py.ExternalLink("elsewhere.h5", "/x")
        else:
            filled = old.astype("f8").copy()
            if filled.size:
                filled.reshape(-1)[rng.randrange(filled.size)] = rng.choice((math.nan, math.inf, -1e300, 2.0, -2.0))
            parent.create_dataset(name, data=filled)
    elif kind == 6:  # a group removed
        path = rng.choice(groups[1:])
        del f[path]
    elif kind == 7:  # a group renamed, or moved under another
        path = rng.choice(groups[1:])
        target = rng.choice([g for g in groups if not g.startswith(path)] or ["/"])
        f.move(path, target.rstrip("/") + "/" + rng.choice(("x", "L_5", "T_9.000", "replica_7",
                                                            path.rsplit("/", 1)[1] + "_")))
    elif kind == 8:  # a group copied in beside another
        path = rng.choice(groups[1:])
        target = rng.choice(groups)
        f.copy(path, f[target], name="copy_%d" % rng.randrange(100))
    else:  # one thing more: an empty group, a stray dataset, a dataset where a group should be
        where = f[rng.choice(groups)]
        choice = rng.randrange(3)
        if choice == 0:
            where.create_group("extra")
        elif choice == 1:
            where.create_dataset("extra", data=np.zeros(3))
        else:
            path = rng.choice(groups[1:])
            del f[path]
            f.create_dataset(path, data=np.zeros(2))


def structured(data: bytes, rng: random.Random) -> bytes:
    import h5py

    buf = io.BytesIO(data)
    with h5py.File(buf, "r+") as f:
        _edit(f, rng)
    return buf.getvalue()


def mutation(samples, seed, index):
    """The index-th mutation of a fuzz of this seed: (structured, sample index, mutated bytes)."""
    rng, kind = mutation_draw(seed, index)
    k = rng.randrange(len(samples))
    data = samples[k]
    if not kind:
        return kind, k, mutate(data, rng, False)
    try:
        return kind, k, structured(data, rng)
    except (ValueError, KeyError, TypeError, OSError, RuntimeError):
        return kind, k, data  # an edit h5py would not make: the file as it was


def comparable(value):
    """Settings, records and run information as plain values, NaN equal to NaN."""
    import numpy as np

    if isinstance(value, dict):
        return {k: comparable(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [comparable(v) for v in value]
    if isinstance(value, np.ndarray):
        return (value.dtype.str, value.shape, value.tobytes())
    if isinstance(value, (float, np.floating)):
        return repr(float(value))
    if isinstance(value, np.generic):
        return value.item()
    if hasattr(value, "__dataclass_fields__"):
        return {k: comparable(getattr(value, k)) for k in value.__dataclass_fields__}
    return value


def read(path):
    """What `quenlat report` takes from the file: read, then analysed."""
    from quenlat.analysis.sweep_analysis import analyse_sweep
    from quenlat.output.timeseries import read_timeseries

    settings, records, info = read_timeseries(path)
    analyse_sweep(records, settings.measure_every)
    return comparable((settings.to_dict(), records, info))


def classify(directory, original, mutated: bytes):
    """(outcome, flags) of one mutated file in directory."""
    from quenlat.output.errors import StoreError
    from quenlat.output.staging import verify_listed

    path = os.path.join(directory, NAME)
    with open(path, "wb") as f:
        f.write(mutated)
    flags = []
    if verify_listed(directory, NAME):
        flags.append("sha256")
    elif mutated != original[0]:
        flags.append("missed")
    try:
        found = read(path)
    except (StoreError, ValueError) as exc:
        outcome = "refused" if "\n" not in str(exc) else unclean(exc)
    except Exception as exc:  # noqa: BLE001 - any other escape is what is counted
        outcome = unclean(exc)
    else:
        outcome = "same" if found == original[1] else "different"
    return outcome, flags


def child(seed, start, stop, directory):
    import warnings

    warnings.simplefilter("ignore")  # the analysis of odd data says so; the outcome is what counts
    dirs = sorted(os.path.join(directory, d) for d in os.listdir(directory) if d.startswith("sweep"))
    samples, originals, scratch = [], [], []
    for d in dirs:  # honest readings first, each in the directory its mutations go to
        data = open(os.path.join(d, NAME), "rb").read()
        place = tempfile.mkdtemp(dir=directory, prefix="scratch-")
        shutil.copy(os.path.join(d, "manifest.json"), place)
        with open(os.path.join(place, NAME), "wb") as f:
            f.write(data)
        samples.append(data)
        originals.append((data, read(os.path.join(place, NAME))))
        scratch.append(place)
    ceiling = MemoryCeiling()
    for i in range(start, stop):
        kind, k, mutated = mutation(samples, seed, i)
        before = peak_rss()
        outcome, flags = classify(scratch[k], originals[k], mutated)
        report(i, kind, outcome, ceiling.oversized(before), flags)


def fuzz(mutations, seed=1, deadline=fuzz_states.DEADLINE):
    """fuzz_states.fuzz's counts and faults, over files of sweeps made for the purpose."""
    with tempfile.TemporaryDirectory(prefix="fuzz-timeseries-") as directory:
        make_samples(directory)
        return fuzz_states.fuzz(mutations, seed, deadline, script=__file__, args=(directory,),
                                outcomes=OUTCOMES)


def table(counts) -> str:
    return fuzz_states.table(counts, OUTCOMES, HEADINGS, KINDS, FLAGS)


if __name__ == "__main__":
    fuzz_states.command_line(__doc__, child, fuzz, table)
