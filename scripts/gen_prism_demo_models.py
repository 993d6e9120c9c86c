#!/usr/bin/python3
"""Writes the model tree of the prism_demo tool: the engine's generated tree
(gen_prism_models.py) with near-infrared networks whose score follows the
infrared face's brightness, so that a bright infrared face is judged alive
and a dimmer one (a picture of a face shows up dimmer under infrared light)
is not; and a depth network that tells a face's relief from a flat picture
(or none), so that the combined-frame camera refuses a photo too. The
generated face detector finds infrared faces from about 190 up.

  nir.bin    the visible net (a constant 0.731) and two NIR nets scoring
             5 x (mean - 240) / 255 + 0.5 over the infrared face box: 0.79
             for a face at 255, 0.21 for one at 225
  image.bin  the depth net scoring 10 x (mean - 65) / 255 + 0.5 over the
             face's depth map (the face box's depths less the nearest, at
             most 255, its top corners 255): a flat picture or a face box
             without depth maps to about 57 (0.18), a face whose surface
             falls away by 160 mm from the nose to its rim to 75 or more
             (0.9 and up); then the IR net (a constant 0.8) and the 3D depth
             net (a constant 0.7)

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


DEPTH_SLOPE = 10.0 / 255.0
DEPTH_BIAS = 0.5 - 10.0 * 65.0 / 255.0


def packages(nets, packer, work):
    data = b""
    for model in nets:
        write_model(model, work, packer)
        data += liveness.read(os.path.join(work, model.name + ".syn"))
    return data


def nir_package(packer, work):
    c, h, w, k = liveness.TEMPLATES["c1_k1"]
    nets = [
        liveness.constant_net("demo_nir_visible", "c3_k2", [1.0, 0.0]),
        liveness.linear_net("demo_nir_ir1", c, h, w, k, np.full((c, k), SLOPE, F32), [BIAS]),
        liveness.linear_net("demo_nir_ir2", c, h, w, k, np.full((c, k), SLOPE, F32), [BIAS]),
    ]
    return packages(nets, packer, work)


def image_package(packer, work):
    c, h, w, k = liveness.TEMPLATES["c1_k1"]
    nets = [
        liveness.linear_net("demo_image_depth", c, h, w, k, np.full((c, k), DEPTH_SLOPE, F32), [DEPTH_BIAS]),
        liveness.constant_net("demo_image_ir", "c1_k1", [0.8]),
        liveness.constant_net("demo_image_depth3d", "c1_k1", [0.7]),
    ]
    return packages(nets, packer, work)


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
        files = {"nir.bin": nir_package(args.pack, work), "image.bin": image_package(args.pack, work)}
    for name, data in files.items():
        with open(os.path.join(args.out, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
