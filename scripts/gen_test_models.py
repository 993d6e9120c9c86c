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


def constant_input():
    """A network whose only graph input is a constant: the engine folds it
    whole and nothing is left to feed."""
    c = np.array([-1, 2, -3, 4], F32).reshape(1, 1, 2, 2)
    return Model("constant_input", [helper.make_node("Reshape", ["data", "shape"], ["out"])],
                 [tensor("data", c.shape)], [tensor("out", (4,))], [const("data", c), int64s("shape", [4])])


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


def typed_tensors():
    """Tensors stored in their typed fields rather than as raw bytes, one of
    them in a Constant node: a seed of the loader's fuzz replay."""
    x = np.arange(12, dtype=F32).reshape(1, 2, 2, 3) - F32(4)
    scale = helper.make_tensor("scale", TensorProto.FLOAT, [1, 2, 1, 1], [2.0, -1.0])
    shape = helper.make_tensor("shape", TensorProto.INT64, [2], [1, 12])
    bias = helper.make_tensor("bias_value", TensorProto.FLOAT, [1, 2, 1, 1], [0.5, 1.5])
    nodes = [helper.make_node("Constant", [], ["bias"], value=bias), helper.make_node("Mul", ["data", "scale"], ["m"]),
             helper.make_node("Add", ["m", "bias"], ["a"]), helper.make_node("Reshape", ["a", "shape"], ["out"])]
    ref = (x * np.array([2, -1], F32).reshape(1, 2, 1, 1) + np.array([0.5, 1.5], F32).reshape(1, 2, 1, 1))
    return Model("typed_tensors", nodes, [tensor("data", x.shape)], [tensor("out", (1, 12))], [scale, shape], x=x,
                 refs={"out": ref.reshape(1, 12).astype(F32)})


# ---- GRU, crops, Dot, MergedCrps and Interp ----


def int64s(name, values):
    return numpy_helper.from_array(np.array(values, np.int64), name)


def sigmoid(v):
    return (F32(1) / (F32(1) + np.exp(-v))).astype(F32)


def gru_weights(inputs, hidden, seed):
    rng = np.random.default_rng(seed)
    g = 3 * hidden
    return [(rng.standard_normal(shape) * 0.5).astype(F32)
            for shape in ((inputs, g), (hidden, g), (g,), (hidden,))]


def gru_ref(x, w, r, b, brc):
    """Hidden states of every step; x is T x B x h x w, the result T x B x 1 x H."""
    steps, batch = x.shape[0], x.shape[1]
    hid = r.shape[0]
    rows = x.reshape(steps * batch, -1)
    gates = (rows @ w + b).astype(F32)
    cand_in = gates[:, 2 * hid:].copy()
    gates[:, 2 * hid:] = brc
    h = np.zeros((batch, hid), F32)
    out = np.zeros((steps * batch, hid), F32)
    for t in range(steps):
        a = (h @ r + gates[t * batch:(t + 1) * batch]).astype(F32)
        rg, zg = sigmoid(a[:, :hid]), sigmoid(a[:, hid:2 * hid])
        c = np.tanh(rg * a[:, 2 * hid:] + cand_in[t * batch:(t + 1) * batch]).astype(F32)
        h = ((F32(1) - zg) * c + zg * h).astype(F32)
        out[t * batch:(t + 1) * batch] = h
    return out.reshape(steps, batch, 1, hid)


def gru_input(shape):
    return (np.sin(np.arange(np.prod(shape), dtype=F32) * F32(0.7)) * F32(1.5)).reshape(shape).astype(F32)


GRU_X = (3, 5, 2, 3)  # T = 3 steps of B = 5 sequences with 6 features
GRU_H = 4


def gru_model(name="gru", x_shape=GRU_X, second_input=False):
    x = gru_input(x_shape)
    ws = gru_weights(x_shape[2] * x_shape[3], GRU_H, 3)
    names = ["W", "R", "b", "bRc"]
    inputs = ["data"] + names + (["h0"] if second_input else [])
    nodes = ([helper.make_node("Relu", ["data"], ["h0"])] if second_input else []) + [
        op("GRU", inputs, ["out"], hiddenSize=GRU_H, reserved0=7, reserved2=9)]
    out_shape = (x_shape[0], x_shape[1], 1, GRU_H)
    return Model(name, nodes, [tensor("data", x.shape)], [tensor("out", out_shape)],
                 [const(n, v) for n, v in zip(names, ws)], x=x, refs={"out": gru_ref(x, *ws)})


