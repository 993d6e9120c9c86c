#!/usr/bin/python3
"""Converts a TensorFlow Lite network into an ONNX network for the inference core.

A small reader of the TensorFlow Lite flatbuffer (model, operator codes, first
subgraph, tensors, operators, buffers) and a translator of the operators the
public face networks we import use. TensorFlow Lite keeps images as
N x H x W x C; the inference core runs N x C x H x W, so every 4-D tensor is
kept channel-first after translation, constants are laid out to match, and a
fully connected layer fed by an image-shaped tensor has its weight columns put
in channel-first order. An operator the translator does not know stops the
conversion with its name.

The same flatbuffer graph is also evaluated here, operator by operator, with
numpy in TensorFlow Lite's own layout: the reference the converted network is
checked against.

Options fold what the networks expect around them into the graph:
  --transpose       the network was trained on transposed images: swap height
                    and width of the input, and of every 4-D output back
  --rgb             the network reads R, G, B: the inference core hands
                    B, G, R, so the first convolutions read their input
                    channels reversed
  --input-hw H W    the input's height and width in the ONNX network
                    (convolutional networks of any input size)
  --batch N         the input's batch extent in the ONNX network (default 1)
  --spoof-score     append the anti-spoofing score: one output "score" of
                    shape 1 x 2, (attack, live) (see spoof_score below)
  --points-xy NAME  output NAME holds key points as all x values, then all y
                    values: give them as (x, y) pairs instead, the order the
                    face detector reads

Usage:
  /usr/bin/python3 tflite_to_onnx.py IN.tflite OUT.onnx [options]
      [--check N]    also evaluate N random inputs both ways and write
                     OUT-stem.input.npy / OUT-stem.ref.NAME.npy for the first
Run with the interpreter that sees python3-onnx and numpy.
"""

import argparse
import os
import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

F32 = np.float32

# ---------------------------------------------------------------------------
# Flatbuffer reading


class Table:
    """One flatbuffer table: fields are read through its vtable."""

    def __init__(self, buf, pos):
        if pos < 0 or pos + 4 > len(buf):
            raise ValueError("table outside the file")
        self.buf = buf
        self.pos = pos
        self.vt = pos - struct.unpack_from("<i", buf, pos)[0]
        if self.vt < 0 or self.vt + 4 > len(buf):
            raise ValueError("vtable outside the file")
        self.vlen = struct.unpack_from("<H", buf, self.vt)[0]

    def _field(self, index):
        o = 4 + 2 * index
        if o + 2 > self.vlen:
            return 0
        return struct.unpack_from("<H", self.buf, self.vt + o)[0]

    def scalar(self, index, fmt, default=0):
        o = self._field(index)
        return default if o == 0 else struct.unpack_from("<" + fmt, self.buf, self.pos + o)[0]

    def table(self, index):
        o = self._field(index)
        if o == 0:
            return None
        p = self.pos + o
        return Table(self.buf, p + struct.unpack_from("<I", self.buf, p)[0])

    def _vector(self, index):
        o = self._field(index)
        if o == 0:
            return None
        p = self.pos + o
        p += struct.unpack_from("<I", self.buf, p)[0]
        n = struct.unpack_from("<I", self.buf, p)[0]
        return p + 4, n

    def tables(self, index):
        v = self._vector(index)
        if not v:
            return []
        p, n = v
        return [Table(self.buf, p + 4 * k + struct.unpack_from("<I", self.buf, p + 4 * k)[0]) for k in range(n)]

    def scalars(self, index, fmt):
        v = self._vector(index)
        if not v:
            return []
        p, n = v
        if p + n * struct.calcsize(fmt) > len(self.buf):
            raise ValueError("vector outside the file")
        return list(struct.unpack_from("<%d%s" % (n, fmt), self.buf, p))

    def bytes(self, index):
        v = self._vector(index)
        if not v:
            return b""
        p, n = v
        if p + n > len(self.buf):
            raise ValueError("vector outside the file")
        return self.buf[p:p + n]

    def string(self, index):
        return self.bytes(index).decode("utf-8")


# Operator codes of the builtin operators translated here.
OPS = {
    0: "ADD", 1: "AVERAGE_POOL_2D", 2: "CONCATENATION", 3: "CONV_2D", 4: "DEPTHWISE_CONV_2D",
    6: "DEQUANTIZE", 9: "FULLY_CONNECTED", 14: "LOGISTIC", 17: "MAX_POOL_2D", 18: "MUL", 19: "RELU",
    21: "RELU6", 22: "RESHAPE", 25: "SOFTMAX", 41: "SUB", 42: "DIV", 45: "STRIDED_SLICE", 47: "EXP",
    53: "CAST", 58: "LESS", 59: "NEG", 61: "GREATER", 62: "GREATER_EQUAL", 63: "LESS_EQUAL", 74: "SUM",
    82: "REDUCE_MAX", 98: "LEAKY_RELU", 101: "ABS",
}

