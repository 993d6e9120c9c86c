#!/usr/bin/env python3
"""Generates the face detector folder the action camera's end-to-end runs use.

The action camera asks its front for detection on the full 640 x 480 frame,
where the generated cascade answers with its smallest window (a little under
30 pixels) for any bright face, below the front's smallest face size. This
folder's output stage widens every box it keeps to three times its side
around the same centre (constant regression -1, -1, 1, 1): the window that
found the face's bright core stays where it was, and the box around it is
large enough for the prepare stage and holds the eye corners and the mouth
that the action nets look at beside the core (see actcam_data scenes):

  nets/   the stage networks as packages (NAME.syn) with their ONNX files
  wide/   param, net1.mnn, net2.mnn (the proposal and refine stages of
          gen_spotter_models.py), net3.mnn (the output stage, widening)

Run with the interpreter that sees python3-onnx and numpy:
  /usr/bin/python3 gen_actcam_models.py --out DIR --pack SYNPACK
"""

import argparse
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_spotter_models import KEYPOINTS, Net, param_text, pnet, rnet  # noqa: E402
from gen_test_models import write_model  # noqa: E402

WIDEN = [-1.0, -1.0, 1.0, 1.0]
# The output stage keeps only windows about as bright as the face's core (a
# mean of about 207 of 255 and more at its threshold 0.7): a window that
# takes in much of the dimmer eye area beside the core is no second face.
ONET_CORE = dict(steep=40.0, shift=0.6)


def onet_wide():
    n = Net("onet_wide", 3, 48)
    n.mean()
    n.constant("conv6-2", WIDEN)
    n.output("conv6-2", 4, flat=True)
    n.constant("conv6-3", KEYPOINTS)
    n.output("conv6-3", len(KEYPOINTS), flat=True)
    n.score("prob1", **ONET_CORE)
    n.output("prob1", 2, flat=True)
    return n.model(order=[o.name for o in reversed(n.outputs)])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True)
    parser.add_argument("--pack", required=True)
    args = parser.parse_args()
    nets_dir = os.path.join(args.out, "nets")
    folder = os.path.join(args.out, "wide")
    os.makedirs(nets_dir, exist_ok=True)
    os.makedirs(folder, exist_ok=True)
    for i, model in enumerate([pnet(), rnet(), onet_wide()], 1):
        write_model(model, nets_dir, args.pack)
        shutil.copyfile(os.path.join(nets_dir, model.name + ".syn"), os.path.join(folder, "net%d.mnn" % i))
    with open(os.path.join(folder, "param"), "w") as f:
        f.write(param_text(3, 1, 0, 0, [0.6, 0.7, 0.7], [16, 64, 32]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
