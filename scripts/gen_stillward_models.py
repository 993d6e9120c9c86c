#!/usr/bin/python3
"""Writes the single-image liveness library's test models.

  real/modelV0702/stillward.syn     a two-class net that answers (0, 2): real
  attack/modelV0702/stillward.syn   the same answering (2, 0): attack
  bright/modelV0702/stillward.syn   real when the picture's mean brightness
                                    is above one half (0..255 input)
  oneclass/modelV0702/stillward.syn a net with one output (refused)

Run with the interpreter that sees python3-onnx and numpy:
  /usr/bin/python3 gen_stillward_models.py --out DIR --pack SYNPACK
"""

import argparse
import os
import shutil
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_liveness_models import linear_net  # noqa: E402
from gen_test_models import F32, write_model  # noqa: E402

C, H, W = 3, 32, 32


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True)
    parser.add_argument("--pack", required=True)
    args = parser.parse_args()
    zeros = np.zeros((C, 2), F32)
    # Brightness: real - attack = (mean of the three channels - 127.5) / 32.
    bright_w = np.zeros((C, 2), F32)
    bright_w[:, 1] = 1.0 / (3 * 32.0)
    nets = {
        "real": linear_net("stillward", C, H, W, 2, zeros, np.asarray([0.0, 2.0], F32)),
        "attack": linear_net("stillward", C, H, W, 2, zeros, np.asarray([2.0, 0.0], F32)),
        "bright": linear_net("stillward", C, H, W, 2, bright_w, np.asarray([0.0, -127.5 / 32.0], F32)),
        "oneclass": linear_net("stillward", C, H, W, 1, np.zeros((C, 1), F32), np.asarray([1.0], F32)),
    }
    for folder, model in nets.items():
        work = os.path.join(args.out, folder, "work")
        os.makedirs(work, exist_ok=True)
        write_model(model, work, args.pack)
        dest = os.path.join(args.out, folder, "modelV0702")
        os.makedirs(dest, exist_ok=True)
        shutil.copyfile(os.path.join(work, "stillward.syn"), os.path.join(dest, "stillward.syn"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