def gru_oracle():
    """The same layer through the engine's own ONNX GRU, whose gates run z, r, h
    and whose linear_before_reset form is the one GRU computes."""
    x = gru_input(GRU_X)
    w, r, b, brc = gru_weights(GRU_X[2] * GRU_X[3], GRU_H, 3)
    hid = GRU_H

    def zrh(m):
        return np.concatenate([m[:, hid:2 * hid], m[:, :hid], m[:, 2 * hid:]], axis=1).T[None]

    zeros = np.zeros(hid, F32)
    bias = np.concatenate([b[hid:2 * hid], b[:hid], b[2 * hid:], zeros, zeros, brc])[None]
    steps, batch = GRU_X[0], GRU_X[1]
    inits = [const("W", zrh(w)), const("R", zrh(r)), const("B", bias),
             const("h0", np.zeros((1, batch, hid), F32)),
             int64s("seq_shape", [steps, batch, -1]), int64s("out_shape", [steps, batch, 1, hid])]
    nodes = [helper.make_node("Reshape", ["data", "seq_shape"], ["seq"]),
             helper.make_node("GRU", ["seq", "W", "R", "B", "", "h0"], ["y"], hidden_size=hid,
                              linear_before_reset=1),
             helper.make_node("Reshape", ["y", "out_shape"], ["out"])]
    return Model("gru_oracle", nodes, [tensor("data", x.shape)], [tensor("out", (steps, batch, 1, hid))], inits,
                 x=x, refs={"out": gru_ref(x, w, r, b, brc)})


def crop_attrs(*entries):
    """Crop entries as node attributes: (offsets, sizes[, axis]) each."""
    attrs = {}
    for k, e in enumerate(entries):
        if e[0] is not None:
            attrs["offsets_%d" % k] = list(e[0])
        if e[1] is not None:
            attrs["sizes_%d" % k] = list(e[1])
        if len(e) > 2:
            attrs["axis_%d" % k] = e[2]
    return attrs


def ramp(shape, scale=0.25, shift=0.0):
    return (np.arange(np.prod(shape), dtype=F32) * F32(scale) - F32(shift)).reshape(shape).astype(F32)


def crop_model():
    x = ramp((2, 5, 6, 7))
    # Rows and columns; columns only; one offset for both with two sizes.
    attrs = crop_attrs(([1, 2], [3, 4]), ([3], [2], 3), ([2], [4, 5]))
    refs = {"c0": x[:, :, 1:4, 2:6], "c1": x[:, :, :, 3:5], "c2": x[:, :, 2:6, 2:7]}
    return Model("crop", [op("Crop_CAFFE_MN", ["data"], ["c0", "c1", "c2"], **attrs)], [tensor("data", x.shape)],
                 [tensor(n, v.shape) for n, v in refs.items()], x=x, refs={n: v.copy() for n, v in refs.items()})


def crop_shared():
    x = ramp((1, 3, 4, 5), shift=3)
    refs = {"s0": x[:, :, 0:2, 1:4].copy(), "s1": x[:, :, 0:2, 1:4].copy()}
    node = op("Crop_CAFFE_MN", ["data"], ["s0", "s1"], outputCount=2, **crop_attrs(([0, 1], [2, 3])))
    return Model("crop_shared", [node], [tensor("data", x.shape)], [tensor(n, v.shape) for n, v in refs.items()],
                 x=x, refs=refs)


