#!/usr/bin/python3
"""Writes the face detector's test models.

Every stage network scores a window by a steep function of its mean
brightness, so a white square on black is the one "face" they find:

  bright/        param, net1.mnn (proposal, 12-pixel cell, stride 2),
                 net2.mnn (refine, 24 x 24), net3.mnn (output, 48 x 48, five
                 key points at fixed places in the window)
  bright_am/     the same with angle and mask outputs on the last stage
  bright2/       a two-stage cascade: proposal and output only
  nets/          every stage network as a package (NAME.syn), among them the
                 faulty ones: too few outputs, a three-channel score map;
                 and the probes (identity networks of one and three channels)
  square.ppm     a 320 x 240 black picture with a white 28 x 28 square at
                 (140, 100): a square a little smaller than the smallest
                 window the cascade scans (min_size, 30 by default) is one
                 face wherever it lies

Regression outputs are zero. Output names sort byte-wise into the order the
stages read them: regression, key points, score, angle, mask.

Run with the interpreter that sees python3-onnx and numpy:
  /usr/bin/python3 gen_spotter_models.py --out DIR --pack SYNPACK
"""

import argparse
import os
import shutil
import sys

import numpy as np
from onnx import helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_test_models import F32, Model, const, tensor, write_model  # noqa: E402

# Where the output stage puts the five key points, relative to its window:
# x0, y0, x1, y1, ... (eyes, nose tip, mouth corners).
KEYPOINTS = [0.3, 0.35, 0.7, 0.35, 0.5, 0.55, 0.35, 0.75, 0.65, 0.75]
ANGLE = [0.1, 0.25, 0.9]  # the middle value is the face's angle
MASK = [0.2, 0.75]        # the second value is the face's mask value

# Score of a window: sigmoid(steep * (mean - shift)), the mean taken over the
# normalised input (value - 127.5) / 128, so black is about -1, white about 1.
PNET = dict(steep=12.0, shift=0.2)
RNET = dict(steep=20.0, shift=0.3)
ONET = dict(steep=40.0, shift=0.4)


class Net:
    """Builds one stage network node by node."""

    def __init__(self, name, channels, side):
        self.name = name
        self.channels = channels
        self.side = side
        self.nodes = []
        self.inits = []
        self.outputs = []

    def conv(self, src, dst, weights, bias, stride=1):
        w, b = dst + "_w", dst + "_b"
        self.inits += [const(w, weights), const(b, bias)]
        k = weights.shape[2:]
        self.nodes.append(helper.make_node("Conv", [src, w, b], [dst], kernel_shape=list(k),
                                           strides=[stride, stride]))

    def mean(self, stride=1):
        """One channel: the window's mean over every input channel."""
        c, k = self.channels, self.side
        self.conv("data", "mean", np.full((1, c, k, k), 1.0 / (c * k * k), F32), np.zeros(1, F32), stride)

    def constant(self, dst, values):
        """An output that ignores the picture: the given values per window."""
        v = np.asarray(values, F32)
        self.conv("mean", dst, np.zeros((len(v), 1, 1, 1), F32), v)

    def score(self, dst, steep, shift, classes=2):
        """Face score in the last channel; with two channels the first is
        its complement, as a two-class softmax gives."""
        if classes == 1:
            w, b = [steep], [-steep * shift]
        else:
            w = [-steep] + [steep] * (classes - 1)
            b = [steep * shift] + [-steep * shift] * (classes - 1)
        self.conv("mean", dst + "_z", np.asarray(w, F32).reshape(classes, 1, 1, 1), np.asarray(b, F32))
        self.nodes.append(helper.make_node("Sigmoid", [dst + "_z"], [dst]))

    def output(self, name, channels, spatial=None, flat=False):
        if flat:
            flat_name = name
            src = name + "_map"
            self.rename(name, src)
            self.nodes.append(helper.make_node("Flatten", [src], [flat_name], axis=1))
            self.outputs.append(tensor(flat_name, (1, channels)))
        else:
            h, w = spatial
            self.outputs.append(tensor(name, (1, channels, h, w)))

    def rename(self, old, new):
        for n in self.nodes:
            n.output[:] = [new if o == old else o for o in n.output]

    def model(self, order=None):
        outs = self.outputs
        if order:
            outs = sorted(outs, key=lambda t: order.index(t.name))
        return Model(self.name, self.nodes, [tensor("data", (1, self.channels, self.side, self.side))], outs,
                     self.inits)