# Names of all builtin operator codes, for the message that stops the
# conversion at one not translated here.
BUILTIN_NAMES = (
    "ADD AVERAGE_POOL_2D CONCATENATION CONV_2D DEPTHWISE_CONV_2D DEPTH_TO_SPACE DEQUANTIZE "
    "EMBEDDING_LOOKUP FLOOR FULLY_CONNECTED HASHTABLE_LOOKUP L2_NORMALIZATION L2_POOL_2D "
    "LOCAL_RESPONSE_NORMALIZATION LOGISTIC LSH_PROJECTION LSTM MAX_POOL_2D MUL RELU RELU_N1_TO_1 "
    "RELU6 RESHAPE RESIZE_BILINEAR RNN SOFTMAX SPACE_TO_DEPTH SVDF TANH CONCAT_EMBEDDINGS SKIP_GRAM "
    "CALL CUSTOM EMBEDDING_LOOKUP_SPARSE PAD UNIDIRECTIONAL_SEQUENCE_RNN GATHER BATCH_TO_SPACE_ND "
    "SPACE_TO_BATCH_ND TRANSPOSE MEAN SUB DIV SQUEEZE UNIDIRECTIONAL_SEQUENCE_LSTM STRIDED_SLICE "
    "BIDIRECTIONAL_SEQUENCE_RNN EXP TOPK_V2 SPLIT LOG_SOFTMAX DELEGATE BIDIRECTIONAL_SEQUENCE_LSTM "
    "CAST PRELU MAXIMUM ARG_MAX MINIMUM LESS NEG PADV2 GREATER GREATER_EQUAL LESS_EQUAL SELECT "
    "SLICE SIN TRANSPOSE_CONV SPARSE_TO_DENSE TILE EXPAND_DIMS EQUAL NOT_EQUAL LOG SUM SQRT RSQRT "
    "SHAPE POW ARG_MIN FAKE_QUANT REDUCE_PROD REDUCE_MAX PACK LOGICAL_OR ONE_HOT LOGICAL_AND "
    "LOGICAL_NOT UNPACK REDUCE_MIN FLOOR_DIV REDUCE_ANY SQUARE ZEROS_LIKE FILL FLOOR_MOD RANGE "
    "RESIZE_NEAREST_NEIGHBOR LEAKY_RELU SQUARED_DIFFERENCE MIRROR_PAD ABS SPLIT_V UNIQUE CEIL "
    "REVERSE_V2 ADD_N GATHER_ND COS WHERE RANK ELU REVERSE_SEQUENCE MATRIX_DIAG QUANTIZE "
    "MATRIX_SET_DIAG ROUND HARD_SWISH IF WHILE NON_MAX_SUPPRESSION_V4 NON_MAX_SUPPRESSION_V5 "
    "SCATTER_ND SELECT_V2 DENSIFY SEGMENT_SUM BATCH_MATMUL PLACEHOLDER_FOR_GREATER_OP_CODES CUMSUM "
    "CALL_ONCE BROADCAST_TO RFFT2D CONV_3D IMAG REAL COMPLEX_ABS HASHTABLE HASHTABLE_FIND "
    "HASHTABLE_IMPORT HASHTABLE_SIZE REDUCE_ALL CONV_3D_TRANSPOSE VAR_HANDLE READ_VARIABLE "
    "ASSIGN_VARIABLE BROADCAST_ARGS RANDOM_STANDARD_NORMAL"
).split()
CUSTOM = 32


def operator_name(code, custom):
    """The name an operator code stands for: a custom operator's own name."""
    if code == CUSTOM and custom:
        return "custom operator %s" % custom
    if 0 <= code < len(BUILTIN_NAMES):
        return "%s (builtin code %d)" % (BUILTIN_NAMES[code], code)
    return "builtin code %d" % code


# Tensor element types.
TYPES = {0: np.float32, 1: np.float16, 2: np.int32, 3: np.uint8, 4: np.int64, 6: np.bool_, 7: np.int16, 9: np.int8}

ACTIVATIONS = {0: None, 1: "RELU", 3: "RELU6"}


class Tensor:
    def __init__(self, index, name, shape, dtype, data):
        self.index = index
        self.name = name
        self.shape = list(shape)
        self.dtype = dtype
        self.data = data  # numpy array for constants, else None


class Operator:
    def __init__(self, kind, inputs, outputs, options):
        self.kind = kind
        self.inputs = inputs
        self.outputs = outputs
        self.options = options


class Graph:
    """The first subgraph of a TensorFlow Lite model."""

    def __init__(self, path):
        with open(path, "rb") as f:
            buf = f.read()
        if len(buf) < 8 or buf[4:8] != b"TFL3":
            raise ValueError("%s is not a TensorFlow Lite model" % path)
        model = Table(buf, struct.unpack_from("<I", buf, 0)[0])
        codes = []
        for c in model.tables(1):
            code = max(c.scalar(0, "b"), c.scalar(3, "i"))
            codes.append((code, c.string(1) if code == CUSTOM else ""))
        buffers = model.tables(4)
        sub = model.tables(2)[0]
        self.tensors = []
        for i, t in enumerate(sub.tables(0)):
            kind = t.scalar(1, "b")
            if kind not in TYPES:
                raise ValueError("tensor %s has element type %d" % (t.string(3), kind))
            dtype = TYPES[kind]
            shape = t.scalars(0, "i")
            data = None
            b = t.scalar(2, "I")
            if 0 < b < len(buffers):
                raw = buffers[b].bytes(0)
                if raw:
                    count = int(np.prod(shape)) if shape else 1
                    if len(raw) != count * np.dtype(dtype).itemsize:
                        raise ValueError("tensor %s holds %d bytes for shape %s" % (t.string(3), len(raw), shape))
                    data = np.frombuffer(raw, dtype=dtype).reshape(shape).copy()
            self.tensors.append(Tensor(i, t.string(3), shape, dtype, data))
        self.inputs = sub.scalars(1, "i")
        self.outputs = sub.scalars(2, "i")
        self.operators = []
        for op in sub.tables(3):
            index = op.scalar(0, "I")
            if index >= len(codes):
                raise ValueError("operator code index %d out of range" % index)
            code, custom = codes[index]
            if code not in OPS or (code == CUSTOM and custom):
                raise ValueError("unsupported operator: %s" % operator_name(code, custom))
            self.operators.append(Operator(OPS[code], op.scalars(1, "i"), op.scalars(2, "i"), op.table(4)))


