#!/usr/bin/python3
"""Writes the tiny test networks of the inference core.

For every model NAME it writes into the output folder:
  NAME.onnx             the network (added operators in the "ai.synapse" domain)
  NAME.pre.txt          the preprocessing description of its package
  NAME.conv.txt         the converter description of its package
  NAME.syn              the model package (with --pack)
  NAME.input.npy        an input tensor, N x C x H x W float32 (when it has one)
  NAME.ref.OUTPUT.npy   the expected value of each output, computed with numpy

Run with the interpreter that sees python3-onnx and numpy:
  /usr/bin/python3 gen_test_models.py --out DIR [--pack SYNPACK] [--only NAME ...]
SYNPACK is the package tool, called as: synpack pack model.onnx conv.txt pre.txt out.syn
"""

import argparse
import os
import subprocess
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

DOMAIN = "ai.synapse"
F32 = np.float32


def hs(x):
    t = np.clip(x + F32(3), F32(0), F32(6)).astype(F32)
    return ((x * t) / F32(6)).astype(F32)


def relu6_caffe_mn(x):
    t = (x + F32(3)).astype(F32)
    out = (np.clip(t, F32(0), F32(6)) / F32(6)).astype(F32)
    out[t < 0] = 0
    out[t > 6] = 1
    return out


class Model:
    """One test network with its package values, input and references."""

    def __init__(self, name, nodes, inputs, outputs, initializers=(), x=None, refs=None, pre=None):
        self.name = name
        self.nodes = nodes
        self.inputs = inputs
        self.outputs = outputs
        self.initializers = list(initializers)
        self.x = x
        self.refs = refs or {}
        self.pre = dict(mean_type=0, mean_value_b=0.0, mean_value_g=0.0, mean_value_r=0.0, scale_value=1.0)
        if pre:
            self.pre.update(pre)

    def onnx_model(self):
        graph = helper.make_graph(self.nodes, self.name, self.inputs, self.outputs, initializer=self.initializers)
        model = helper.make_model(
            graph, opset_imports=[helper.make_opsetid("", 11), helper.make_opsetid(DOMAIN, 1)],
            producer_name="gen_test_models")
        model.ir_version = 7
        return model


def tensor(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, list(shape))


def const(name, array):
    return numpy_helper.from_array(np.asarray(array, dtype=F32), name)


def channel0_slice():
    """Constants of a Slice node that keeps channel 0."""
    return [numpy_helper.from_array(np.array([v], np.int64), n) for n, v in (("starts", 0), ("ends", 1), ("axes", 1))]


def op(kind, inputs, outputs, **attrs):
    return helper.make_node(kind, inputs, outputs, domain=DOMAIN, **attrs)


def identity_model(name, channels, pre=None, h=4, w=6):
    shape = (1, channels, h, w)
    return Model(name, [helper.make_node("Identity", ["data"], ["out"])], [tensor("data", shape)],
                 [tensor("out", shape)], pre=pre)


def activation_model(name, kind, fn):
    # The documented points first, then a ramp; 105 elements leave a tail of 1.
    table = [-4, -3, -1, 0, 1, 3, 4, -5, 1.5, 7]
    values = np.concatenate([np.array(table, F32), np.linspace(-6, 6, 95, dtype=F32)])
    x = values.reshape(1, 3, 5, 7)
    return Model(name, [op(kind, ["data"], ["out"])], [tensor("data", x.shape)], [tensor("out", x.shape)], x=x,
                 refs={"out": fn(x)})


def scale_ex_const():
    x = np.arange(24, dtype=F32).reshape(1, 6, 2, 2) - F32(5)
    s = np.array([1, 2, 3, 4], F32).reshape(1, 1, 2, 2)
    return Model("scale_ex", [op("Scale", ["data", "map"], ["out"], inputScale=1)], [tensor("data", x.shape)],
                 [tensor("out", x.shape)], [const("map", s)], x=x, refs={"out": (x * s).astype(F32)})


def scale_ex_batch():
    # The map is channel 0 of each batch entry: entry b scales by its own map.
    x = (np.arange(24, dtype=F32).reshape(2, 3, 2, 2) / F32(4)) - F32(2)
    s = x[:, 0:1]
    nodes = [helper.make_node("Slice", ["data", "starts", "ends", "axes"], ["map"]),
             op("Scale", ["data", "map"], ["out"], inputScale=1)]
    return Model("scale_ex_batch", nodes, [tensor("data", x.shape)], [tensor("out", x.shape)],
                 channel0_slice(), x=x, refs={"out": (x * s).astype(F32)})


