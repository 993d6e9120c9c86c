#!/usr/bin/python3
"""Writes the face analysis library's test networks and model container.

Every attribute network here ignores its picture and answers constants, so
each module decodes known values. Written into the output folder:

  nets/NAME.syn       one model package per network (and NAME.onnx beside it):
      constant nets, output "prob" (1 x K), input the module's own size:
        age           101 values, class 33 highest         -> age 33
        agegroup      (0.1, 0.6, 0.2, 0.1)                 -> ageGroup 1
        glass         (0.2, 0.5, 0.3)                      -> glass 1
        glass_sunglass (0.9, 0.1)                          -> glass 0
        glass_sunglass_on (0.2, 0.8)                       -> glass 2
        glass_blackframe (0.3, 0.7)                        -> glass 1
        procedure_mask (0.1)   hat (0.2)   photoquality (0.7)
        gender3       three-channel input, (0.7, 0.3)      -> gender 0, score 0.7
        gender1       one-channel input, (0.7, 0.3)        -> gender 1, score 0.3
        emotion       logits (0, 0, 2, 0, 0, 0, 0)         -> emotion 2
        faceconfidence (0.95)
        occlusion     (0.05, 0.02)                         -> occlusion 0.05
        clarity       (0.8, 0.2)                           -> clarity 0.8
        clarity7      (0, 0, 0, 0, 0, 0, 1)                -> clarity 0
        pose          (10, -15, 5, 0, 0.1)                 -> pitch 10, yaw -15, roll 5
        skin          (0.6, 0.4)                           -> skin 0.6
        eyesopen      (0.1, 0.9)                           -> eyeOpen 0.9 (both crops)
        eyesopen_one  (0.9): one value, too few to decode
        mouthopen     (0.8, 0.2)                           -> mouthOpen 0.2
        filter        logits (2, 0)                        -> faceFilter 0.881
        motion_blur   logits (0, 0, -100, -100, -100)      -> motionBlur 0.875
      named-output nets:
        gmo           softmax_0 (2, 1, 0), softmax_1 (0, 1), softmax_2 (1, 0)
        landmark      softmax_k (0, ln(k + 1)), k = 0..4   -> landmarkScores (k+1)/(k+2)
        landmark_no3  the same without softmax_3
        landmark_occ  softmax_0 (5, 0), softmax_k (0, k) for k = 1..3
        keypoints     pts: 212 values, point k at ((k % 11) / 10, (k // 11) / 10)
                      of the face's crop square
      probes, whose output "pixels" is their input as it arrived, channel
      planes one after the other:
        probe_eye (3 x 56 x 56), probe_c3_8 (3 x 8 x 8), probe_c3_64 (3 x 64 x 64)
  physiognomy_all.bin
      a container (version "20210705", inference type "SY") holding every
      module's record but race, each on the net named above (gender3,
      glass_sunglass, clarity, landmark)
  face.ppm            a 640 x 480 picture of grey level 128 (brightness 128/255)

Run with the interpreter that sees python3-onnx and numpy:
  /usr/bin/python3 gen_physiognomy_models.py --out DIR --pack SYNPACK
"""

import argparse
import math
import os
import struct
import sys

import numpy as np
from onnx import helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_test_models import F32, Model, const, tensor, write_model  # noqa: E402

GREY = 1
COLOUR = 3


def constant_net(name, channels, h, w, outputs):
    """outputs: list of (output name, values). Each output is a zero 1 x 1
    convolution of the picture's mean plus the values as bias: 1 x K, the
    values exactly, whatever the picture holds."""
    nodes = [helper.make_node("GlobalAveragePool", ["data"], ["mean"])]
    inits, outs = [], []
    for i, (out, values) in enumerate(outputs):
        k = len(values)
        wt, b = "w%d" % i, "b%d" % i
        inits += [const(wt, np.zeros((k, channels, 1, 1), F32)), const(b, np.asarray(values, F32))]
        nodes += [helper.make_node("Conv", ["mean", wt, b], ["c%d" % i], kernel_shape=[1, 1]),
                  helper.make_node("Flatten", ["c%d" % i], [out], axis=1)]
        outs.append(tensor(out, (1, k)))
    return Model(name, nodes, [tensor("data", (1, channels, h, w))], outs, inits)


def prob_net(name, channels, h, w, values):
    return constant_net(name, channels, h, w, [("prob", values)])


def probe_net(name, channels, h, w):
    """The input unchanged, flattened: 1 x (channels * h * w)."""
    nodes = [helper.make_node("Flatten", ["data"], ["pixels"], axis=1)]
    return Model(name, nodes, [tensor("data", (1, channels, h, w))], [tensor("pixels", (1, channels * h * w))])


def age_values():
    v = [0.0] * 101
    v[33] = 1.0
    return v