def opt_scalar(op, index, fmt, default=0):
    return default if op.options is None else op.options.scalar(index, fmt, default)


# ---------------------------------------------------------------------------
# Reference evaluation in TensorFlow Lite's layout (N x H x W x C)


def same_pads(size, kernel, stride, dilation=1):
    """Leading and trailing padding of TensorFlow's SAME rule."""
    effective = (kernel - 1) * dilation + 1
    out = (size + stride - 1) // stride
    total = max((out - 1) * stride + effective - size, 0)
    return total // 2, total - total // 2


def conv_pads(op, h, w, kh, kw, sh, sw, dh, dw):
    if opt_scalar(op, 0, "b") == 1:  # VALID
        return (0, 0), (0, 0)
    return same_pads(h, kh, sh, dh), same_pads(w, kw, sw, dw)


def activate(x, code):
    kind = ACTIVATIONS.get(code, "?")
    if kind == "?":
        raise ValueError("unsupported fused activation %d" % code)
    if kind == "RELU":
        return np.maximum(x, 0)
    if kind == "RELU6":
        return np.clip(x, 0, 6)
    return x


def np_conv(x, w, b, stride, dilation, pads, groups):
    """x: N H W C; w: O kh kw I/groups; SAME/VALID already in pads."""
    (pt, pb), (pl, pr) = pads
    x = np.pad(x, ((0, 0), (pt, pb), (pl, pr), (0, 0)))
    n, h, wd, c = x.shape
    o, kh, kw, ig = w.shape
    sh, sw = stride
    dh, dw = dilation
    oh = (h - (kh - 1) * dh - 1) // sh + 1
    ow = (wd - (kw - 1) * dw - 1) // sw + 1
    out = np.zeros((n, oh, ow, o), np.float64)
    per = o // groups
    for g in range(groups):
        xs = x[..., g * ig:(g + 1) * ig].astype(np.float64)
        ws = w[g * per:(g + 1) * per].astype(np.float64)
        for i in range(kh):
            for j in range(kw):
                patch = xs[:, i * dh:i * dh + (oh - 1) * sh + 1:sh, j * dw:j * dw + (ow - 1) * sw + 1:sw, :]
                out[..., g * per:(g + 1) * per] += patch @ ws[:, i, j, :].T
    if b is not None:
        out += b
    return out.astype(F32)


def np_pool(x, kh, kw, sh, sw, pads, kind):
    (pt, pb), (pl, pr) = pads
    n, h, w, c = x.shape
    oh = (h + pt + pb - kh) // sh + 1
    ow = (w + pl + pr - kw) // sw + 1
    out = np.zeros((n, oh, ow, c), F32)
    for i in range(oh):
        for j in range(ow):
            y0, x0 = i * sh - pt, j * sw - pl
            win = x[:, max(y0, 0):min(y0 + kh, h), max(x0, 0):min(x0 + kw, w), :]
            out[:, i, j, :] = win.max(axis=(1, 2)) if kind == "max" else win.mean(axis=(1, 2))
    return out


def strided_slice(x, begin, end, strides, op):
    begin_mask = opt_scalar(op, 0, "i")
    end_mask = opt_scalar(op, 1, "i")
    if any(opt_scalar(op, k, "i") for k in (2, 3, 4)):
        raise ValueError("strided slice with ellipsis, new axis or shrink masks is not supported")
    index = []
    for d in range(len(begin)):
        b = None if begin_mask & (1 << d) else int(begin[d])
        e = None if end_mask & (1 << d) else int(end[d])
        index.append(slice(b, e, int(strides[d])))
    return x[tuple(index)]


