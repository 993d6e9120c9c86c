#!/usr/bin/python3
"""Writes the small networks the model front-ends of the liveness module are
tested and shown with.

Every network is one linear layer over the channel means of its input:
  out (1 x K) = mean over the image of each channel (1 x C) . W (C x K) + b (K)
so a test can choose its outputs (W = 0, b = the outputs) or make them follow
the pixels it draws.

Into the output folder:
  lin_<name>.syn          templates: every value of W and b is a marker float
                          (-7777 - slot, slots W row by row, then b) that a
                          test replaces with its own values inside the package
  lin_<name>.onnx etc.    what gen_test_models.py writes beside a package
  tool/nir.bin            three packages back to back: visible net, two NIR nets
  tool/silent.stlwrd      a silent-liveness container with models 1, 2 and 3
  tool/image.bin          three packages back to back: depth, IR, depth-3D nets
  tool/landmark.syn       the five-point landmark network (64 x 64 x 3 input)

Run with the interpreter that sees python3-onnx and numpy:
  /usr/bin/python3 gen_liveness_models.py --out DIR --pack SYNPACK
"""

import argparse
import os
import struct
import sys

import numpy as np
from onnx import helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_test_models import F32, Model, const, tensor, write_model  # noqa: E402

MARKER_BASE = -7777.0

# name: (channels, height, width, outputs); the C++ tests hold the same table.
TEMPLATES = {
    "c3_k2": (3, 32, 48, 2),
    "c1_k1": (1, 24, 24, 1),
    "c1_k2": (1, 32, 32, 2),
    "c3_k12": (3, 64, 64, 12),
    "c3_k11": (3, 64, 64, 11),
}


def linear_net(name, c, h, w, k, weights=None, bias=None):
    if weights is None:
        slots = MARKER_BASE - np.arange(c * k + k, dtype=np.float64)
        weights, bias = slots[:c * k].reshape(c, k), slots[c * k:]
    # The linear layer is a 1 x 1 convolution over the pooled means.
    kernel = np.asarray(weights, F32).reshape(c, k).T.reshape(k, c, 1, 1)
    nodes = [helper.make_node("GlobalAveragePool", ["data"], ["g"]),
             helper.make_node("Conv", ["g", "W", "b"], ["m"], kernel_shape=[1, 1]),
             helper.make_node("Flatten", ["m"], ["out"], axis=1)]
    return Model(name, nodes, [tensor("data", (1, c, h, w))], [tensor("out", (1, k))],
                 [const("W", kernel), const("b", np.asarray(bias, F32))])


def constant_net(name, template, outputs):
    c, h, w, k = TEMPLATES[template]
    return linear_net(name, c, h, w, k, np.zeros((c, k), F32), np.asarray(outputs, F32))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def stlwrd(records):
    """The silent-liveness container: name, version, records, end marker."""
    out = bytearray(b"stlwrd" + b"20191128")
    for name, data in records:
        out += struct.pack("<Q", len(name)) + name + struct.pack("<Q", len(data)) + data
    return bytes(out + b"stlwrdend")


# Five key points in fractions of the landmark box (x of the box width, y of
# its height, which reaches a quarter of the face height above and below the
# face): the eyes, the nose tip and the mouth corners of a frontal face.
LANDMARKS = [(0.34, 0.43), (0.66, 0.43), (0.50, 0.56), (0.37, 0.70), (0.63, 0.70)]


def tool_models(out, packer):
    """Ready-made model files for the tools/liveness-frontends command."""
    folder = os.path.join(out, "tool")
    os.makedirs(folder, exist_ok=True)
    nets = {
        # Visible net: softmax(1, 0) = 0.731; NIR nets 0.8 and 0.7.
        "nir_visible": constant_net("nir_visible", "c3_k2", [1.0, 0.0]),
        "nir_ir1": constant_net("nir_ir1", "c1_k1", [0.8]),
        "nir_ir2": constant_net("nir_ir2", "c1_k1", [0.7]),
        # Silent: model 1 0.9; models 2 and 3 softmax(1.5, 0) = 0.818, softmax(2, 0) = 0.881.
        "silent1": constant_net("silent1", "c3_k2", [0.1, 0.9]),
        "silent2": constant_net("silent2", "c1_k2", [1.5, 0.0]),
        "silent3": constant_net("silent3", "c1_k2", [2.0, 0.0]),
        # Image liveness: depth 0.9, IR 0.8, depth-3D 0.7.
        "image_depth": constant_net("image_depth", "c1_k1", [0.9]),
        "image_ir": constant_net("image_ir", "c1_k1", [0.8]),
        "image_depth3d": constant_net("image_depth3d", "c1_k1", [0.7]),
        "landmark": constant_net("landmark", "c3_k12", [0.0, 0.0] + [v for x, y in LANDMARKS for v in (y, x)]),
    }
    for model in nets.values():
        write_model(model, folder, packer)

    def package(name):
        return read(os.path.join(folder, name + ".syn"))

    with open(os.path.join(folder, "nir.bin"), "wb") as f:
        f.write(package("nir_visible") + package("nir_ir1") + package("nir_ir2"))
    with open(os.path.join(folder, "image.bin"), "wb") as f:
        f.write(package("image_depth") + package("image_ir") + package("image_depth3d"))
    with open(os.path.join(folder, "silent.stlwrd"), "wb") as f:
        f.write(stlwrd([(b"model%d" % i, package("silent%d" % i)) for i in (1, 2, 3)]))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True)
    parser.add_argument("--pack", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for name, (c, h, w, k) in TEMPLATES.items():
        write_model(linear_net("lin_" + name, c, h, w, k), args.out, args.pack)
    tool_models(args.out, args.pack)
    return 0


if __name__ == "__main__":
    sys.exit(main())