def scale_plain():
    x = np.arange(12, dtype=F32).reshape(1, 3, 2, 2)
    s, b = np.array([2, -1, 0.5], F32), np.array([1, 0, -3], F32)
    ref = (x * s.reshape(1, 3, 1, 1) + b.reshape(1, 3, 1, 1)).astype(F32)
    return Model("scale_plain", [op("Scale", ["data", "s", "b"], ["out"])], [tensor("data", x.shape)],
                 [tensor("out", x.shape)], [const("s", s), const("b", b)], x=x, refs={"out": ref})


def reverse_model(name="reverse", axis=None):
    x = np.arange(24, dtype=F32).reshape(3, 2, 2, 2)
    attrs = {} if axis is None else {"axis": axis}
    return Model(name, [op("Reverse", ["data"], ["out"], **attrs)], [tensor("data", x.shape)],
                 [tensor("out", x.shape)], x=x, refs={"out": x[::-1].copy()})


def axpy_table():
    x = np.ones((1, 2, 2, 2), F32)
    a = np.array([2, -1], F32).reshape(1, 2, 1, 1)
    y = np.arange(8, dtype=F32).reshape(1, 2, 2, 2)
    return Model("axpy", [op("Axpy", ["a", "data", "y"], ["out"])], [tensor("data", x.shape)],
                 [tensor("out", x.shape)], [const("a", a), const("y", y)], x=x,
                 refs={"out": (x * a + y).astype(F32)})


def axpy_graph():
    x = (np.arange(24, dtype=F32).reshape(2, 3, 2, 2) - F32(11)) / F32(3)
    a = x.mean(axis=(2, 3), keepdims=True, dtype=np.float64).astype(F32)
    y = np.maximum(x, 0)
    nodes = [helper.make_node("GlobalAveragePool", ["data"], ["a"]), helper.make_node("Relu", ["data"], ["y"]),
             op("Axpy", ["a", "data", "y"], ["out"])]
    return Model("axpy_graph", nodes, [tensor("data", x.shape)], [tensor("out", x.shape)], x=x,
                 refs={"out": (x * a + y).astype(F32)}, pre=None)


def axpy_mismatch():
    a = np.ones((1, 3, 1, 1), F32)
    return Model("bad_axpy", [op("Axpy", ["a", "data", "data"], ["out"])], [tensor("data", (1, 2, 2, 2))],
                 [tensor("out", (1, 2, 2, 2))], [const("a", a)])


def scale_ex_mismatch():
    s = np.ones((1, 1, 3, 3), F32)
    return Model("bad_scale_ex", [op("Scale", ["data", "map"], ["out"], inputScale=1)],
                 [tensor("data", (1, 6, 2, 2))], [tensor("out", (1, 6, 2, 2))], [const("map", s)])


def named_outputs():
    x = np.array([-1, 0, 1, 2], F32).reshape(1, 1, 2, 2)
    nodes = [helper.make_node("Sigmoid", ["data"], ["prob"]), helper.make_node("Relu", ["data"], ["conv_a"]),
             helper.make_node("Neg", ["data"], ["b_mid"])]
    refs = {"prob": (1 / (1 + np.exp(-x))).astype(F32), "conv_a": np.maximum(x, 0), "b_mid": -x}
    outs = [tensor(n, x.shape) for n in ("prob", "conv_a", "b_mid")]
    return Model("outputs3", nodes, [tensor("data", x.shape)], outs, x=x, refs=refs)


def many_outputs(count):
    x = np.array([-1, 2], F32).reshape(1, 1, 1, 2)
    names = ["o%02d" % i for i in range(count)]
    nodes = [helper.make_node("Relu", ["data"], [n]) for n in names]
    return Model("outputs%d" % count, nodes, [tensor("data", x.shape)], [tensor(n, x.shape) for n in names], x=x,
                 refs={n: np.maximum(x, 0) for n in names})


def long_name():
    # An output name longer than the 255 characters a name slot holds.
    x = np.array([-1, 2], F32).reshape(1, 1, 1, 2)
    name = "n" * 300
    return Model("long_name", [helper.make_node("Relu", ["data"], [name])], [tensor("data", x.shape)],
                 [tensor(name, x.shape)], x=x)


def flat_input():
    # A network whose input has two dimensions only.
    return Model("flat", [helper.make_node("Relu", ["data"], ["out"])], [tensor("data", (2, 5))],
                 [tensor("out", (2, 5))])


def chain():
    # Every added operator in one network: what the run tool is checked on.
    x = (np.arange(96, dtype=F32).reshape(2, 3, 4, 4) - F32(48)) / F32(8)
    inits = channel0_slice()
    nodes = [op("HS", ["data"], ["h"]), helper.make_node("Slice", ["data", "starts", "ends", "axes"], ["m"]),
             op("ReLU6_CAFFE_MN", ["m"], ["mr"]), op("Scale", ["h", "mr"], ["hs_scaled"], inputScale=1),
             op("Reverse", ["hs_scaled"], ["reversed"]),
             helper.make_node("GlobalAveragePool", ["data"], ["a"]), helper.make_node("Relu", ["data"], ["y"]),
             op("Axpy", ["a", "data", "y"], ["axpy"])]
    h = hs(x)
    scaled = (h * relu6_caffe_mn(x[:, 0:1])).astype(F32)
    a = x.mean(axis=(2, 3), keepdims=True, dtype=np.float64).astype(F32)
    refs = {"reversed": scaled[::-1].copy(), "axpy": (x * a + np.maximum(x, 0)).astype(F32)}
    return Model("chain", nodes, [tensor("data", x.shape)], [tensor("reversed", x.shape), tensor("axpy", x.shape)],
                 inits, x=x, refs=refs)


