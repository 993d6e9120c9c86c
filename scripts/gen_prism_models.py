#!/usr/bin/python3
"""Writes a model tree for the liveness engine of libPrism.so, made of the
small generated networks of the other modules' tests, and the engine
configurations that go with it.

Into the output folder:
  detect/faceDetector3_27_syn/   the "bright-square" face detector cascade,
                                 its output stage with a box regression
                                 (below)
  detect/VQR_Config3.0_1_1.xml   face features compared by cosine (192 floats),
                                 used by the enhance cross-check
  recog/recog.xml                face features with a float PLDA back end
  keypoint.syn                   the five-point landmark network
  quality.bin                    a face analysis container
  silent.stlwrd, nir.bin, image.bin
                                 the liveness models of modes 1, 2 and 3
  config_mode0.xml .. config_mode3.xml
                                 engine configurations that switch on every
                                 part the mode has (logs off)

The output stage's regression moves each side of a window onto the edge of
the bright face it shows, and grows a side the face reaches past by what the
detector's squaring of its output took off that side. So a box the detector
gave back, handed in again as the seed of the engine's regional search,
comes out where it went in, as a trained output stage keeps a still face; an
output stage without regression would shrink it by a tenth on every regional
pass.

Run with the interpreter that sees python3-onnx and numpy:
  /usr/bin/python3 gen_prism_models.py --out DIR --pack SYNPACK
"""

import argparse
import os
import shutil
import sys
import tempfile

import numpy as np
from onnx import helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_facematch_models as facematch  # noqa: E402
import gen_liveness_models as liveness  # noqa: E402
import gen_spotter_models as spotter  # noqa: E402
from gen_test_models import F32, write_model  # noqa: E402

# The output stage's window and how the detector squares its output box: of
# a box x1, y1 and s wide it reports the face 0.9 s wide, 0.05 s in from the
# left and 0.122 s down from the top. Regression values that undo this,
# relative to the reported face: left, top, right, bottom.
WINDOW = 48
GROW = [-0.05 / 0.9, -0.122 / 0.9, 0.05 / 0.9, (1.0 - 0.122) / 0.9 - 1.0]


def ceiling(n, src, dst, channels):
    """dst = 1 - min(1, max(0, src)) per channel, as relu(1 - relu(src)):
    how far a value stays below 1 (0 from 1 up, 1 from 0 down)."""
    n.nodes.append(helper.make_node("Relu", [src], [src + "_r"]))
    n.conv(src + "_r", dst + "_z", -np.eye(channels, dtype=F32).reshape(channels, channels, 1, 1),
           np.ones(channels, F32))
    n.nodes.append(helper.make_node("Relu", [dst + "_z"], [dst]))


def side_regression(n, axis, first, last):
    """The regression of the two sides across `axis` (3: left and right, 2:
    top and bottom) in channels `first` and `last` of four, the others 0."""
    k = WINDOW
    tag = "cols" if axis == 3 else "rows"
    # Whether a column (row) is part of the face: its mean brightness (0
    # black, 1 white; the input is normalised to -1 .. 1) a fifth or more.
    # Kept as 1 - face.
    shape = (1, 3, k, 1) if axis == 3 else (1, 3, 1, k)
    n.conv("data", tag + "_z", np.full(shape, 10.0 / (2 * 3 * k), F32), np.array([10.0 * 0.5 - 1.0], F32))
    ceiling(n, tag + "_z", tag + "_notface", 1)
    # Per position o, whether a face column lies at or before o (channels
    # 0..k-1) and at or after o (k..2k-1); then whether the face reaches the
    # first and the last column (2k, 2k+1). Kept as 1 - seen.
    cell = (lambda x: (0, x)) if axis == 3 else (lambda x: (x, 0))
    reach = np.zeros((2 * k + 2, 1) + ((1, k) if axis == 3 else (k, 1)), F32)
    for o in range(k):
        for x in range(k):
            if x <= o:
                reach[(o, 0) + cell(x)] = 2.0
            if x >= o:
                reach[(k + o, 0) + cell(x)] = 2.0
    reach[(2 * k, 0) + cell(0)] = 1.0
    reach[(2 * k + 1, 0) + cell(k - 1)] = 1.0
    # reach x face = reach x (1 - notface).
    n.conv(tag + "_notface", tag + "_reach", -reach, reach.sum(axis=(1, 2, 3)))
    ceiling(n, tag + "_reach", tag + "_unseen", 2 * k + 2)
    # The background before the face from each side as a share of the
    # window, mean(unseen): the first side moves in by it, the last one
    # back; a side the face reaches (its 'unseen' 0) grows.
    out = np.zeros((4, 2 * k + 2, 1, 1), F32)
    bias = np.zeros(4, F32)
    out[first, :k, 0, 0] = 1.0 / k
    out[last, k:2 * k, 0, 0] = -1.0 / k
    out[first, 2 * k, 0, 0] = -GROW[first]
    bias[first] = GROW[first]
    out[last, 2 * k + 1, 0, 0] = -GROW[last]
    bias[last] = GROW[last]
    n.conv(tag + "_unseen", tag + "_reg", out, bias)
    return tag + "_reg"