def operand_positions():
    """Added operators whose constant operands sit where the engine would not
    guess them: each must compute with the operands of its node positions."""
    x = (np.arange(48, dtype=F32).reshape(2, 4, 2, 3) - F32(20)) / F32(7)
    rng = np.random.default_rng(17)
    xc = rng.standard_normal(x.shape).astype(F32)
    yc = rng.standard_normal(x.shape).astype(F32)
    w, r, b, brc = gru_weights(6, GRU_H, 5)
    inits = channel0_slice() + [const("xc", xc), const("yc", yc), int64s("s3", [-1, 4, 6]),
                                const("sizes", np.array([1, 1, 9], F32)), const("W", w), const("R", r),
                                const("b", b), const("bRc", brc), const("h0", np.ones((1, 4, 1, GRU_H), F32))]
    nodes = [helper.make_node("GlobalAveragePool", ["data"], ["a"]),
             helper.make_node("Slice", ["data", "starts", "ends", "axes"], ["map"]),
             helper.make_node("Reshape", ["data", "s3"], ["seq"]),
             op("Axpy", ["a", "data", "yc"], ["axpy_y"]),
             op("Axpy", ["a", "xc", "data"], ["axpy_x"]),
             op("Scale", ["xc", "map"], ["scaled"], inputScale=1),
             op("Interp", ["seq", "sizes"], ["resampled"], resizeType=2, outputWidth=9),
             op("GRU", ["data", "W", "R", "b", "bRc", "h0"], ["gru"], hiddenSize=GRU_H)]
    a = x.mean(axis=(2, 3), keepdims=True, dtype=np.float64).astype(F32)
    refs = {"axpy_y": (x * a + yc).astype(F32), "axpy_x": (xc * a + x).astype(F32),
            "scaled": (xc * x[:, 0:1]).astype(F32), "resampled": linear_ref(x.reshape(2, 4, 6), (9,), False),
            "gru": gru_ref(x, w, r, b, brc)}
    return Model("operand_positions", nodes, [tensor("data", x.shape)],
                 [tensor(n, v.shape) for n, v in refs.items()], inits, x=x, refs=refs)


def crop_one_entry():
    """One crop entry shared by the node's two outputs, without outputCount."""
    x = ramp((1, 3, 4, 5), shift=2)
    refs = {"w0": x[:, :, 1:3, 0:4].copy(), "w1": x[:, :, 1:3, 0:4].copy()}
    node = op("Crop_CAFFE_MN", ["data"], ["w0", "w1"], **crop_attrs(([1, 0], [2, 4])))
    return Model("crop_one_entry", [node], [tensor("data", x.shape)], [tensor(n, v.shape) for n, v in refs.items()],
                 x=x, refs=refs)


def slice_node(src, dst, axes, starts, ends, tag):
    inits = [int64s(tag + "_s", starts), int64s(tag + "_e", ends), int64s(tag + "_a", axes)]
    return helper.make_node("Slice", [src, tag + "_s", tag + "_e", tag + "_a"], [dst]), inits


def roi_eltwise():
    x = ramp((2, 3, 6, 7), shift=5)
    n1, i1 = slice_node("data", "a1", [2, 3], [0, 0], [3, 4], "sl1")
    n2, i2 = slice_node("data", "m2", [2, 3], [4, 5], [6, 7], "sl2")
    a1, a2 = x[:, :, 0:3, 0:4], -x[:, :, 4:6, 5:7]
    nodes = [n1, n2, helper.make_node("Neg", ["m2"], ["a2"]), helper.make_node("Relu", ["a1"], ["a1r"]),
             op("ROIEltwise", ["data", "a1", "a2"], ["paired"], reserved0=3,
                **crop_attrs(([2, 3], [3, 4]), ([1], [2]))),
             op("ROIEltwise", ["data", "a1", "a1r"], ["shared"], **crop_attrs(([1, 2], [3, 4], 2))),
             op("ROIEltwise", ["data"], ["alone"], **crop_attrs(([0], [1])))]
    paired = x.copy()
    paired[:, :, 2:5, 3:7] += a1
    paired[:, :, 1:3, 1:3] += a2
    shared = x.copy()
    shared[:, :, 1:4, 2:6] += a1
    shared[:, :, 1:4, 2:6] += np.maximum(a1, 0)
    refs = {"paired": paired, "shared": shared, "alone": x.copy()}
    return Model("roi_eltwise", nodes, [tensor("data", x.shape)], [tensor(n, x.shape) for n in refs], i1 + i2,
                 x=x, refs=refs)


