"""timeseries.h5 and snapshots as sweeps wrote them before layout 2.

Layout 1 kept the arrays under the engine's names (bin_energy for the total
energy) without units, and the settings as JSON only; the snapshots went to
snapshots/replica_<r>/L_<L>/T_<label>/.  Written here from the records, as the
writer of that layout did, so that the reader's support of it is tested
against files it did not make itself.
"""

import json
import os
import shutil

import numpy as np


def write_layout1(path, settings, records, run_info):
    import h5py

    from quenlat.sweep.engine import temperature_label

    with h5py.File(path, "w", track_order=True) as f:
        f.attrs["layout"] = "/L_<L>/T_<label>/replica_<r>/: datasets bin_*, equilibration_*, " \
                            "correlation_function; attrs: scalar results, task_replica, task_seed"
        f.attrs["layout_version"] = 1
        f.attrs["package_version"] = str(run_info.get("version", ""))
        f.attrs["settings"] = json.dumps(settings.to_dict())
        f.attrs["run"] = json.dumps(run_info)
        f.attrs["mpi_size"] = int(run_info.get("mpi_size", 1))
        f.attrs["openmp_threads"] = np.array(
            [t if t is not None else -1 for t in run_info.get("openmp_threads", [])], dtype=np.int64)
        for rec in records:
            group = f.require_group(f"L_{rec.L}/T_{temperature_label(rec.T)}/replica_{rec.replica}")
            group.parent.parent.attrs["L"] = rec.L
            group.parent.attrs["T"] = rec.T
            group.parent.attrs["position"] = settings.temps.index(rec.T)
            group.attrs["task_replica"] = rec.replica
            group.attrs["task_seed"] = rec.seed
            for key, value in rec.results.items():
                if isinstance(value, np.ndarray):
                    group.create_dataset(key, data=value, track_times=False)
                elif value is not None:
                    group.attrs[key] = value


def move_snapshots_to_layout1(output):
    """snapshots/L_<L>/T_<label>/replica_<r>/ -> snapshots/replica_<r>/L_<L>/T_<label>/."""
    root = os.path.join(output, "snapshots")
    moves = []
    for size in os.listdir(root):
        for temp in os.listdir(os.path.join(root, size)):
            for replica in os.listdir(os.path.join(root, size, temp)):
                moves.append((os.path.join(root, size, temp, replica),
                              os.path.join(root + ".earlier", replica, size, temp)))
    for old, new in moves:
        os.makedirs(os.path.dirname(new), exist_ok=True)
        shutil.move(old, new)
    shutil.rmtree(root)
    os.rename(root + ".earlier", root)
    return len(moves)