def regressing_onet():
    """The test cascade's output stage (spotter.onet) with the box regression
    above in place of zeros."""
    n = spotter.Net("onet_regress", 3, WINDOW)
    n.mean()
    cols = side_regression(n, 3, 0, 2)
    rows = side_regression(n, 2, 1, 3)
    n.nodes.append(helper.make_node("Add", [cols, rows], ["conv6-2"]))
    n.output("conv6-2", 4, flat=True)
    n.constant("conv6-3", spotter.KEYPOINTS)
    n.output("conv6-3", len(spotter.KEYPOINTS), flat=True)
    n.score("prob1", **spotter.ONET)
    n.output("prob1", 2, flat=True)
    return n.model(order=[o.name for o in reversed(n.outputs)])


def write_detector(out, packer, work):
    nets = os.path.join(work, "nets")
    os.makedirs(nets, exist_ok=True)
    onet = regressing_onet()
    for model in (spotter.pnet(), spotter.rnet(), onet):
        write_model(model, nets, packer)
    stages, flags, thresholds, batches = spotter.FOLDERS["bright"]
    spotter.write_folder(work, "bright", stages[:2] + [onet.name], flags, thresholds, batches)
    shutil.copytree(os.path.join(work, "bright"), os.path.join(out, "detect", "faceDetector3_27_syn"))


def write_features(out, packer, work):
    folder = os.path.join(work, "facematch")
    os.makedirs(folder, exist_ok=True)
    write_model(facematch.pooled(), folder, packer)
    facematch.write_lda_pca(folder)
    facematch.write_descriptions(folder)
    for target, description, files in (
            ("detect", "VQR_Config3.0_1_1.xml", ()),
            ("recog", "recog.xml", ("facematch_lda.bin", "facematch_pca.bin"))):
        dest = os.path.join(out, target)
        os.makedirs(dest, exist_ok=True)
        source = "facematch_cosine.xml" if target == "detect" else "facematch_plda.xml"
        shutil.copyfile(os.path.join(folder, source), os.path.join(dest, description))
        for name in ("fm_pooled.syn",) + files:
            shutil.copyfile(os.path.join(folder, name), os.path.join(dest, name))


def write_frontends(out, packer, work):
    liveness.tool_models(work, packer)
    tool = os.path.join(work, "tool")
    shutil.copyfile(os.path.join(tool, "landmark.syn"), os.path.join(out, "keypoint.syn"))
    for name in ("silent.stlwrd", "nir.bin", "image.bin"):
        shutil.copyfile(os.path.join(tool, name), os.path.join(out, name))


def write_quality(out, packer, work):
    """The face analysis test container: every module but race, each on a
    network that answers constants."""
    import gen_physiognomy_models as physiognomy
    folder = os.path.join(work, "physiognomy")
    os.makedirs(folder, exist_ok=True)
    wanted = {net for _, net in physiognomy.CONTAINER}
    blobs = {}
    for model in physiognomy.NETS:
        if model.name in wanted:
            write_model(model, folder, packer)
            with open(os.path.join(folder, model.name + ".syn"), "rb") as f:
                blobs[model.name] = f.read()
    with open(os.path.join(out, "quality.bin"), "wb") as f:
        f.write(physiognomy.container("20210705", "SY", [(n, blobs[net]) for n, net in physiognomy.CONTAINER]))


def config_text(mode):
    keys = [
        ("open_ir_face_detector", int(mode >= 2)), ("open_kpt_detector", 1), ("open_quality_detector", 1),
        ("open_liveness_detector", int(mode >= 1)), ("open_face_recog_detector", 1),
        ("max_image_height", 1080), ("max_image_width", 1920), ("nir_es_supp", 7), ("strl_es_supp", 2),
        ("gpu_id", 0), ("distance_detect", int(mode == 3)), ("save_log", 0), ("save_image", 0),
        ("load_confidence_model", 1), ("load_pose_model", 1), ("load_clarity_model", 1),
        ("att_thres_f", 0.5), ("att_thres_n", 0.5), ("nir_thres", 0.5), ("depth_thres_1", 0.5),
        ("depth_thres_2", 0.5), ("ir_thres", 0.5), ("det_color_thres", 0.7), ("det_ir_thres", 0.7),
        ("det_alone_thres", 0.7), ("det_conf_thres", 0.2), ("support_thres1", 0.95), ("support_thres2", 0.8),
        ("support_thres3", 0.5),
    ]
    lines = ['<?xml version="1.0"?>', "<opencv_storage>"]
    lines += ["<%s>%s</%s>" % (k, v, k) for k, v in keys]
    if mode >= 2:
        lines.append("<enhance_cpuids>0</enhance_cpuids>")
    lines.append("</opencv_storage>")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True)
    parser.add_argument("--pack", required=True)
    args = parser.parse_args()
    if os.path.isdir(args.out):
        shutil.rmtree(args.out)
    os.makedirs(args.out)
    with tempfile.TemporaryDirectory() as work:
        write_detector(args.out, args.pack, work)
        write_features(args.out, args.pack, work)
        write_frontends(args.out, args.pack, work)
        write_quality(args.out, args.pack, work)
    for mode in range(4):
        with open(os.path.join(args.out, "config_mode%d.xml" % mode), "w") as f:
            f.write(config_text(mode))
    return 0


if __name__ == "__main__":
    sys.exit(main())
