"""A sweep's files: results.csv, results.json, fss.csv, timeseries.h5 and the
figures, replaced together with their manifest, and the printed summary."""
