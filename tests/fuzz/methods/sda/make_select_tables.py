#!/usr/bin/env python3
"""Cuts the fuzz tables of the sda and sdo select steps from their examples.

For each method, from examples/<method>/select_samples.csv and
select_catalog.csv (written by examples/sda/make_select_inputs.py):
  selsamples.csv   the first 40 samples with every column, three cells of
                   generated variables and one yield emptied to NA;
  selcatalog.txt   the catalogue (".txt", so the fuzz target does not load
                   it as a table);
  select.json      the base request over them, with light settings; the
                   catalogue path is relative to the repository root, where
                   the fuzz runs start.

    python3 tests/fuzz/methods/sda/make_select_tables.py
"""
import csv
import json
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..", "..")


def write(method):
    example = os.path.join(ROOT, "examples", method)
    own = os.path.join(ROOT, "tests", "fuzz", "methods", method)
    with open(os.path.join(example, "select_samples.csv")) as f:
        rows = list(csv.reader(f))
    header, rows = rows[0], rows[1:41]
    generated = [c for c in header if c not in ("x", "y", "elev", "rain", "yield")]
    for i, name in ((3, generated[0]), (11, generated[-1]), (25, generated[len(generated) // 2])):
        rows[i][header.index(name)] = "NA"
    rows[17][header.index("yield")] = "NA"
    with open(os.path.join(own, "selsamples.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(header)
        w.writerows(rows)
    shutil.copyfile(os.path.join(example, "select_catalog.csv"), os.path.join(own, "selcatalog.txt"))
    params = {"step": "select", "samples": "selsamples", "covariates": ["elev", "rain"],
              "candidates": generated, "catalog": "tests/fuzz/methods/%s/selcatalog.txt" % method, "y": "yield",
              "blockSize": 20, "B": 5, "ktop": 2, "selectTrees": 10, "frac": 0.5}
    with open(os.path.join(own, "select.json"), "w") as f:
        f.write(json.dumps(params) + "\n")


for m in ("sda", "sdo"):
    write(m)
