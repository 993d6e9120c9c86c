#!/usr/bin/python3
"""Writes the model tree of the prism_demo tool: the engine's generated tree
(gen_prism_models.py) with near-infrared networks whose score follows the
infrared face's brightness, so that a bright infrared face is judged alive
and a dimmer one (a picture of a face shows up dimmer under infrared light)
is not. The generated face detector finds infrared faces from about 190 up.

  nir.bin    the visible net (a constant 0.731) and two NIR nets scoring
             5 x (mean - 215) / 255 + 0.5 over the infrared face box: 1.28
             for a face at 255 (0.53 with 15 % of the box on black), 0.21
             for one at 200

Run with the interpreter that sees python3-onnx and numpy:
  /usr/bin/python3 gen_prism_demo_models.py --base ENGINE_TREE --out DIR --pack SYNPACK
"""

import argparse
import os
import shutil
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_liveness_models as liveness  # noqa: E402
from gen_test_models import F32, write_model  # noqa: E402


SLOPE = 5.0 / 255.0
BIAS = 0.5 - 5.0 * 240.0 / 255.0


def nir_package(packer, work):
    c, h, w, k = liveness.TEMPLATES["c1_k1"]
    nets = [
        liveness.constant_net("demo_nir_visible", "c3_k2", [1.0, 0.0]),
        liveness.linear_net("demo_nir_ir1", c, h, w, k, np.full((c, k), SLOPE, F32), [BIAS]),
        liveness.linear_net("demo_nir_ir2", c, h, w, k, np.full((c, k), SLOPE, F32), [BIAS]),
    ]
    data = b""
    for model in nets:
        write_model(model, work, packer)
        data += liveness.read(os.path.join(work, model.name + ".syn"))
    return data


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--base", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--pack", required=True)
    args = parser.parse_args()
    if os.path.isdir(args.out):
        shutil.rmtree(args.out)
    shutil.copytree(args.base, args.out)
    with tempfile.TemporaryDirectory() as work:
        data = nir_package(args.pack, work)
    with open(os.path.join(args.out, "nir.bin"), "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
