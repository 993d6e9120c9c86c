#!/usr/bin/python3
"""Writes the small action-liveness model packages that the Gesture tests load.

A package is the network blobs back to back, in the loader's order: eye net,
mouth net, face-feature net (flag 64), first and second flow net, then the
attack nets whose flags are set, in the order border (4), video (1),
mask (8), paper (2), mask3d (32), card (16). Written into the output folder:

  attack119.bin, attack127.bin, attack55.bin, attack0.bin
      packages for those model flags. Eye and mouth nets answer with value 1
      = mean brightness of their crop (0..1); the feature net gives 128 values
      from the crop's mean colour (red minus green, blue minus green; grey
      adds nothing), L2-normalised; both flow nets are two-class nets whose
      class 1 wins when the mean of the flow planes (green, red) rises above
      0.02; the video and card nets call a crop brighter than 0.8 an attack,
      the border, mask, paper and mask3d nets always pass.
  const_attack127.bin
      the 127 package with constant attack nets: every two-class net answers
      (0, 0), a probability of exactly 0.5; border and mask3d answer 0.25.
  truncated_attack119.bin
      attack119.bin cut in the middle of its seventh blob (the video net).
  short_attack119.bin
      the first 10 bytes of attack119.bin.
  blobs.txt
      one line per package: its name and the byte length of each blob.

Run with the interpreter that sees python3-onnx and numpy:
  /usr/bin/python3 gen_gesture_models.py --out DIR --pack SYNPACK
"""

import argparse
import math
import os
import sys

import numpy as np
from onnx import helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_test_models import F32, Model, const, op, tensor, write_model  # noqa: E402

SCALE = dict(mean_type=0, scale_value=1.0 / 255.0)
FEATURE_SIZE = 128


def colour_net(name, h, w, weights, bias):
    """1 x 1 convolution of the B, G, R planes (0..1), averaged over the image:
    output k = weights[k] . mean colour + bias[k], shape 1 x K."""
    k = len(bias)
    wt = np.asarray(weights, F32).reshape(k, 3, 1, 1)
    nodes = [helper.make_node("Conv", ["data", "w", "b"], ["c"], kernel_shape=[1, 1]),
             helper.make_node("GlobalAveragePool", ["c"], ["g"]),
             helper.make_node("Flatten", ["g"], ["prob"], axis=1)]
    return Model(name, nodes, [tensor("data", (1, 3, h, w))], [tensor("prob", (1, k))],
                 [const("w", wt), const("b", np.asarray(bias, F32))], pre=SCALE)


GREY = [1.0 / 3, 1.0 / 3, 1.0 / 3]


def brightness_net(name, h, w):
    # (1 - m, m) with m the mean brightness.
    return colour_net(name, h, w, [[-v for v in GREY], GREY], [1.0, 0.0])


def feature_net():
    # f_k = cos(t_k) (R - G) + sin(t_k) (B - G): the dot product of two
    # normalised features is the cosine of the angle between their colour
    # casts, and grey areas change neither.
    rows = []
    for k in range(FEATURE_SIZE):
        a, b = math.cos(2 * math.pi * k / FEATURE_SIZE), math.sin(2 * math.pi * k / FEATURE_SIZE)
        rows.append([b, -a - b, a])
    wt = np.asarray(rows, F32).reshape(FEATURE_SIZE, 3, 1, 1)
    # The norm divides through the added Scale operator, which broadcasts a
    # 1 x 1 x 1 x 1 map over the channels.
    nodes = [helper.make_node("Conv", ["data", "w"], ["c"], kernel_shape=[1, 1]),
             helper.make_node("GlobalAveragePool", ["c"], ["g"]),
             helper.make_node("Mul", ["g", "g"], ["sq"]),
             helper.make_node("ReduceSum", ["sq"], ["ss"], axes=[1], keepdims=1),
             helper.make_node("Add", ["ss", "eps"], ["sse"]),
             helper.make_node("Sqrt", ["sse"], ["norm"]),
             helper.make_node("Reciprocal", ["norm"], ["inv"]),
             op("Scale", ["g", "inv"], ["feature"], inputScale=1)]
    return Model("feature", nodes, [tensor("data", (1, 3, 32, 32))],
                 [tensor("feature", (1, FEATURE_SIZE, 1, 1))],
                 [const("w", wt), const("eps", np.full((1, 1, 1, 1), 1e-12, F32))], pre=SCALE)


