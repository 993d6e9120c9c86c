#!/usr/bin/python3
"""Runs facematch on the generated demo descriptions: a face scores higher
against itself than against another face, in float and 8-bit form, and the
printed feature lengths are the models' row sizes.
  check_facematch.py FACEMATCH MODELS"""

import subprocess
import sys

# description, feature length in bytes (192 network values, PLDA d = 128)
CASES = [("facematch_plda.xml", 4 * 128 + 8), ("facematch_plda_q.xml", 128 + 4), ("facematch_cosine.xml", 4 * 192)]


def run(tool, models, description, a, b):
    out = subprocess.run([tool, "%s/%s" % (models, description), "%s/%s" % (models, a), "%s/%s" % (models, b)],
                         check=True, capture_output=True, text=True).stdout
    values = {}
    for line in out.splitlines():
        key, _, value = line.partition(": ")
        values[key] = value
    return values


def main():
    tool, models = sys.argv[1], sys.argv[2]
    failed = 0
    for description, length in CASES:
        same = run(tool, models, description, "face_a.ppm", "face_a.ppm")
        other = run(tool, models, description, "face_a.ppm", "face_b.ppm")
        if same["feature length"] != "%d bytes" % length:
            print("%s: feature length %s, expected %d bytes" % (description, same["feature length"], length))
            failed += 1
        for key in ("symmetry score", "match score"):
            s, o = float(same[key]), float(other[key])
            print("%s %s: same face %.4f, other face %.4f" % (description, key, s, o))
            if not 0.0 <= o < s <= 1.0:
                print("  the same face does not score higher")
                failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
