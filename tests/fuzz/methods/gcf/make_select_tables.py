#!/usr/bin/env python3
"""Cuts the fuzz tables of the gcf select step from the select example.

Keeps the 10 x 10 cells of examples/gcf/select_grid.csv with the smallest
coordinates (raw covariates and four GCF variables) as "selgrid" and the
example's samples that lie among them as "selsamples"; select.json beside
them is the base request over these tables.

    python3 tests/fuzz/methods/gcf/make_select_tables.py
"""
import csv
import os

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "..", "..", "examples", "gcf")
KEEP = ["x", "y", "elev", "rain", "elev_D_broad_med", "elev_P_lisa_fine", "rain_D_fine_med", "rain_P_lisa_broad"]

with open(os.path.join(EXAMPLE, "select_grid.csv")) as f:
    grid = list(csv.DictReader(f))
x0 = min(float(r["x"]) for r in grid)
y0 = min(float(r["y"]) for r in grid)
inside = lambda x, y: x0 - 50 <= x < x0 + 950 and y0 - 50 <= y < y0 + 950
with open(os.path.join(HERE, "selgrid.csv"), "w", newline="") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(KEEP)
    for r in grid:
        if inside(float(r["x"]), float(r["y"])):
            w.writerow([r[k] for k in KEEP])

with open(os.path.join(EXAMPLE, "select_samples.csv")) as f:
    samples = list(csv.DictReader(f))
with open(os.path.join(HERE, "selsamples.csv"), "w", newline="") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(["x", "y", "yield", "id"])
    for i, r in enumerate(samples):
        if inside(float(r["x"]), float(r["y"])):
            w.writerow([r["x"], r["y"], r["yield"], i % 7])
