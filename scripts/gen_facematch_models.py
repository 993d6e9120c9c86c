#!/usr/bin/python3
"""Writes the small networks and the demo model descriptions of the face
features tests.

Networks (NAME.syn model packages, plus what gen_test_models.py writes
beside each):
  fm_pooled       BGR 64x64 face averaged down to 8x8 per channel: "fea", 192 values
  fm_pooled_grey  grey 64x64 averaged down to 8x8: "fea", 64 values
  fm_attr         BGR 64x64 with six outputs: "fea" (as fm_pooled), "value"
                  (channel means), "quad" (mean of B per quadrant), "rows" (mean
                  of G per horizontal band), "cols" (mean of R per vertical
                  band), "dark" (negated "quad")
  fm_two_channel  a two-channel input, which no image can feed

Demo model descriptions over fm_pooled (what the facematch tool and its
check run on), with their matrix files:
  facematch_plda.xml    float PLDA features, d = 128
  facematch_plda_q.xml  the same with 8-bit features
  facematch_cosine.xml  unit network features compared by cosine
and two face-like test images, face_a.ppm and face_b.ppm.

Run with the interpreter that sees python3-onnx and numpy:
  /usr/bin/python3 gen_facematch_models.py --out DIR --pack SYNPACK
"""

import argparse
import os
import sys

import numpy as np
from onnx import helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_test_models import F32, Model, int64s, slice_node, tensor, write_model  # noqa: E402

SIZE = 64
PRE = dict(mean_type=0, scale_value=1.0 / 255.0)


def pool(src, dst, kernel):
    return helper.make_node("AveragePool", [src], [dst], kernel_shape=list(kernel), strides=list(kernel))


def flatten(src, dst):
    return helper.make_node("Flatten", [src], [dst], axis=1)


def pooled(name="fm_pooled", channels=3):
    nodes = [pool("data", "p", (8, 8)), flatten("p", "fea")]
    return Model(name, nodes, [tensor("data", (1, channels, SIZE, SIZE))],
                 [tensor("fea", (1, channels * 64))], pre=PRE)


def attributes():
    inits = []
    nodes = [pool("data", "p", (8, 8)), flatten("p", "fea"),
             helper.make_node("GlobalAveragePool", ["data"], ["g"]), flatten("g", "value")]
    for k, (out, kernel) in enumerate((("quad", (32, 32)), ("rows", (16, SIZE)), ("cols", (SIZE, 16)))):
        node, init = slice_node("data", "ch%d" % k, [1], [k], [k + 1], "s%d" % k)
        nodes += [node, pool("ch%d" % k, out + "_p", kernel), flatten(out + "_p", out)]
        inits += init
    nodes.append(helper.make_node("Neg", ["quad"], ["dark"]))
    outs = [tensor("fea", (1, 192)), tensor("value", (1, 3)), tensor("quad", (1, 4)), tensor("rows", (1, 4)),
            tensor("cols", (1, 4)), tensor("dark", (1, 4))]
    return Model("fm_attr", nodes, [tensor("data", (1, 3, SIZE, SIZE))], outs, inits, pre=PRE)


def two_channel():
    nodes = [pool("data", "p", (4, 4)), flatten("p", "fea")]
    return Model("fm_two_channel", nodes, [tensor("data", (1, 2, 8, 8))], [tensor("fea", (1, 8))], pre=PRE)


def networks():
    return [pooled(), pooled("fm_pooled_grey", 1), attributes(), two_channel()]


# ---- demo descriptions ----

def matrix_record(m):
    m = np.ascontiguousarray(m, F32)
    return np.array([m.shape[0], m.shape[1], 5], "<i4").tobytes() + m.astype("<f4").tobytes()


def write_lda_pca(out, features=192, dim=128, seed=17):
    rng = np.random.default_rng(seed)
    pca = (rng.standard_normal((features, dim)) / np.sqrt(features)).astype(F32)
    common = np.ones(features, F32) @ pca
    mean = (0.9 * common / np.linalg.norm(common)).astype(F32).reshape(1, dim)
    a = (rng.standard_normal((dim, dim)) / np.sqrt(dim)).astype(F32)
    cross = (a @ a.T + np.eye(dim, dtype=F32)).astype(F32)
    # quadMat = -crossMat makes the PLDA score minus a Mahalanobis distance:
    # a face scores highest against itself.
    quad = (-cross).astype(F32)
    with open(os.path.join(out, "facematch_lda.bin"), "wb") as f:
        f.write(np.array([3], "<i4").tobytes() + matrix_record(mean) + matrix_record(cross) + matrix_record(quad))
    with open(os.path.join(out, "facematch_pca.bin"), "wb") as f:
        f.write(np.array([features, dim], "<i4").tobytes() + pca.astype("<f4").tobytes())


def description(lda):
    return ("<ModelType>modelp</ModelType>\n<VERSION>facematch-demo-1</VERSION>\n<Varnoq>\n"
            "  <NET><Weights>fm_pooled.syn</Weights><OutFeature>fea</OutFeature><Flip>true</Flip>"
            "<Encode>false</Encode></NET>\n  <LDA>%s</LDA>\n</Varnoq>\n" % lda)


def write_descriptions(out):
    plda = "<Model>facematch_lda.bin</Model><PCAModel>facematch_pca.bin</PCAModel><Mu>-0.25</Mu><Sigma>8</Sigma>"
    quant = "<QUANTIZE><Fmax>1.5</Fmax><Fmin>-1.5</Fmin><Pmax>1.5</Pmax><Pmin>-1.5</Pmin></QUANTIZE>"
    for name, lda in (("facematch_plda.xml", plda), ("facematch_plda_q.xml", plda + quant),
                      ("facematch_cosine.xml", "<Mu>90</Mu><Sigma>0.2</Sigma>")):
        with open(os.path.join(out, name), "w") as f:
            f.write(description(lda))


def face(seed):
    """A face-like BGR picture: skin oval, eyes and mouth placed per seed, noise."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:96, 0:80].astype(F32)
    img = np.zeros((96, 80, 3), F32) + rng.uniform(30, 90, 3)
    oval = ((x - 40) / 30) ** 2 + ((y - 48) / 40) ** 2 < 1
    img[oval] = rng.uniform(120, 220, 3)
    for cx, cy, r in ((28 + rng.integers(-4, 5), 38, 6), (52 + rng.integers(-4, 5), 38, 6),
                      (40, 68 + rng.integers(-5, 6), 9)):
        img[(x - cx) ** 2 + (y - cy) ** 2 < r * r] = rng.uniform(10, 70, 3)
    img += rng.normal(0, 8, img.shape)
    return np.clip(img, 0, 255).astype(np.uint8)


def write_ppm(path, bgr):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (bgr.shape[1], bgr.shape[0]))
        f.write(np.ascontiguousarray(bgr[:, :, ::-1]).tobytes())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True)
    parser.add_argument("--pack", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for model in networks():
        write_model(model, args.out, args.pack)
    write_lda_pca(args.out)
    write_descriptions(args.out)
    write_ppm(os.path.join(args.out, "face_a.ppm"), face(1))
    write_ppm(os.path.join(args.out, "face_b.ppm"), face(2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
