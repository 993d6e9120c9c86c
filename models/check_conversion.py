#!/usr/bin/python3
"""Runs a converted public network through the inference core (synrun) on
the random input the converter wrote beside it, and compares every output
with the flatbuffer graph's own answer, also written by the converter:
  check_conversion.py SYNRUN PACKAGE STEM
where STEM.input.npy and STEM.ref.<output>.npy hold the input and the
answers ('/' in output names written as '_'). Fails above 1e-4."""

import subprocess
import sys

import numpy as np

TOLERANCE = 1e-4


def main():
    synrun, package, stem = sys.argv[1:4]
    run = subprocess.run([synrun, package, "--tensor", stem + ".input.npy", "--values", "-1"],
                         capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stderr)
        return 1
    worst = 0.0
    seen = 0
    for line in run.stdout.splitlines():
        if not line.strip() or line.startswith("Error for "):
            continue
        head, values = line.split(":", 1)
        name, shape = head.split(" [", 1)
        ref = np.load("%s.ref.%s.npy" % (stem, name.replace("/", "_")))
        got = np.array([float(v) for v in values.split()], np.float32)
        extents = [int(d) for d in shape.rstrip("]").split(" x ")]
        if extents != list(ref.shape):
            print("%s: shape %s, expected %s" % (name, extents, list(ref.shape)))
            return 1
        err = float(np.abs(got - ref.ravel()).max())
        print("%s %s: max abs error %.3g (values up to %.3g)" % (name, extents, err, float(np.abs(ref).max())))
        worst = max(worst, err)
        seen += 1
    if seen == 0:
        print("synrun printed no outputs")
        return 1
    return 0 if worst <= TOLERANCE else 1


if __name__ == "__main__":
    sys.exit(main())
