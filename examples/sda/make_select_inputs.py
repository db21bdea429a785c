#!/usr/bin/env python3
"""Writes the inputs of examples/sda/select.json and examples/sdo/select.json
from the field examples' results, as the host would: the field step's
variables joined to its samples and its catalogue saved as CSV.

Runs examples/sda/sda.json and examples/sdo/sdo.json through velmor-run and
writes, for each method (numbers to six significant digits):
  select_samples.csv  the samples (x, y, elev) with the baseline rain, the
                      kept variables and a made-up response "yield": rain,
                      two generated variables and seeded noise; one record
                      without yield;
  select_catalog.csv  the catalogue rows of the raw covariates and the kept
                      variables;
and adds the response "yield" to samples.csv, whose columns the field step
leaves alone, so that the field step's variables written with
`velmor-run --tables DIR` serve the select and cv steps as they are.
sda keeps the quantiles 0.1, 0.5 and 0.9 of its 44 variables (to keep the
files small); sdo keeps all 8.

    python3 examples/sda/make_select_inputs.py [path/to/velmor-run]
"""
import csv
import json
import os
import random
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.dirname(HERE)
# Per method: the kept-variable test and the two variables in the response.
SETUP = {
    "sda": (lambda name: name.endswith(("t0.1", "t0.5", "t0.9")), "elev_b15t0.9", "rain_b5t0.1"),
    "sdo": (lambda name: True, "elev_p_b15", "rain_n_b15"),
}


def g6(v):
    return "NA" if v is None else "%.6g" % v


def field_result(run, method):
    folder = os.path.join(EXAMPLES, method)
    with open(os.path.join(folder, method + ".json")) as f:
        params = f.read()
    out = subprocess.run([run, method, params, "samples=" + os.path.join(folder, "samples.csv"),
                          "grid=" + os.path.join(folder, "grid.csv")], check=True, capture_output=True,
                         text=True).stdout
    result = json.loads(out)
    variables = next(o for o in result["outputs"] if o["id"] == "variables")["columns"]
    catalog = next(o for o in result["outputs"] if o["id"] == "catalog")["columns"]
    return variables, catalog


def standardised(values):
    mean = sum(values) / len(values)
    sd = (sum((v - mean) ** 2 for v in values) / (len(values) - 1)) ** 0.5
    return [(v - mean) / sd for v in values]


def write(run, method):
    keep_test, first, second = SETUP[method]
    folder = os.path.join(EXAMPLES, method)
    variables, catalog = field_result(run, method)
    keep = [k for k in variables if k != "rain" and keep_test(k)]
    with open(os.path.join(folder, "samples.csv")) as f:
        samples = list(csv.DictReader(f))

    rain, a, b = (standardised(variables[k]) for k in ("rain", first, second))
    rnd = random.Random(55)
    response = [10 + 1.0 * rain[i] + 2.0 * a[i] - 1.5 * b[i] + rnd.gauss(0, 0.5) for i in range(len(samples))]
    yields = ["NA" if i == 7 else g6(response[i]) for i in range(len(samples))]
    with open(os.path.join(folder, "samples.csv")) as f:
        lines = [line.rstrip("\n") for line in f if line.strip()]
    if lines[0].endswith(",yield"):
        lines = [line[:line.rindex(",")] for line in lines]
    with open(os.path.join(folder, "samples.csv"), "w") as f:
        f.write(lines[0] + ",yield\n")
        f.writelines(line + "," + y + "\n" for line, y in zip(lines[1:], yields))
    with open(os.path.join(folder, "select_samples.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["x", "y", "elev", "rain"] + keep + ["yield"])
        for i, s in enumerate(samples):
            w.writerow([s["x"], s["y"], s["elev"], g6(variables["rain"][i])] + [g6(variables[k][i]) for k in keep] +
                       [yields[i]])

    names = catalog["feature"]
    cols = list(catalog.keys())
    with open(os.path.join(folder, "select_catalog.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(cols)
        for k in ["elev", "rain"] + keep:
            i = names.index(k)
            w.writerow(["NA" if catalog[c][i] is None else catalog[c][i] for c in cols])
    return keep


def main():
    run = sys.argv[1] if len(sys.argv) > 1 else os.path.join(EXAMPLES, "..", "build", "release", "velmor-run")
    for method in ("sda", "sdo"):
        print(method, " ".join(write(run, method)))


if __name__ == "__main__":
    main()
