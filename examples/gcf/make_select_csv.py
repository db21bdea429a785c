#!/usr/bin/env python3
"""Writes the inputs of examples/gcf/select.json from the field step's result.

Runs the field example (examples/gcf/field.json on field.csv) through
velmor-run, keeps the middle 20 x 20 cells of its grid with the raw covariates
and ten of the GCF variables (six significant digits), and writes
  select_grid.csv     the grid with its candidate columns,
  select_catalog.csv  the field step's catalogue rows of those variables,
  select_samples.csv  150 samples near grid cells with a made-up response
                      "yield" (raw covariates, two GCF variables and noise),
                      two records far off the grid and one without yield.

    python3 examples/gcf/make_select_csv.py [path/to/velmor-run]
"""
import csv
import json
import math
import os
import random
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
KEEP = [
    "elev_D_broad_med", "elev_D_fine_iqr", "elev_P_lisa_fine", "elev_P_lvar_broad", "elev_P_qentropy_broad",
    "rain_D_fine_med", "rain_D_broad_iqr", "rain_P_lisa_broad", "rain_P_geary_fine", "rain_P_vario_exp_broad",
]
LO, HI = 10, 30  # cells i, j in [LO, HI) of the 40 x 40 field grid


def g6(v):
    return "NA" if v is None else "%.6g" % v


def main():
    run = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "build", "release", "velmor-run")
    with open(os.path.join(HERE, "field.json")) as f:
        params = f.read()
    out = subprocess.run([run, "gcf", params, "grid=" + os.path.join(HERE, "field.csv")], check=True,
                         capture_output=True, text=True).stdout
    result = json.loads(out)
    fields = next(o for o in result["outputs"] if o["id"] == "candidates")["columns"]
    catalog = next(o for o in result["outputs"] if o["id"] == "catalog")["columns"]

    with open(os.path.join(HERE, "field.csv")) as f:
        grid = list(csv.DictReader(f))
    cells = [r for r in range(len(grid)) if LO <= r % 40 < HI and LO <= r // 40 < HI]
    # The one missing rain value in this part of the grid takes the part's
    # median, so every cell can be predicted later.
    rains = sorted(float(grid[r]["rain"]) for r in cells if grid[r]["rain"] != "NA")
    rain_median = (rains[len(rains) // 2 - 1] + rains[len(rains) // 2]) / 2

    rows = []
    for r in cells:
        g = grid[r]
        rain = g["rain"] if g["rain"] != "NA" else g6(rain_median)
        rows.append([g["x"], g["y"], g["elev"], rain] + [g6(fields[k][r]) for k in KEEP])
    with open(os.path.join(HERE, "select_grid.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["x", "y", "elev", "rain"] + KEEP)
        w.writerows(rows)

    names = catalog["feature"]
    with open(os.path.join(HERE, "select_catalog.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        cols = list(catalog.keys())
        w.writerow(cols)
        for k in ["elev", "rain"] + KEEP:
            i = names.index(k)
            w.writerow(["NA" if catalog[c][i] is None else catalog[c][i] for c in cols])

    rnd = random.Random(32)
    value = {k: [float(row[4 + j]) for row in rows] for j, k in enumerate(KEEP)}
    samples = []
    for _ in range(150):
        c = rnd.randrange(len(rows))
        x = float(rows[c][0]) + rnd.uniform(-30, 30)
        y = float(rows[c][1]) + rnd.uniform(-30, 30)
        elev, rain = float(rows[c][2]), float(rows[c][3])
        response = (0.02 * elev - 0.01 * rain + 1.5 * value["elev_P_lisa_fine"][c]
                    + 4.0 * value["rain_P_lisa_broad"][c] + rnd.gauss(0, 0.3))
        samples.append([round(x, 1), round(y, 1), round(response, 3)])
    samples.append([400000.0, 4000000.0, 1.0])
    samples.append([501500.0, 4201500.0 + 5000, 2.0])
    samples.append([samples[0][0], samples[0][1], "NA"])
    with open(os.path.join(HERE, "select_samples.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["x", "y", "yield"])
        w.writerows(samples)
    assert not any(math.isnan(v) for vs in value.values() for v in vs)


if __name__ == "__main__":
    main()