def bench_model():
    # A small convolutional network in the shape of the face models.
    rng = np.random.default_rng(7)
    w1 = (rng.standard_normal((16, 3, 3, 3)) * 0.2).astype(F32)
    w2 = (rng.standard_normal((16, 16, 3, 3)) * 0.1).astype(F32)
    b1, b2 = np.zeros(16, F32), np.zeros(16, F32)
    conv = dict(kernel_shape=[3, 3], pads=[1, 1, 1, 1], strides=[1, 1])
    nodes = [helper.make_node("Conv", ["data", "w1", "b1"], ["c1"], **conv), op("HS", ["c1"], ["h1"]),
             helper.make_node("Conv", ["h1", "w2", "b2"], ["c2"], **conv),
             helper.make_node("GlobalAveragePool", ["c2"], ["g"]), op("ReLU6_CAFFE_MN", ["g"], ["a"]),
             op("Axpy", ["a", "c2", "h1"], ["prob"])]
    x = rng.standard_normal((1, 3, 64, 64)).astype(F32)
    return Model("bench", nodes, [tensor("data", x.shape)], [tensor("prob", (1, 16, 64, 64))],
                 [const("w1", w1), const("b1", b1), const("w2", w2), const("b2", b2)], x=x)


def all_models():
    return [
        identity_model("identity3", 3),
        identity_model("identity3_mean", 3, pre=dict(mean_type=1, mean_value_b=104.0, mean_value_g=117.0,
                                                      mean_value_r=123.0, scale_value=1.0)),
        identity_model("identity3_scale", 3, pre=dict(mean_type=0, scale_value=0.0039)),
        identity_model("identity1", 1),
        identity_model("identity4", 4),
        identity_model("identity2", 2),
        activation_model("hs", "HS", hs),
        activation_model("relu6", "ReLU6_CAFFE_MN", relu6_caffe_mn),
        scale_ex_const(), scale_ex_batch(), scale_plain(),
        reverse_model(), reverse_model("bad_reverse", axis=1),
        axpy_table(), axpy_graph(), axpy_mismatch(), scale_ex_mismatch(),
        named_outputs(), many_outputs(64), many_outputs(65), long_name(), flat_input(),
        chain(), bench_model(),
    ]


def description(entries):
    return "".join("%d %s %s %s\n" % e for e in entries)


def write_model(model, out, packer):
    base = os.path.join(out, model.name)
    onnx_model = model.onnx_model()
    onnx.checker.check_model(onnx_model)
    onnx.save(onnx_model, base + ".onnx")
    shape = [d.dim_value for d in model.inputs[0].type.tensor_type.shape.dim] + [1, 1]
    p = model.pre
    pre = [(1, "int32", shape[1], "input_channel"), (2, "int32", shape[2], "input_h"),
           (3, "int32", shape[3], "input_w"), (4, "int32", p["mean_type"], "mean_type"),
           (5, "float", repr(p["mean_value_b"]), "mean_value_b"), (6, "float", repr(p["mean_value_g"]), "mean_value_g"),
           (7, "float", repr(p["mean_value_r"]), "mean_value_r"), (8, "float", repr(p["scale_value"]), "scale_value")]
    conv = [(1, "string", "1.0", "converterVersion"), (2, "string", "opencv-dnn", "platformType"),
            (3, "string", "onnx", "sourceFramework")]
    with open(base + ".pre.txt", "w") as f:
        f.write(description(pre))
    with open(base + ".conv.txt", "w") as f:
        f.write(description(conv))
    if model.x is not None:
        np.save(base + ".input.npy", np.ascontiguousarray(model.x, F32))
    for name, value in model.refs.items():
        np.save("%s.ref.%s.npy" % (base, name), np.ascontiguousarray(value, F32))
    if packer:
        subprocess.run([packer, "pack", base + ".onnx", base + ".conv.txt", base + ".pre.txt", base + ".syn"],
                       check=True, stdout=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True)
    parser.add_argument("--pack")
    parser.add_argument("--only", nargs="*")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for model in all_models():
        if args.only and model.name not in args.only:
            continue
        write_model(model, args.out, args.pack)
    return 0


if __name__ == "__main__":
    sys.exit(main())