def dot_model():
    x = (np.cos(np.arange(48, dtype=F32)) * F32(2)).reshape(2, 4, 3, 2).astype(F32)
    s = sigmoid(x)
    inits = [int64s("shape_b", [-1, 6, 4, 1]), int64s("shape_row", [-1, 1, 1, 24])]
    nodes = [helper.make_node("Sigmoid", ["data"], ["s"]),
             helper.make_node("Reshape", ["data", "shape_b"], ["xb"]),
             helper.make_node("Reshape", ["s", "shape_row"], ["srow"]),
             op("Dot", ["data", "xb"], ["c_plain"], axisA=2, axisB=2),
             op("Dot", ["data", "s"], ["c_ta"], axisA=2, axisB=2, transposeA=1),
             op("Dot", ["data", "data"], ["c_tb"], axisA=3, axisB=3, transposeB=1),
             op("Dot", ["data", "srow"], ["c_tt"], axisA=4, axisB=1, transposeA=1, transposeB=1)]
    refs = {}
    for n, a, b in (("c_plain", x.reshape(2, 4, 6), x.reshape(2, 6, 4)),
                    ("c_ta", x.reshape(2, 4, 6).transpose(0, 2, 1), s.reshape(2, 4, 6)),
                    ("c_tb", x.reshape(2, 12, 2), x.reshape(2, 12, 2).transpose(0, 2, 1)),
                    ("c_tt", x.reshape(2, 24, 1).transpose(0, 2, 1), s.reshape(2, 1, 24).transpose(0, 2, 1))):
        c = np.matmul(a.astype(np.float64), b.astype(np.float64)).astype(F32)
        refs[n] = c.reshape(2, c.shape[1], c.shape[2], 1)
    return Model("dot", nodes, [tensor("data", x.shape)], [tensor(n, v.shape) for n, v in refs.items()], inits,
                 x=x, refs=refs)