def keypoint_values():
    v = []
    for k in range(106):
        v += [(k % 11) / 10.0, (k // 11) / 10.0]
    return v


def landmark_heads(skip=()):
    return [("softmax_%d" % k, [0.0, math.log(k + 1)]) for k in range(5) if k not in skip]


NETS = [
    prob_net("age", GREY, 64, 64, age_values()),
    prob_net("agegroup", GREY, 64, 64, [0.1, 0.6, 0.2, 0.1]),
    prob_net("glass", COLOUR, 48, 48, [0.2, 0.5, 0.3]),
    prob_net("glass_sunglass", COLOUR, 32, 32, [0.9, 0.1]),
    prob_net("glass_sunglass_on", COLOUR, 32, 32, [0.2, 0.8]),
    prob_net("glass_blackframe", COLOUR, 32, 48, [0.3, 0.7]),
    prob_net("procedure_mask", COLOUR, 64, 64, [0.1]),
    prob_net("hat", COLOUR, 64, 64, [0.2]),
    prob_net("gender3", COLOUR, 48, 48, [0.7, 0.3]),
    prob_net("gender1", GREY, 64, 64, [0.7, 0.3]),
    prob_net("emotion", GREY, 48, 48, [0, 0, 2, 0, 0, 0, 0]),
    prob_net("faceconfidence", GREY, 32, 32, [0.95]),
    prob_net("occlusion", COLOUR, 64, 64, [0.05, 0.02]),
    prob_net("clarity", GREY, 32, 32, [0.8, 0.2]),
    prob_net("clarity7", GREY, 32, 32, [0, 0, 0, 0, 0, 0, 1]),
    prob_net("pose", COLOUR, 64, 64, [10, -15, 5, 0, 0.1]),
    prob_net("skin", COLOUR, 32, 32, [0.6, 0.4]),
    prob_net("eyesopen", COLOUR, 56, 56, [0.1, 0.9]),
    prob_net("eyesopen_one", COLOUR, 56, 56, [0.9]),
    prob_net("mouthopen", GREY, 32, 64, [0.8, 0.2]),
    prob_net("photoquality", COLOUR, 64, 64, [0.7]),
    prob_net("filter", COLOUR, 128, 128, [2, 0]),
    prob_net("motion_blur", COLOUR, 64, 64, [0, 0, -100, -100, -100]),
    constant_net("gmo", COLOUR, 64, 64, [("softmax_0", [2, 1, 0]), ("softmax_1", [0, 1]), ("softmax_2", [1, 0])]),
    constant_net("landmark", COLOUR, 64, 64, landmark_heads()),
    constant_net("landmark_no3", COLOUR, 64, 64, landmark_heads(skip=(3,))),
    constant_net("landmark_occ", COLOUR, 64, 64, [("softmax_0", [5, 0])] +
                 [("softmax_%d" % k, [0, k]) for k in (1, 2, 3)]),
    constant_net("keypoints", COLOUR, 112, 112, [("pts", keypoint_values())]),
    probe_net("probe_eye", COLOUR, 56, 56),
    probe_net("probe_c3_8", COLOUR, 8, 8),
    probe_net("probe_c3_64", COLOUR, 64, 64),
]

# Record name and net of the full container, in the loader's name order.
CONTAINER = [
    ("age", "age"), ("ageGroup", "agegroup"), ("glass", "glass"), ("glassSunglass", "glass_sunglass"),
    ("glassBlackframe", "glass_blackframe"), ("procedureMask", "procedure_mask"), ("hat", "hat"),
    ("gender", "gender3"), ("emotion", "emotion"), ("faceconfidence", "faceconfidence"),
    ("occlusion", "occlusion"), ("pose", "pose"), ("skin", "skin"), ("eyesopen", "eyesopen"),
    ("mouthopen", "mouthopen"), ("clarity", "clarity"), ("photoquality", "photoquality"),
    ("glassMaskOcclusion", "gmo"), ("landmark", "landmark"), ("keypoints", "keypoints"),
    ("landmarkOcc", "landmark_occ"), ("filter", "filter"), ("motionBlur", "motion_blur"),
]


def record(name, version, data):
    n = name.encode("ascii")
    v = version.encode("ascii")[:8].ljust(8, b"\0")
    return struct.pack("<I", len(n)) + n + v + struct.pack("<Q", len(data)) + data


def container(version, infer_type, records):
    head = b"physiognomy" + version.encode("ascii")[:8].ljust(8, b"\0") + infer_type.encode("ascii")[:2]
    return head + b"".join(record(n, "v1", d) for n, d in records) + b"physiognomyend"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True)
    parser.add_argument("--pack", required=True)
    args = parser.parse_args()
    nets_dir = os.path.join(args.out, "nets")
    os.makedirs(nets_dir, exist_ok=True)
    blobs = {}
    for model in NETS:
        write_model(model, nets_dir, args.pack)
        with open(os.path.join(nets_dir, model.name + ".syn"), "rb") as f:
            blobs[model.name] = f.read()
    with open(os.path.join(args.out, "physiognomy_all.bin"), "wb") as f:
        f.write(container("20210705", "SY", [(n, blobs[net]) for n, net in CONTAINER]))
    with open(os.path.join(args.out, "face.ppm"), "wb") as f:
        f.write(b"P6\n640 480\n255\n" + bytes([128]) * (640 * 480 * 3))
    return 0


if __name__ == "__main__":
    sys.exit(main())