def flow_net(name):
    # Class 1 logit 100 (mean(G, R) - 0.02), class 0 logit 0.
    return colour_net(name, 64, 64, [[0, 0, 0], [0, 50.0, 50.0]], [0.0, -2.0])


def bright_attack_net(name, size):
    # Probability of class 0 (attack) = sigmoid(40 (m - 0.8)).
    return colour_net(name, size, size, [[40.0 * v for v in GREY], [0, 0, 0]], [-32.0, 0.0])


def constant_net(name, size, values):
    return colour_net(name, size, size, [[0, 0, 0]] * len(values), values)


ATTACK_ORDER = [(4, "border"), (1, "video"), (8, "mask"), (2, "paper"), (32, "mask3d"), (16, "card")]


def attack_nets(constant):
    if constant:
        return {"border": constant_net("border_const", 224, [0.25]),
                "video": constant_net("video_const", 224, [0.0, 0.0]),
                "mask": constant_net("mask_const", 128, [0.0, 0.0]),
                "paper": constant_net("paper_const", 256, [0.0, 0.0]),
                "mask3d": constant_net("mask3d_const", 224, [0.25]),
                "card": constant_net("card_const", 256, [0.0, 0.0])}
    return {"border": constant_net("border", 224, [0.1]),
            "video": bright_attack_net("video", 224),
            "mask": constant_net("mask", 128, [2.0, 0.0]),  # 1 - p(class 0) = 0.12
            "paper": constant_net("paper", 256, [0.0, 2.0]),  # p(class 0) = 0.12
            "mask3d": constant_net("mask3d", 224, [0.1]),
            "card": bright_attack_net("card", 256)}


def package_nets(flags, constant=False):
    nets = [brightness_net("eye", 56, 56), brightness_net("mouth", 32, 64)]
    if flags & 64:
        nets.append(feature_net())
    nets += [flow_net("flow_action"), flow_net("flow_still")]
    attacks = attack_nets(constant)
    nets += [attacks[kind] for bit, kind in ATTACK_ORDER if flags & bit]
    return nets


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True)
    parser.add_argument("--pack", required=True)
    args = parser.parse_args()
    nets_dir = os.path.join(args.out, "nets")
    os.makedirs(nets_dir, exist_ok=True)

    blobs = {}

    def blob(model):
        if model.name not in blobs:
            write_model(model, nets_dir, args.pack)
            with open(os.path.join(nets_dir, model.name + ".syn"), "rb") as f:
                blobs[model.name] = f.read()
        return blobs[model.name]

    packages = [("attack%d.bin" % f, package_nets(f)) for f in (119, 127, 55, 0)]
    packages.append(("const_attack127.bin", package_nets(127, constant=True)))
    lines = []
    for name, nets in packages:
        parts = [blob(m) for m in nets]
        with open(os.path.join(args.out, name), "wb") as f:
            f.write(b"".join(parts))
        lines.append(name + " " + " ".join(str(len(p)) for p in parts))
        if name == "attack119.bin":
            whole = b"".join(parts)
            cut = sum(len(p) for p in parts[:6]) + len(parts[6]) // 2
            with open(os.path.join(args.out, "truncated_attack119.bin"), "wb") as f:
                f.write(whole[:cut])
            with open(os.path.join(args.out, "short_attack119.bin"), "wb") as f:
                f.write(whole[:10])
    with open(os.path.join(args.out, "blobs.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