def evaluate(graph, x):
    """Runs the graph on x (N H W C float32); returns {output name: array}."""
    values = {}
    for t in graph.tensors:
        if t.data is not None:
            values[t.index] = t.data
    values[graph.inputs[0]] = x.astype(F32)

    def v(i):
        return values[i]

    for op in graph.operators:
        ins = op.inputs
        k = op.kind
        if k in ("CONV_2D", "DEPTHWISE_CONV_2D"):
            x0, w = v(ins[0]), v(ins[1])
            b = v(ins[2]) if len(ins) > 2 and ins[2] >= 0 else None
            if k == "CONV_2D":
                sw, sh = opt_scalar(op, 1, "i"), opt_scalar(op, 2, "i")
                act = opt_scalar(op, 3, "b")
                dw, dh = opt_scalar(op, 4, "i", 1), opt_scalar(op, 5, "i", 1)
                groups = x0.shape[3] // w.shape[3]
                wk = w
            else:
                sw, sh = opt_scalar(op, 1, "i"), opt_scalar(op, 2, "i")
                act = opt_scalar(op, 4, "b")
                dw, dh = opt_scalar(op, 5, "i", 1), opt_scalar(op, 6, "i", 1)
                groups = x0.shape[3]
                wk = np.transpose(w, (3, 1, 2, 0))  # 1 kh kw C*m -> C*m kh kw 1
            pads = conv_pads(op, x0.shape[1], x0.shape[2], wk.shape[1], wk.shape[2], sh, sw, dh, dw)
            y = activate(np_conv(x0, wk, b, (sh, sw), (dh, dw), pads, groups), act)
        elif k in ("MAX_POOL_2D", "AVERAGE_POOL_2D"):
            x0 = v(ins[0])
            sw, sh = opt_scalar(op, 1, "i"), opt_scalar(op, 2, "i")
            fw, fh = opt_scalar(op, 3, "i"), opt_scalar(op, 4, "i")
            pads = conv_pads(op, x0.shape[1], x0.shape[2], fh, fw, sh, sw, 1, 1)
            y = activate(np_pool(x0, fh, fw, sh, sw, pads, "max" if k == "MAX_POOL_2D" else "avg"),
                         opt_scalar(op, 5, "b"))
        elif k == "FULLY_CONNECTED":
            x0, w = v(ins[0]), v(ins[1])
            b = v(ins[2]) if len(ins) > 2 and ins[2] >= 0 else None
            flat = x0.reshape(-1, w.shape[1]).astype(np.float64)
            y = flat @ w.astype(np.float64).T
            if b is not None:
                y += b
            y = activate(y.astype(F32), opt_scalar(op, 0, "b"))
        elif k in ("ADD", "SUB", "MUL", "DIV"):
            a, b = v(ins[0]).astype(F32), v(ins[1]).astype(F32)
            y = {"ADD": np.add, "SUB": np.subtract, "MUL": np.multiply, "DIV": np.divide}[k](a, b)
            y = activate(y.astype(F32), opt_scalar(op, 0, "b"))
        elif k == "RELU":
            y = np.maximum(v(ins[0]), 0)
        elif k == "RELU6":
            y = np.clip(v(ins[0]), 0, 6)
        elif k == "LEAKY_RELU":
            alpha = opt_scalar(op, 0, "f")
            x0 = v(ins[0])
            y = np.where(x0 >= 0, x0, x0 * F32(alpha)).astype(F32)
        elif k == "NEG":
            y = -v(ins[0])
        elif k == "ABS":
            y = np.abs(v(ins[0]))
        elif k == "EXP":
            y = np.exp(v(ins[0]))
        elif k == "LOGISTIC":
            y = (1 / (1 + np.exp(-v(ins[0])))).astype(F32)
        elif k == "SOFTMAX":
            x0 = v(ins[0]) * F32(opt_scalar(op, 0, "f", 1.0))
            e = np.exp(x0 - x0.max(axis=-1, keepdims=True))
            y = (e / e.sum(axis=-1, keepdims=True)).astype(F32)
        elif k in ("REDUCE_MAX", "SUM"):
            axes = tuple(int(a) % v(ins[0]).ndim for a in np.atleast_1d(v(ins[1])))
            keep = bool(opt_scalar(op, 0, "b"))
            f = np.max if k == "REDUCE_MAX" else np.sum
            y = f(v(ins[0]), axis=axes, keepdims=keep).astype(F32)
        elif k == "RESHAPE":
            # The stored batch extent is the exporter's; the data's holds.
            shape = list(graph.tensors[op.outputs[0]].shape)
            y = v(ins[0]).reshape([-1] + shape[1:] if shape else shape)
        elif k == "CONCATENATION":
            axis = opt_scalar(op, 0, "i")
            y = np.concatenate([v(i) for i in ins], axis=axis)
        elif k == "STRIDED_SLICE":
            y = strided_slice(v(ins[0]), v(ins[1]), v(ins[2]), v(ins[3]), op)
        elif k == "DEQUANTIZE":
            y = v(ins[0]).astype(F32)
        elif k == "CAST":
            y = v(ins[0]).astype(F32)
        elif k in ("LESS", "GREATER", "GREATER_EQUAL", "LESS_EQUAL"):
            f = {"LESS": np.less, "GREATER": np.greater, "GREATER_EQUAL": np.greater_equal,
                 "LESS_EQUAL": np.less_equal}[k]
            y = f(v(ins[0]), v(ins[1]))
        else:
            raise ValueError("unsupported operator %s" % k)
        values[op.outputs[0]] = np.asarray(y)
    return {graph.tensors[i].name: values[i] for i in graph.outputs}


# ---------------------------------------------------------------------------
# Translation to ONNX, channel-first


def fold_softmax(graph):
    """The operator list with each spelled-out softmax over one axis
    (max, subtract, exp, sum, divide) replaced by one SOFTMAX_AXIS operator:
    the engine runs it as one layer, and its broadcasting divide is not
    available for every shape."""
    ops = list(graph.operators)
    producer = {o: op for op in ops for o in op.outputs}
    users = {}
    for op in ops:
        for i in op.inputs:
            users.setdefault(i, []).append(op)
    out, drop = [], set()
    for op in ops:
        if op.kind == "DIV":
            e, total = op.inputs
            pe, pt = producer.get(e), producer.get(total)
            ok = pe is not None and pe.kind == "EXP" and pt is not None and pt.kind == "SUM" and pt.inputs[0] == e
            psub = producer.get(pe.inputs[0]) if ok else None
            ok = ok and psub is not None and psub.kind == "SUB"
            pmax = producer.get(psub.inputs[1]) if ok else None
            ok = ok and pmax is not None and pmax.kind == "REDUCE_MAX" and pmax.inputs[0] == psub.inputs[0]
            if ok:
                axes_max = np.atleast_1d(graph.tensors[pmax.inputs[1]].data).tolist()
                axes_sum = np.atleast_1d(graph.tensors[pt.inputs[1]].data).tolist()
                private = all(len(users.get(t, [])) == 1 for t in (pmax.outputs[0], psub.outputs[0], pt.outputs[0]))
                private = private and len(users.get(e, [])) == 2
                ok = len(axes_max) == 1 and axes_max == axes_sum and private
            if ok:
                drop.update(id(x) for x in (pmax, psub, pe, pt))
                soft = Operator("SOFTMAX_AXIS", [psub.inputs[0]], op.outputs, None)
                soft.axis = int(axes_max[0])
                out.append(soft)
                continue
        out.append(op)
    return [op for op in out if id(op) not in drop]


