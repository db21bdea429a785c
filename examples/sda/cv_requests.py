#!/usr/bin/env python3
"""Writes examples/sda/cv.json and examples/sdo/cv.json: the cv step on the
inputs of the select examples (their samples, catalogue and settings) with
the field example's grid, lighter forests than the defaults so that the
example runs in seconds.

    python3 examples/sda/cv_requests.py

Run them with
    build/release/velmor-run sda "$(cat examples/sda/cv.json)" \\
        samples=examples/sda/select_samples.csv grid=examples/sda/grid.csv
(and the same with sdo).
"""
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.dirname(HERE)
CV = {"step": "cv", "grid": "grid", "trees": 100, "folds": 5, "partitions": ["spatial", "random"],
      "seedSpatial": 36, "seedRandom": 1, "learnerSeed": 1}


def main():
    for method in ("sda", "sdo"):
        folder = os.path.join(EXAMPLES, method)
        with open(os.path.join(folder, "select.json")) as f:
            request = json.load(f)
        request.update(CV)
        with open(os.path.join(folder, "cv.json"), "w") as f:
            f.write(json.dumps(request, ensure_ascii=False) + "\n")
        print(method, "cv.json")


if __name__ == "__main__":
    main()
