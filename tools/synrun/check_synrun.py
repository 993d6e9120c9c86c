#!/usr/bin/python3
"""Runs synrun on a generated network and compares every printed value with
the generator's reference arrays: check_synrun.py SYNRUN MODELS/NAME

check_synrun.py SYNRUN MODELS/NAME --not-regular: synrun refuses, at once,
a tensor that is a FIFO, a device or a folder, and still reads the real one."""

import glob
import os
import subprocess
import sys
import tempfile

import numpy as np


def refuses_what_is_not_a_file(synrun, base):
    with tempfile.TemporaryDirectory() as tmp:
        fifo = os.path.join(tmp, "tensor.npy")
        os.mkfifo(fifo)
        folder = os.path.join(tmp, "folder.npy")
        os.mkdir(folder)
        failed = 0
        for kind, path in (("FIFO", fifo), ("device", "/dev/zero"), ("folder", folder)):
            try:
                run = subprocess.run([synrun, base + ".syn", "--tensor", path], capture_output=True, text=True,
                                     timeout=60)
            except subprocess.TimeoutExpired:
                print("%s: synrun was still reading after 60 s" % kind)
                failed = 1
                continue
            if run.returncode == 0 or "cannot open " + path not in run.stderr:
                print("%s: status %d, %r" % (kind, run.returncode, run.stderr))
                failed = 1
            else:
                print("%s refused: %s" % (kind, run.stderr.strip()))
    real = subprocess.run([synrun, base + ".syn", "--tensor", base + ".input.npy"], capture_output=True, text=True)
    if real.returncode != 0:
        print("the real tensor: status %d, %r" % (real.returncode, real.stderr))
        failed = 1
    return failed


def main():
    synrun, base = sys.argv[1], sys.argv[2]
    if sys.argv[3:] == ["--not-regular"]:
        return refuses_what_is_not_a_file(synrun, base)
    out = subprocess.run([synrun, base + ".syn", "--tensor", base + ".input.npy", "--values", "-1"],
                         check=True, capture_output=True, text=True).stdout
    # "Error for <unit>, <line>" lines are the operators' reports of conditions
    # they survive, not outputs.
    lines = [l for l in out.splitlines() if l.strip() and not l.startswith("Error for ")]
    if not lines:
        print("synrun printed no outputs")
        return 1
    seen = set()
    for line in lines:
        head, values = line.split(":", 1)
        name, shape = head.split(" [", 1)
        ref = np.load("%s.ref.%s.npy" % (base, name))
        got = np.array([float(v) for v in values.split()], np.float32)
        extents = [int(d) for d in shape.rstrip("]").split(" x ")]
        if extents != list(ref.shape) or not np.allclose(got, ref.ravel(), rtol=1e-5, atol=1e-6):
            print("%s differs from its reference" % name)
            return 1
        print("%s: %d values equal the reference" % (name, got.size))
        seen.add(name)
    missing = sorted(set(glob.glob(glob.escape(base) + ".ref.*.npy")) - {"%s.ref.%s.npy" % (base, n) for n in seen})
    if missing:
        print("synrun printed no output for %s" % ", ".join(missing))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
