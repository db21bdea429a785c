#!/usr/bin/env python3
"""Writes the fuzz base request of the cv step of sda and sdo over their fuzz
tables: runs the field step on tests/fuzz/methods/<m>/samples.csv and
grid.csv (radii that reach the coarse fuzz grid) through velmor-run, and
writes beside them
  cvsamples.csv   the samples with the baseline rain, the generated
                  variables and a made-up response "yield";
  cv_catalog.txt  the field step's catalogue, saved as the host saves it (a
                  .txt, so that the harness does not load it as a table);
  cv.json         the cv request over "cvsamples" and "grid" with small
                  forests, its catalogue path relative to the source root
                  (where the fuzz runs start).

    python3 tests/fuzz/methods/sda/make_cv_tables.py [path/to/velmor-run]
"""
import csv
import json
import os
import random
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FUZZ = os.path.dirname(HERE)
ROOT = os.path.normpath(os.path.join(FUZZ, "..", "..", ".."))
FIELD = {
    "sda": {"covariates": ["elev", "rain"], "buffers": [60, 120], "quantiles": [0.1, 0.5, 0.9]},
    "sdo": {"covariates": ["elev", "rain"], "buffers": [120, 240], "s": 1, "min_cells": 3},
}
BLOCKS = {"sda": 40, "sdo": 40}


def g6(v):
    return "NA" if v is None else "%.6g" % v


def write(run, method):
    folder = os.path.join(FUZZ, method)
    params = dict(FIELD[method], samples="samples", grid="grid")
    out = subprocess.run([run, method, json.dumps(params), "samples=" + os.path.join(folder, "samples.csv"),
                          "grid=" + os.path.join(folder, "grid.csv")], check=True, capture_output=True,
                         text=True).stdout
    result = json.loads(out)
    variables = next(o for o in result["outputs"] if o["id"] == "variables")["columns"]
    catalog = next(o for o in result["outputs"] if o["id"] == "catalog")["columns"]
    with open(os.path.join(folder, "samples.csv")) as f:
        samples = list(csv.DictReader(f))

    generated = [k for k in variables if k != "rain"]
    rnd = random.Random(7)
    with open(os.path.join(folder, "cvsamples.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["x", "y", "elev", "rain"] + generated + ["yield"])
        for i, s in enumerate(samples):
            rain = variables["rain"][i]
            first = variables[generated[0]][i]
            # A sample without elev gets no response, so it is not used.
            usable = rain is not None and s["elev"] not in ("", "NA")
            y = 0.01 * rain + (first or 0) * 0.001 + rnd.gauss(0, 0.3) if usable else None
            w.writerow([s["x"], s["y"], s["elev"], g6(rain)] + [g6(variables[k][i]) for k in generated] + [g6(y)])

    cols = list(catalog.keys())
    with open(os.path.join(folder, "cv_catalog.txt"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(cols)
        for i in range(len(catalog["feature"])):
            w.writerow(["NA" if catalog[c][i] is None else catalog[c][i] for c in cols])

    request = {"step": "cv", "samples": "cvsamples", "covariates": ["elev", "rain"], "candidates": generated,
               "catalog": os.path.relpath(os.path.join(folder, "cv_catalog.txt"), ROOT), "y": "yield",
               "blockSize": BLOCKS[method], "B": 5, "frac": 0.5, "ktop": 2, "selectTrees": 10, "seed": 1,
               "grid": "grid", "trees": 10, "folds": 2}
    with open(os.path.join(folder, "cv.json"), "w") as f:
        f.write(json.dumps(request) + "\n")
    return generated


def main():
    run = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release", "velmor-run")
    for method in ("sda", "sdo"):
        print(method, " ".join(write(run, method)))


if __name__ == "__main__":
    main()