class Translator:
    def __init__(self, graph, input_hw=None, batch=1, transpose=False):
        self.g = graph
        self.nodes = []
        self.inits = []
        self.names = {}
        self.shapes = {}  # tensor index -> TensorFlow Lite shape as translated (N H W C for images)
        self.counter = 0
        inp = graph.tensors[graph.inputs[0]]
        shape = list(inp.shape)
        if len(shape) != 4:
            raise ValueError("the input must be an image tensor")
        shape[0] = batch
        if input_hw:
            shape[1], shape[2] = input_hw
        if transpose:
            shape[1], shape[2] = shape[2], shape[1]
        self.input_shape = shape
        self.shapes[inp.index] = shape
        self.names[inp.index] = "data"
        self.consts = {t.index: t.data for t in graph.tensors if t.data is not None}

    def fresh(self, stem):
        self.counter += 1
        return "%s__%d" % (stem, self.counter)

    def const(self, array, stem="const"):
        name = self.fresh(stem)
        self.inits.append(numpy_helper.from_array(np.ascontiguousarray(array), name))
        return name

    def node(self, kind, inputs, outputs=None, **attrs):
        outputs = outputs or [self.fresh(kind.lower())]
        self.nodes.append(helper.make_node(kind, inputs, outputs, **attrs))
        return outputs[0]

    def value(self, index):
        """ONNX name of a computed tensor, or a constant laid out as it is."""
        if index in self.names:
            return self.names[index]
        if index in self.consts:
            return self.const(self.consts[index].astype(F32))
        raise ValueError("tensor %s is used before it is computed" % self.g.tensors[index].name)

    def is_const(self, index):
        return index in self.consts and index not in self.names

    def operand(self, index, other_rank):
        """A constant operand of an element-wise operation, broadcast the way
        TensorFlow Lite does (from the right) against a tensor of other_rank
        dimensions, laid out channel-first when that tensor is an image."""
        c = np.asarray(self.consts[index], F32)
        if other_rank == 4:
            c = c.reshape((1,) * (4 - c.ndim) + c.shape)
            c = np.transpose(c, (0, 3, 1, 2))
        return self.const(np.ascontiguousarray(c))

    def activation(self, name, code):
        kind = ACTIVATIONS.get(code, "?")
        if kind == "?":
            raise ValueError("unsupported fused activation %d" % code)
        if kind == "RELU":
            return self.node("Relu", [name])
        if kind == "RELU6":
            return self.relu_band(name, 6.0)
        return name

    def relu_band(self, name, top):
        """min(max(x, 0), top) as top - relu(top - relu(x)): layers every
        engine has (the three-input Clip is not), and no difference of two
        large values, which would cancel to 0 for a very large x."""
        top_c = self.const(np.array(top, F32))
        inner = self.node("Sub", [top_c, self.node("Relu", [name])])
        return self.node("Sub", [top_c, self.node("Relu", [inner])])

    def set(self, op, name, shape):
        self.names[op.outputs[0]] = name
        self.shapes[op.outputs[0]] = list(shape)

    def shape(self, index):
        if index in self.shapes:
            return self.shapes[index]
        return list(self.consts[index].shape)

    def translate(self):
        ops = fold_softmax(self.g)
        for op in ops:
            getattr(self, "op_" + op.kind.lower())(op)

    # Each operator: the translation, and the TensorFlow Lite shape of its output.

    def _conv(self, op, depthwise):
        ins = op.inputs
        xs = self.shape(ins[0])
        w = self.consts[ins[1]].astype(F32)
        if depthwise:
            sw, sh = opt_scalar(op, 1, "i"), opt_scalar(op, 2, "i")
            act = opt_scalar(op, 4, "b")
            dw, dh = opt_scalar(op, 5, "i", 1), opt_scalar(op, 6, "i", 1)
            wk = np.transpose(w, (3, 0, 1, 2))  # 1 kh kw C*m -> C*m 1 kh kw
            groups = xs[3]
        else:
            sw, sh = opt_scalar(op, 1, "i"), opt_scalar(op, 2, "i")
            act = opt_scalar(op, 3, "b")
            dw, dh = opt_scalar(op, 4, "i", 1), opt_scalar(op, 5, "i", 1)
            wk = np.transpose(w, (0, 3, 1, 2))  # O kh kw I -> O I kh kw
            groups = xs[3] // w.shape[3]
        if getattr(self, "reverse_input_channels", False) and ins[0] == self.g.inputs[0]:
            if groups != 1:
                raise ValueError("an input read by a grouped convolution cannot be reversed")
            wk = wk[:, ::-1, :, :]
        kh, kw = wk.shape[2], wk.shape[3]
        (pt, pb), (pl, pr) = conv_pads(op, xs[1], xs[2], kh, kw, sh, sw, dh, dw)
        inputs = [self.value(ins[0]), self.const(np.ascontiguousarray(wk), "weights")]
        if len(ins) > 2 and ins[2] >= 0:
            inputs.append(self.const(self.consts[ins[2]].astype(F32), "bias"))
        y = self.node("Conv", inputs, kernel_shape=[kh, kw], strides=[sh, sw], dilations=[dh, dw],
                      pads=[pt, pl, pb, pr], group=groups)
        y = self.activation(y, act)
        oh = (xs[1] + pt + pb - (kh - 1) * dh - 1) // sh + 1
        ow = (xs[2] + pl + pr - (kw - 1) * dw - 1) // sw + 1
        self.set(op, y, [xs[0], oh, ow, wk.shape[0]])

    def op_conv_2d(self, op):
        self._conv(op, False)

    def op_depthwise_conv_2d(self, op):
        self._conv(op, True)

    def _pool(self, op, kind):
        xs = self.shape(op.inputs[0])
        sw, sh = opt_scalar(op, 1, "i"), opt_scalar(op, 2, "i")
        fw, fh = opt_scalar(op, 3, "i"), opt_scalar(op, 4, "i")
        (pt, pb), (pl, pr) = conv_pads(op, xs[1], xs[2], fh, fw, sh, sw, 1, 1)
        attrs = dict(kernel_shape=[fh, fw], strides=[sh, sw], pads=[pt, pl, pb, pr])
        if kind == "AveragePool":
            attrs["count_include_pad"] = 0
        y = self.node(kind, [self.value(op.inputs[0])], **attrs)
        y = self.activation(y, opt_scalar(op, 5, "b"))
        self.set(op, y, [xs[0], (xs[1] + pt + pb - fh) // sh + 1, (xs[2] + pl + pr - fw) // sw + 1, xs[3]])

    def op_max_pool_2d(self, op):
        self._pool(op, "MaxPool")

    def op_average_pool_2d(self, op):
        self._pool(op, "AveragePool")

    def op_fully_connected(self, op):
        ins = op.inputs
        xs = self.shape(ins[0])
        w = self.consts[ins[1]].astype(F32)
        x = self.value(ins[0])
        if len(xs) == 4:
            # Columns follow TensorFlow Lite's H, W, C order; the flattened
            # channel-first tensor reads C, H, W.
            n, h, wd, c = xs
            w = w.reshape(w.shape[0], h, wd, c).transpose(0, 3, 1, 2).reshape(w.shape[0], -1)
            x = self.node("Flatten", [x], axis=1)
        elif len(xs) != 2:
            raise ValueError("fully connected input of rank %d" % len(xs))
        inputs = [x, self.const(np.ascontiguousarray(w), "weights")]
        if len(ins) > 2 and ins[2] >= 0:
            inputs.append(self.const(self.consts[ins[2]].astype(F32), "bias"))
        y = self.node("Gemm", inputs, transB=1)
        y = self.activation(y, opt_scalar(op, 0, "b"))
        self.set(op, y, [int(np.prod(xs)) // w.shape[1], w.shape[0]])

    def _binary(self, op, kind):
        a, b = op.inputs
        sa, sb = self.shape(a), self.shape(b)
        rank = max(len(sa), len(sb))
        na = self.operand(a, rank) if self.is_const(a) else self.value(a)
        nb = self.operand(b, rank) if self.is_const(b) else self.value(b)
        for i, s in ((a, sa), (b, sb)):
            if not self.is_const(i) and len(s) not in (rank, 0):
                raise ValueError("element-wise operands of ranks %d and %d" % (len(sa), len(sb)))
        y = self.node(kind, [na, nb])
        y = self.activation(y, opt_scalar(op, 0, "b"))
        out = list(np.broadcast_shapes(tuple(sa), tuple(sb)))
        self.set(op, y, out)

    def op_add(self, op):
        self._binary(op, "Add")

    def op_sub(self, op):
        self._binary(op, "Sub")

    def op_mul(self, op):
        self._binary(op, "Mul")

    def op_div(self, op):
        self._binary(op, "Div")

    def _unary(self, op, kind, **attrs):
        self.set(op, self.node(kind, [self.value(op.inputs[0])], **attrs), self.shape(op.inputs[0]))

    def op_relu(self, op):
        self._unary(op, "Relu")

    def op_relu6(self, op):
        self.set(op, self.relu_band(self.value(op.inputs[0]), 6.0), self.shape(op.inputs[0]))

    def op_leaky_relu(self, op):
        self._unary(op, "LeakyRelu", alpha=float(opt_scalar(op, 0, "f")))

    def op_neg(self, op):
        x = self.value(op.inputs[0])
        self.set(op, self.node("Mul", [x, self.const(np.array(-1, F32))]), self.shape(op.inputs[0]))

    def op_abs(self, op):
        self._unary(op, "Abs")

    def op_exp(self, op):
        self._unary(op, "Exp")

    def op_logistic(self, op):
        self._unary(op, "Sigmoid")

    def _axis(self, axis, rank):
        axis %= rank
        return [0, 2, 3, 1][axis] if rank == 4 else axis

    def op_softmax(self, op):
        xs = self.shape(op.inputs[0])
        if opt_scalar(op, 0, "f", 1.0) != 1.0:
            raise ValueError("softmax with beta other than 1")
        self._unary(op, "Softmax", axis=self._axis(-1, len(xs)))

    def op_softmax_axis(self, op):
        xs = self.shape(op.inputs[0])
        self._unary(op, "Softmax", axis=self._axis(op.axis, len(xs)))

    def _reduce(self, op, kind):
        xs = self.shape(op.inputs[0])
        axes = [int(a) for a in np.atleast_1d(self.consts[op.inputs[1]])]
        keep = int(bool(opt_scalar(op, 0, "b")))
        if not keep and len(xs) == 4:
            raise ValueError("reductions that drop image dimensions are not supported")
        y = self.node(kind, [self.value(op.inputs[0])], axes=[self._axis(a, len(xs)) for a in axes], keepdims=keep)
        out = [1 if (i in [a % len(xs) for a in axes]) else s for i, s in enumerate(xs)]
        if not keep:
            out = [s for i, s in enumerate(xs) if i not in [a % len(xs) for a in axes]]
        self.set(op, y, out)

    def op_reduce_max(self, op):
        self._reduce(op, "ReduceMax")

    def op_sum(self, op):
        self._reduce(op, "ReduceSum")

    def op_reshape(self, op):
        xs = self.shape(op.inputs[0])
        target = list(self.g.tensors[op.outputs[0]].shape)
        if self.g.tensors[op.outputs[0]].shape and xs[0] != self.g.tensors[op.inputs[0]].shape[0]:
            target[0] = xs[0]
        if int(np.prod(target)) != int(np.prod(xs)):
            raise ValueError("reshape of %s into %s" % (xs, target))
        x = self.value(op.inputs[0])
        if len(xs) == 4:
            x = self.node("Transpose", [x], perm=[0, 2, 3, 1])
        if len(target) == 4:
            raise ValueError("reshape into an image tensor is not supported")
        y = self.node("Reshape", [x, self.const(np.array(target, np.int64))])
        self.set(op, y, target)

    def op_concatenation(self, op):
        xs = self.shape(op.inputs[0])
        axis = self._axis(opt_scalar(op, 0, "i"), len(xs))
        y = self.node("Concat", [self.value(i) for i in op.inputs], axis=axis)
        y = self.activation(y, opt_scalar(op, 1, "b"))
        out = list(xs)
        a = opt_scalar(op, 0, "i") % len(xs)
        out[a] = sum(self.shape(i)[a] for i in op.inputs)
        self.set(op, y, out)

    def op_strided_slice(self, op):
        xs = self.shape(op.inputs[0])
        if len(xs) == 4:
            raise ValueError("strided slices of image tensors are not supported")
        begin, end, strides = (self.consts[i] for i in op.inputs[1:4])
        probe = np.zeros(xs, np.int8)
        out = list(strided_slice(probe, begin, end, strides, op).shape)
        starts, ends, axes, steps = [], [], [], []
        for d in range(len(begin)):
            b = 0 if opt_scalar(op, 0, "i") & (1 << d) else int(begin[d])
            e = xs[d] if opt_scalar(op, 1, "i") & (1 << d) else int(end[d])
            if int(strides[d]) != 1:
                raise ValueError("strided slice with a step other than 1")
            starts.append(b)
            ends.append(e)
            axes.append(d)
            steps.append(1)
        y = self.node("Slice", [self.value(op.inputs[0]), self.const(np.array(starts, np.int64)),
                                self.const(np.array(ends, np.int64)), self.const(np.array(axes, np.int64)),
                                self.const(np.array(steps, np.int64))])
        self.set(op, y, out)

    def op_dequantize(self, op):
        i = op.inputs[0]
        if not self.is_const(i):
            raise ValueError("dequantize of a computed tensor")
        self.consts[op.outputs[0]] = self.consts[i].astype(F32)

    def op_cast(self, op):
        # Comparisons already give 0.0 / 1.0; a cast to float passes them on.
        i = op.inputs[0]
        if self.is_const(i):
            self.consts[op.outputs[0]] = self.consts[i].astype(F32)
            return
        self.names[op.outputs[0]] = self.value(i)
        self.shapes[op.outputs[0]] = self.shape(i)

    def _step(self, op, flip, strict):
        """Comparisons as float steps: the inference engine has no boolean
        tensors. x >= c is min(max((x - c) * 2^100 + 1, 0), 1), exact but for
        differences below 2^-100; x < c is 1 minus that, and the strict forms
        swap the operands."""
        a, b = op.inputs
        if strict:
            a, b = b, a
        rank = max(len(self.shape(a)), len(self.shape(b)))
        na = self.operand(a, rank) if self.is_const(a) else self.value(a)
        nb = self.operand(b, rank) if self.is_const(b) else self.value(b)
        d = self.node("Sub", [na, nb])
        big = self.node("Mul", [d, self.const(np.array(2.0 ** 100, F32))])
        ge = self.relu_band(self.node("Add", [big, self.const(np.array(1, F32))]), 1.0)
        y = self.node("Sub", [self.const(np.array(1, F32)), ge]) if flip else ge
        self.set(op, y, list(np.broadcast_shapes(tuple(self.shape(a)), tuple(self.shape(b)))))

    def op_greater_equal(self, op):
        self._step(op, flip=False, strict=False)

    def op_less(self, op):
        self._step(op, flip=True, strict=False)

    def op_less_equal(self, op):
        self._step(op, flip=False, strict=True)

    def op_greater(self, op):
        self._step(op, flip=True, strict=True)


def spoof_score(t, outputs):
    """The anti-spoofing network answers a class value per leaf of its tree
    (first output) and which leaf the image reached (second output). Its
    attack score is s = sum(|class| x leaf), where 0.2 parts real (below)
    from attack. Appended here as one output "score" = (attack, live) with
    live = 1 / (1 + s / 0.2): 1 for s = 0, 0.5 at the boundary, towards 0
    for attacks; attack = 1 - live."""
    cls, leaf = outputs
    s = t.node("ReduceSum", [t.node("Mul", [t.node("Abs", [cls]), leaf])], axes=[1], keepdims=1)
    live = t.node("Div", [t.const(np.array(1, F32)),
                          t.node("Add", [t.const(np.array(1, F32)), t.node("Div", [s, t.const(np.array(0.2, F32))])])])
    attack = t.node("Sub", [t.const(np.array(1, F32)), live])
    return t.node("Concat", [attack, live], ["score"], axis=1)


def spoof_score_ref(cls, leaf):
    s = (np.abs(cls) * leaf).sum(axis=1, keepdims=True)
    live = 1 / (1 + s / 0.2)
    return np.concatenate([1 - live, live], axis=1).astype(F32)


def pair_points(t, y, shape, name):
    """x0 .. xk, y0 .. yk becomes x0, y0, x1, y1, ... (any batch extent)"""
    k = shape[1] // 2
    v = t.node("Reshape", [y, t.const(np.array([-1, 2, k], np.int64))])
    v = t.node("Transpose", [v], perm=[0, 2, 1])
    t.node("Reshape", [v, t.const(np.array([-1, 2 * k], np.int64))], [name])


def pair_points_ref(y):
    n, k = y.shape[0], y.shape[1] // 2
    return np.ascontiguousarray(y.reshape(n, 2, k).transpose(0, 2, 1).reshape(n, 2 * k))


def build(graph, input_hw=None, batch=1, transpose=False, rgb=False, spoof=False, name="net", points_xy=None):
    t = Translator(graph, input_hw, batch, transpose)
    t.reverse_input_channels = rgb
    n, h, w, c = t.input_shape  # as the TensorFlow Lite graph reads it
    onnx_in = [n, c, w, h] if transpose else [n, c, h, w]
    if transpose:
        t.names[graph.inputs[0]] = t.node("Transpose", ["data"], perm=[0, 1, 3, 2])
    t.translate()
    outputs = []
    finals = []
    for i in graph.outputs:
        name_i = graph.tensors[i].name
        shape = t.shape(i)
        y = t.value(i)
        if spoof:
            finals.append(y)
            continue
        if transpose and len(shape) == 4:
            t.node("Transpose", [y], [name_i], perm=[0, 1, 3, 2])
            out_shape = [shape[0], shape[3], shape[2], shape[1]]
        elif len(shape) == 4:
            t.node("Identity", [y], [name_i])
            out_shape = [shape[0], shape[3], shape[1], shape[2]]
        elif name_i == points_xy:
            if len(shape) != 2 or shape[1] % 2:
                raise ValueError("output %s holds no (x, y) pairs" % name_i)
            pair_points(t, y, shape, name_i)
            out_shape = shape
        else:
            t.node("Identity", [y], [name_i])
            out_shape = shape
        outputs.append(helper.make_tensor_value_info(name_i, TensorProto.FLOAT, out_shape))
    if points_xy and points_xy not in [graph.tensors[i].name for i in graph.outputs]:
        raise ValueError("no output %s" % points_xy)
    if spoof:
        spoof_score(t, finals)
        outputs = [helper.make_tensor_value_info("score", TensorProto.FLOAT, [n, 2])]
    g = helper.make_graph(t.nodes, name, [helper.make_tensor_value_info("data", TensorProto.FLOAT, onnx_in)],
                          outputs, initializer=t.inits)
    model = helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)], producer_name="tflite_to_onnx")
    model.ir_version = 7
    onnx.checker.check_model(model)
    return model


def reference(graph, x_nchw, input_hw=None, transpose=False, rgb=False, spoof=False, points_xy=None):
    """What the converted network must compute for x (N C H W as it reaches
    the network), evaluated on the flatbuffer graph."""
    x = np.transpose(x_nchw, (0, 2, 3, 1))  # N H W C as the ONNX input lays it
    if transpose:
        x = np.transpose(x, (0, 2, 1, 3))
    if rgb:
        x = x[..., ::-1]
    outs = evaluate(graph, x)
    if spoof:
        cls, leaf = (outs[graph.tensors[i].name] for i in graph.outputs)
        return {"score": spoof_score_ref(cls, leaf)}
    result = {}
    for name, y in outs.items():
        y = np.asarray(y, F32)
        if y.ndim == 4:
            y = np.transpose(y, (0, 3, 2, 1)) if transpose else np.transpose(y, (0, 3, 1, 2))
        elif name == points_xy:
            y = pair_points_ref(y)
        result[name] = y
    return result


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("input")
    p.add_argument("output")
    p.add_argument("--transpose", action="store_true")
    p.add_argument("--rgb", action="store_true")
    p.add_argument("--input-hw", nargs=2, type=int)
    p.add_argument("--batch", type=int, default=1)
    p.add_argument("--spoof-score", action="store_true")
    p.add_argument("--points-xy")
    p.add_argument("--check", type=int, default=0)
    p.add_argument("--seed", type=int, default=7)
    a = p.parse_args()
    try:
        graph = Graph(a.input)
        model = build(graph, a.input_hw, a.batch, a.transpose, a.rgb, a.spoof_score,
                      os.path.splitext(os.path.basename(a.output))[0], a.points_xy)
    except ValueError as e:
        print("tflite_to_onnx: %s: %s" % (a.input, e), file=sys.stderr)
        return 1
    onnx.save(model, a.output)
    if a.check:
        rng = np.random.default_rng(a.seed)
        dims = [d.dim_value for d in model.graph.input[0].type.tensor_type.shape.dim]
        stem = os.path.splitext(a.output)[0]
        for k in range(a.check):
            x = rng.uniform(-1, 1, dims).astype(F32)
            refs = reference(graph, x, a.input_hw, a.transpose, a.rgb, a.spoof_score, a.points_xy)
            suffix = "" if k == 0 else ".%d" % k
            np.save(stem + suffix + ".input.npy", x)
            for name, y in refs.items():
                np.save("%s%s.ref.%s.npy" % (stem, suffix, name.replace("/", "_")), y)
    return 0


if __name__ == "__main__":
    sys.exit(main())