def pnet(name="pnet", classes=2, outputs=("conv4-2", "prob1")):
    """Proposal stage: fully convolutional, 12-pixel windows moved by 2."""
    n = Net(name, 3, 12)
    n.mean(stride=2)
    if "conv4-2" in outputs:
        n.constant("conv4-2", [0, 0, 0, 0])
        n.output("conv4-2", 4, (1, 1))
    if "prob1" in outputs:
        n.score("prob1", classes=classes, **PNET)
        n.output("prob1", classes, (1, 1))
    # Declared in reverse: the package lists outputs in name order whatever
    # the graph says.
    return n.model(order=list(reversed(outputs)))


def rnet(name="rnet", outputs=("conv5-2", "prob1")):
    n = Net(name, 3, 24)
    n.mean()
    if "conv5-2" in outputs:
        n.constant("conv5-2", [0, 0, 0, 0])
        n.output("conv5-2", 4, flat=True)
    if "prob1" in outputs:
        n.score("prob1", **RNET)
        n.output("prob1", 2, flat=True)
    return n.model(order=list(reversed(outputs)))


def onet(name="onet", keypoints=True, angle=False, mask=False, classes=2):
    n = Net(name, 3, 48)
    n.mean()
    n.constant("conv6-2", [0, 0, 0, 0])
    n.output("conv6-2", 4, flat=True)
    if keypoints:
        n.constant("conv6-3", KEYPOINTS)
        n.output("conv6-3", len(KEYPOINTS), flat=True)
    n.score("prob1", classes=classes, **ONET)
    n.output("prob1", classes, flat=True)
    if angle:
        n.constant("rot-angle", ANGLE)
        n.output("rot-angle", 3, flat=True)
    if mask:
        n.constant("seg-mask", MASK)
        n.output("seg-mask", 2, flat=True)
    return n.model(order=[o.name for o in reversed(n.outputs)])


def probe(name, channels, side=8):
    """Gives back its input: what a stage network was fed."""
    return Model(name, [helper.make_node("Identity", ["data"], ["out"])], [tensor("data", (1, channels, side, side))],
                 [tensor("out", (1, channels, side, side))])


def nets():
    return [
        pnet(), rnet(), onet(), onet("onet_am", angle=True, mask=True),
        onet("onet_plain", keypoints=False), onet("onet_angle", keypoints=False, angle=True),
        onet("onet_mask", keypoints=False, mask=True), onet("onet_c1", classes=1),
        pnet("pnet_c3", classes=3), pnet("pnet_c1", classes=1), pnet("pnet_one", outputs=("prob1",)),
        rnet("rnet_one", outputs=("prob1",)),
        probe("probe1", 1), probe("probe3", 3),
    ]


def param_text(netnum, keypoints, angle, mask, thresholds, batches):
    lines = ["public_param_num 6", "net_param_num 2", "netnum %d" % netnum, "stride 2", "cellsize 12",
             "have_keypnt %d" % keypoints, "have_angle %d" % angle, "have_mask %d" % mask]
    for i, (t, b) in enumerate(zip(thresholds, batches), 1):
        lines += ["net%d_threshold %s" % (i, t), "net%d_batchsize %d" % (i, b)]
    return "\n".join(lines) + "\n"


FOLDERS = {
    "bright": (["pnet", "rnet", "onet"], (1, 0, 0), [0.6, 0.7, 0.7], [16, 64, 32]),
    "bright_am": (["pnet", "rnet", "onet_am"], (1, 1, 1), [0.6, 0.7, 0.7], [16, 64, 32]),
    "bright2": (["pnet", "onet"], (1, 0, 0), [0.6, 0.7], [16, 32]),
}


def write_folder(out, name, stages, flags, thresholds, batches):
    folder = os.path.join(out, name)
    os.makedirs(folder, exist_ok=True)
    for i, stage in enumerate(stages, 1):
        shutil.copyfile(os.path.join(out, "nets", stage + ".syn"), os.path.join(folder, "net%d.mnn" % i))
    with open(os.path.join(folder, "param"), "w") as f:
        f.write(param_text(len(stages), *flags, thresholds, batches))


def write_square(path, cols=320, rows=240, x=140, y=100, side=28):
    img = np.zeros((rows, cols, 3), np.uint8)
    img[y:y + side, x:x + side] = 255
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (cols, rows))
        f.write(img.tobytes())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True)
    parser.add_argument("--pack", required=True)
    args = parser.parse_args()
    nets_dir = os.path.join(args.out, "nets")
    os.makedirs(nets_dir, exist_ok=True)
    for model in nets():
        write_model(model, nets_dir, args.pack)
    for name, spec in FOLDERS.items():
        write_folder(args.out, name, *spec)
    write_square(os.path.join(args.out, "square.ppm"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