def merged_crps_ref(x, y):
    c0, c1 = x.shape[1], y.shape[1]
    co = (c0 + c1) // 2
    outs = [np.zeros((x.shape[0], co) + x.shape[2:], F32) for _ in range(2)]
    for c in range(c0):
        outs[c % 2][:, c // 2] = x[:, c]
    for c in range(c1):
        outs[c % 2][:, c0 // 2 + c // 2] = y[:, c]
    return outs


def merged_crps():
    x = ramp((2, 6, 2, 3), shift=4)
    nx, ix = slice_node("data", "x4", [1], [0], [4], "sx")
    ny, iy = slice_node("data", "y2", [1], [4], [6], "sy")
    nx2, ix2 = slice_node("data", "x2", [1], [0], [2], "sx2")
    nodes = [nx, ny, nx2, helper.make_node("Neg", ["x2"], ["y_neg"]),
             op("MergedCrps", ["x4", "y2"], ["even", "odd"], reserved0=1, reserved1=[2, 3]),
             op("MergedCrps", ["y2", "y_neg"], ["even_2_2", "odd_2_2"])]
    e, o = merged_crps_ref(x[:, 0:4], x[:, 4:6])
    e1, o1 = merged_crps_ref(x[:, 4:6], -x[:, 0:2])
    refs = {"even": e, "odd": o, "even_2_2": e1, "odd_2_2": o1}
    return Model("merged_crps", nodes, [tensor("data", x.shape)], [tensor(n, v.shape) for n, v in refs.items()],
                 ix + iy + ix2, x=x, refs=refs)


def area_windows(i, o):
    return [(k * i // o, -((-(k + 1) * i) // o)) for k in range(o)]


def area_ref(x, out_spatial):
    """Area pooling of the last len(out_spatial) axes, window sums in float64."""
    k = len(out_spatial)
    lead = x.shape[:-k]
    out = np.zeros(lead + tuple(out_spatial), F32)
    windows = [area_windows(i, o) for i, o in zip(x.shape[-k:], out_spatial)]
    for idx in np.ndindex(*out_spatial):
        sl = tuple(slice(*windows[a][idx[a]]) for a in range(k))
        block = x[(Ellipsis,) + sl].astype(np.float64)
        out[(Ellipsis,) + idx] = block.mean(axis=tuple(range(-k, 0)))
    return out


def linear_taps(i, o, align):
    """Source indices and weights of one axis, in float32 as the kernel forms them."""
    r = F32(0)
    if o > 1:
        r = F32(i - 1) / F32(o - 1) if align else F32(i) / F32(o)
    taps = []
    for k in range(o):
        if o == i:
            taps.append((k, k, F32(1), F32(0)))
            continue
        xk = r * F32(k) if align else max(r * (F32(k) + F32(0.5)) - F32(0.5), F32(0))
        i0 = min(int(xk), i - 1)
        l1 = F32(xk - F32(i0))
        taps.append((i0, i0 + 1 if i0 < i - 1 else i0, F32(1) - l1, l1))
    return taps


def linear_ref(x, out_spatial, align):
    k = len(out_spatial)
    out = x.astype(np.float64)
    # Separable: blend one axis after the other (float64, then float32).
    for a, o in enumerate(out_spatial):
        axis = x.ndim - k + a
        taps = linear_taps(out.shape[axis], o, align)
        i0 = np.array([t[0] for t in taps]); i1 = np.array([t[1] for t in taps])
        l0 = np.array([t[2] for t in taps], np.float64); l1 = np.array([t[3] for t in taps], np.float64)
        shape = [1] * out.ndim
        shape[axis] = o
        out = np.take(out, i0, axis=axis) * l0.reshape(shape) + np.take(out, i1, axis=axis) * l1.reshape(shape)
    return out.astype(F32)


def nearest_ref(x, out_spatial, scales):
    k = len(out_spatial)
    out = x
    for a, o in enumerate(out_spatial):
        axis = x.ndim - k + a
        i = x.shape[axis]
        s = scales[a]
        if o == i:
            idx = list(range(o))
        elif o == 2 * i:
            idx = [t // 2 for t in range(o)]
        else:
            step = F32(1) / F32(s) if s > 0 else F32(i) / F32(o)
            idx = [min(int(np.floor(F32(t) * step)), i - 1) for t in range(o)]
        out = np.take(out, idx, axis=axis)
    return out.astype(F32)


def interp_model():
    x = (np.sin(np.arange(120, dtype=F32) * F32(0.37)) * F32(3)).reshape(2, 6, 2, 5).astype(F32)
    r3, r5, r3b = x.reshape(2, 6, 10), x.reshape(2, 2, 3, 2, 5), x.reshape(2, 15, 4)
    inits = [int64s(n, (-1,) + v.shape[1:]) for n, v in (("s3", r3), ("s5", r5), ("s3b", r3b))]
    cases = [
        ("area3", "r3", dict(resizeType=4, outputWidth=4), area_ref(r3, (4,))),
        ("area4", "data", dict(resizeType=4, outputHeight=3, outputWidth=3), area_ref(x, (3, 3))),
        ("area5", "r5", dict(resizeType=4, outputDepth=2, outputHeight=1, outputWidth=3), area_ref(r5, (2, 1, 3))),
        ("lin3a", "r3", dict(resizeType=2, alignCorners=1, outputWidth=7), linear_ref(r3, (7,), True)),
        ("lin3", "r3", dict(resizeType=2, widthScale=0.5), linear_ref(r3, (5,), False)),
        # Output height and width alone do not count: all three extents come from the scales.
        ("lin5", "r5", dict(resizeType=2, depthScale=2.0, heightScale=1.5, widthScale=0.4, outputHeight=99,
                            outputWidth=99), linear_ref(r5, (6, 3, 2), False)),
        ("near3", "r3b", dict(resizeType=1, widthScale=2.5), nearest_ref(r3b, (10,), (2.5,))),
        ("near5", "r5", dict(resizeType=1, outputDepth=7, outputHeight=4, outputWidth=5),
         nearest_ref(r5, (7, 4, 5), (0, 0, 0))),
    ]
    nodes = [helper.make_node("Reshape", ["data", "s3"], ["r3"]), helper.make_node("Reshape", ["data", "s5"], ["r5"]),
             helper.make_node("Reshape", ["data", "s3b"], ["r3b"])]
    nodes += [op("Interp", [src], [n], **attrs) for n, src, attrs, _ in cases]
    refs = {n: ref for n, _, _, ref in cases}
    return Model("interp", nodes, [tensor("data", x.shape)], [tensor(n, v.shape) for n, v in refs.items()], inits,
                 x=x, refs=refs)


def all_ops():
    """Every added operator in one network: what the run tool is checked on."""
    x = (np.arange(128, dtype=F32).reshape(2, 4, 4, 4) - F32(64)) / F32(16)
    w, r, b, brc = gru_weights(16, 3, 11)
    inits = channel0_slice() + [const("W", w), const("R", r), const("b", b), const("bRc", brc),
                                int64s("s3", [-1, 4, 16])]
    nodes = [op("HS", ["data"], ["h"]), helper.make_node("Slice", ["data", "starts", "ends", "axes"], ["m"]),
             op("ReLU6_CAFFE_MN", ["m"], ["mr"]), op("Scale", ["h", "mr"], ["hs_scaled"], inputScale=1),
             op("Reverse", ["hs_scaled"], ["reversed"]),
             helper.make_node("GlobalAveragePool", ["data"], ["a"]), helper.make_node("Relu", ["data"], ["y"]),
             op("Axpy", ["a", "data", "y"], ["axpy"]),
             op("GRU", ["data", "W", "R", "b", "bRc"], ["gru"], hiddenSize=3),
             op("Crop_CAFFE_MN", ["data"], ["crop0", "crop1"], outputCount=2, **crop_attrs(([1, 1], [2, 2]))),
             op("ROIEltwise", ["data", "crop0"], ["roi"], **crop_attrs(([2, 0], [2, 2]))),
             op("Dot", ["data", "data"], ["dot"], axisA=2, axisB=2, transposeA=1),
             op("MergedCrps", ["roi", "reversed"], ["even", "odd"]),
             op("Interp", ["reversed"], ["area"], resizeType=4, outputHeight=3, outputWidth=2),
             helper.make_node("Reshape", ["data", "s3"], ["seq"]),
             op("Interp", ["seq"], ["linear"], resizeType=2, outputWidth=6)]
    h = hs(x)
    reversed_ = (h * relu6_caffe_mn(x[:, 0:1])).astype(F32)[::-1].copy()
    a = x.mean(axis=(2, 3), keepdims=True, dtype=np.float64).astype(F32)
    crop = x[:, :, 1:3, 1:3].copy()
    roi = x.copy()
    roi[:, :, 2:4, 0:2] += crop
    xm = x.reshape(2, 4, 16).astype(np.float64)
    dot = np.matmul(xm.transpose(0, 2, 1), xm).astype(F32).reshape(2, 16, 16, 1)
    even, odd = merged_crps_ref(roi, reversed_)
    refs = {"reversed": reversed_, "axpy": (x * a + np.maximum(x, 0)).astype(F32), "gru": gru_ref(x, w, r, b, brc),
            "crop1": crop, "dot": dot, "even": even, "odd": odd, "area": area_ref(reversed_, (3, 2)),
            "linear": linear_ref(x.reshape(2, 4, 16), (6,), False)}
    return Model("all_ops", nodes, [tensor("data", x.shape)], [tensor(n, v.shape) for n, v in refs.items()], inits,
                 x=x, refs=refs)


def refused_models():
    """Networks whose added operator must refuse to load."""
    x = (1, 4, 6, 7)
    models = []

    def bad(name, nodes, inits=(), shape=x):
        models.append(Model(name, nodes, [tensor("data", shape)], [tensor("out", shape)], inits))

    w, r, b, brc = gru_weights(42, 2, 5)
    gw = [const("W", w), const("R", r), const("b", b), const("bRc", brc)]
    gin = ["data", "W", "R", "b", "bRc"]
    bad("bad_gru_hidden0", [op("GRU", gin, ["out"], hiddenSize=0)], gw)
    bad("bad_gru_weights", [op("GRU", gin, ["out"], hiddenSize=2)],
        gw[:1] + [const("R", r[:, :5])] + gw[2:])
    bad("bad_gru_count", [op("GRU", gin[:4], ["out"], hiddenSize=2)], gw[:3])
    bad("bad_gru_features", [op("GRU", gin, ["out"], hiddenSize=2)], gw, shape=(1, 4, 6, 6))
    bad("bad_crop_window", [op("Crop_CAFFE_MN", ["data"], ["out"], **crop_attrs(([4, 4], [3, 3])))])
    bad("bad_crop_sizes", [op("Crop_CAFFE_MN", ["data"], ["out"], **crop_attrs(([1, 1], [2])))])
    bad("bad_crop_axis", [op("Crop_CAFFE_MN", ["data"], ["out"], **crop_attrs(([0, 1, 1], [4, 2, 2], 1)))])
    bad("bad_crop_offsets", [op("Crop_CAFFE_MN", ["data"], ["out"], **crop_attrs((None, [2, 2])))])
    bad("bad_crop_count_high", [op("Crop_CAFFE_MN", ["data"], ["out"], outputCount=1048576,
                                   **crop_attrs(([1, 1], [2, 2])))])
    bad("bad_crop_count_low", [op("Crop_CAFFE_MN", ["data"], ["out", "out2"], outputCount=1,
                                  **crop_attrs(([1, 1], [2, 2])))])
    bad("bad_gru_computed_weights", [helper.make_node("Relu", ["data"], ["wr"]),
                                     op("GRU", ["data", "wr"] + gin[2:], ["out"], hiddenSize=2)], gw[1:])
    bad("bad_axpy_constants", [op("Axpy", ["ca", "cx", "cx"], ["out"])],
        [const("ca", np.ones((1, 4, 1, 1), F32)), const("cx", np.ones(x, F32))])
    bad("bad_interp_constant", [op("Interp", ["cs"], ["out"], resizeType=4, outputWidth=2)],
        [const("cs", np.ones((1, 4, 6), F32))])
    n1, i1 = slice_node("data", "a1", [2, 3], [0, 0], [3, 4], "sl")
    bad("bad_roi_window", [n1, op("ROIEltwise", ["data", "a1"], ["out"], **crop_attrs(([4, 3], [3, 4])))], i1)
    bad("bad_roi_pairing", [n1, op("ROIEltwise", ["data", "a1", "a1"], ["out"],
                                   **crop_attrs(([0, 0], [3, 4]), ([1, 1], [3, 4]), ([2, 2], [3, 4])))], i1)
    bad("bad_dot_inner", [op("Dot", ["data", "data"], ["out"], axisA=2, axisB=2)])
    bad("bad_dot_axis", [op("Dot", ["data", "data"], ["out"], axisB=2)])
    n2, i2 = slice_node("data", "half", [0], [0], [1], "sb")
    bad("bad_dot_batch", [n2, op("Dot", ["data", "half"], ["out"], axisA=2, axisB=2, transposeA=1)], i2,
        shape=(2, 4, 6, 7))
    n3, i3 = slice_node("data", "x3", [1], [0], [3], "sx")
    bad("bad_merged_odd", [n3, op("MergedCrps", ["x3", "data"], ["out", "out2"])], i3)
    bad("bad_merged_odd_pair", [n3, op("MergedCrps", ["x3", "x3"], ["out", "out2"])], i3)
    n4, i4 = slice_node("data", "rows", [2], [0], [3], "sr")
    bad("bad_merged_plane", [n4, op("MergedCrps", ["rows", "data"], ["out", "out2"])], i4)
    s3 = [int64s("s3", [1, 4, 42])]
    bad("bad_interp_zero", [helper.make_node("Reshape", ["data", "s3"], ["seq"]),
                            op("Interp", ["seq"], ["out"], resizeType=4, widthScale=0.01)], s3)
    bad("bad_interp_image", [op("Interp", ["data"], ["out"], resizeType=1, outputHeight=3, outputWidth=3)])
    bad("bad_interp_type", [helper.make_node("Reshape", ["data", "s3"], ["seq"]),
                            op("Interp", ["seq"], ["out"], resizeType=5, widthScale=2.0)], s3)
    return models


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
        named_outputs(), many_outputs(64), many_outputs(65), long_name(), flat_input(), constant_input(),
        chain(), bench_model(), typed_tensors(),
        gru_model(), gru_model("gru_h0", (1, 5, 2, 3), second_input=True), gru_oracle(),
        crop_model(), crop_shared(), crop_one_entry(), operand_positions(), roi_eltwise(), dot_model(), merged_crps(), interp_model(), all_ops(),
    ] + refused_models()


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
