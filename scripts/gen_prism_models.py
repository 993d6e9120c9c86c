#!/usr/bin/python3
"""Writes a model tree for the liveness engine of libPrism.so, made of the
small generated networks of the other modules' tests, and the engine
configurations that go with it.

Into the output folder:
  detect/faceDetector3_27_syn/   the "bright-square" face detector cascade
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

Run with the interpreter that sees python3-onnx and numpy:
  /usr/bin/python3 gen_prism_models.py --out DIR --pack SYNPACK
"""

import argparse
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_facematch_models as facematch  # noqa: E402
import gen_liveness_models as liveness  # noqa: E402
import gen_spotter_models as spotter  # noqa: E402
from gen_test_models import write_model  # noqa: E402


def write_detector(out, packer, work):
    nets = os.path.join(work, "nets")
    os.makedirs(nets, exist_ok=True)
    for model in (spotter.pnet(), spotter.rnet(), spotter.onet()):
        write_model(model, nets, packer)
    spotter.write_folder(work, "bright", *spotter.FOLDERS["bright"])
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
