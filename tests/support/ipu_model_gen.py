#!/usr/bin/python3
"""Writes model files of the emulated neural unit (text header + ONNX graph) for tests and
benchmarks. Usage: ipu_model_gen.py KIND OUT [key=value ...]

Spectral models take histories of 3 x bins floats laid out bin after bin, three frames per bin,
oldest first (column 0 oldest, 2 newest) and give bins floats per output:
  ns_oldest   bins            out = oldest frame of real, of imaginary
  ns_twin     bins            + two state pairs (bins floats): out0 = real[new] + s2, out1 =
                              imag[new] - s3; state out2 = s2 + 1, out3 = s3 + 2
  ns_matmul   bins            out0 = real[new] @ W, out1 = imag[new] @ W (W bins x bins, seeded)
  ns_road     bins            + two state pairs: out0 = g * real[new] + 0.25 real[mid] - 0.125 real[old]
                              + 0.3 s2 (g per bin, 0.35 + 0.6 x seeded uniform), out1 the same on imag
                              with s3; state out2 = out0, out3 = out1
  aec_plain   bins            4 in / 2 out: out0 = mic_r[new] - ref_r[old], out1 = mic_i[mid] + ref_i[new]
  aec_counter bins            6 in / 4 out: out0 = mic_r[new] - ref_r[new] + s4, out1 = mic_i[new] -
                              ref_i[new] + s5; state out2 = s4 + 1 (to input 4), out3 = s5 + 3 (input 5)
  aec_road    bins            6 in / 4 out: out0 = mic_r[new] - 0.6 ref_r[new] - 0.3 ref_r[mid] + 0.2 s4,
                              out1 the same on imag with s5; state out2 = out0, out3 = out1
  sed_copy    mels window classes frames
                              out0 [1, classes, frames] = the first classes x frames input floats
  sed_band    mels window classes frames bands=b0,b1,.. levels=l0,l1,.. [gain=8]
                              out0 [1, classes, frames]: class k < len(bands) = sigmoid(gain x
                              (mean of mel bands b_k-1..b_k+1 over the output frame's window/frames
                              mel frames - l_k)); other classes 0. frames=1 tags the window
  sed_table   mels window classes frames table=PATH
                              out0 [1, classes, frames] = the raw float32 table in PATH (class by
                              class) plus the first input float times a zero weight
  sed_slow    mels window classes frames [n=600 rep=6]
                              out0 = zeros, after rep products of n x n matrices made from the input
                              (a model whose inference takes a while)
  shapes      ins=1x8,1x4 outs=1x2,...
                              any shapes; every output a zero product of every input
Common keys: vbuf (variable buffer bytes, default 4096)."""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

args = dict(a.split("=", 1) for a in sys.argv[3:])
kind, out_path = sys.argv[1], sys.argv[2]
vbuf = int(args.get("vbuf", "4096"))
nodes, inits, ins, outs = [], [], [], []
counter = [0]


def name(prefix):
    counter[0] += 1
    return "%s_%d" % (prefix, counter[0])


def const(value, dtype=np.float32):
    n = name("c")
    inits.append(numpy_helper.from_array(np.asarray(value, dtype=dtype), n))
    return n


def op(kind_, inputs, output=None, **attrs):
    output = output or name(kind_.lower())
    nodes.append(helper.make_node(kind_, inputs, [output], **attrs))
    return output


def graph_input(n, shape):
    ins.append((n, shape))
    return n


def column(history, bins, col):
    """Frame col (0 oldest .. 2 newest) of a [1, 3 x bins] history as [1, bins]."""
    grid = op("Reshape", [history, const([bins, 3], np.int64)])
    one = op("Slice", [grid, const([col], np.int64), const([col + 1], np.int64), const([1], np.int64)])
    return op("Reshape", [one, const([1, bins], np.int64)])


def output(value, n, shape):
    outs.append((n, shape))
    op("Identity", [value], n)


def mix(terms):
    """Sum of weight x value terms, added left to right."""
    acc = None
    for w, v in terms:
        t = v if w == 1.0 else op("Mul", [v, const(np.full((1, 1), w))])
        acc = t if acc is None else op("Add", [acc, t])
    return acc


def road_gains(b):
    return (0.35 + 0.6 * np.random.default_rng(11).random(b)).astype(np.float32).reshape(1, b)


if kind == "ns_road":
    b = int(args["bins"])
    g = road_gains(b)
    re = graph_input("real", [1, 3 * b])
    im = graph_input("imag", [1, 3 * b])
    s2 = graph_input("state_a", [1, b])
    s3 = graph_input("state_b", [1, b])
    parts = []
    for h, s in ((re, s2), (im, s3)):
        new = op("Mul", [column(h, b, 2), const(g)])
        parts.append(mix([(1.0, new), (0.25, column(h, b, 1)), (-0.125, column(h, b, 0)), (0.3, s)]))
    output(parts[0], "out_real", [1, b])
    output(parts[1], "out_imag", [1, b])
    output(parts[0], "next_a", [1, b])
    output(parts[1], "next_b", [1, b])
elif kind == "aec_road":
    b = int(args["bins"])
    hs = [graph_input(n, [1, 3 * b]) for n in ("mic_real", "mic_imag", "ref_real", "ref_imag")]
    s4 = graph_input("state_a", [1, b])
    s5 = graph_input("state_b", [1, b])
    parts = [mix([(1.0, column(m, b, 2)), (-0.6, column(r, b, 2)), (-0.3, column(r, b, 1)), (0.2, s)])
             for m, r, s in ((hs[0], hs[2], s4), (hs[1], hs[3], s5))]
    output(parts[0], "out_real", [1, b])
    output(parts[1], "out_imag", [1, b])
    output(parts[0], "next_a", [1, b])
    output(parts[1], "next_b", [1, b])
elif kind in ("ns_oldest", "ns_twin", "ns_matmul"):
    b = int(args["bins"])
    re = graph_input("real", [1, 3 * b])
    im = graph_input("imag", [1, 3 * b])
    if kind == "ns_oldest":
        output(column(re, b, 0), "out_real", [1, b])
        output(column(im, b, 0), "out_imag", [1, b])
    elif kind == "ns_twin":
        s2 = graph_input("state_a", [1, b])
        s3 = graph_input("state_b", [1, b])
        output(op("Add", [column(re, b, 2), s2]), "out_real", [1, b])
        output(op("Sub", [column(im, b, 2), s3]), "out_imag", [1, b])
        output(op("Add", [s2, const(np.ones((1, b)))]), "next_a", [1, b])
        output(op("Add", [s3, const(np.full((1, b), 2.0))]), "next_b", [1, b])
    else:
        w = np.random.default_rng(7).standard_normal((b, b)).astype(np.float32) / np.float32(b)
        output(op("MatMul", [column(re, b, 2), const(w)]), "out_real", [1, b])
        output(op("MatMul", [column(im, b, 2), const(w)]), "out_imag", [1, b])
elif kind in ("aec_plain", "aec_counter"):
    b = int(args["bins"])
    mr = graph_input("mic_real", [1, 3 * b])
    mi = graph_input("mic_imag", [1, 3 * b])
    rr = graph_input("ref_real", [1, 3 * b])
    ri = graph_input("ref_imag", [1, 3 * b])
    if kind == "aec_plain":
        output(op("Sub", [column(mr, b, 2), column(rr, b, 0)]), "out_real", [1, b])
        output(op("Add", [column(mi, b, 1), column(ri, b, 2)]), "out_imag", [1, b])
    else:
        s4 = graph_input("state_a", [1, b])
        s5 = graph_input("state_b", [1, b])
        output(op("Add", [op("Sub", [column(mr, b, 2), column(rr, b, 2)]), s4]), "out_real", [1, b])
        output(op("Add", [op("Sub", [column(mi, b, 2), column(ri, b, 2)]), s5]), "out_imag", [1, b])
        output(op("Add", [s4, const(np.ones((1, b)))]), "next_a", [1, b])
        output(op("Add", [s5, const(np.full((1, b), 3.0))]), "next_b", [1, b])
elif kind == "sed_copy":
    m, w, c, f = (int(args[k]) for k in ("mels", "window", "classes", "frames"))
    x = graph_input("mel", [1, m * w])
    first = op("Slice", [x, const([0], np.int64), const([c * f], np.int64), const([1], np.int64)])
    output(op("Reshape", [first, const([1, c, f], np.int64)]), "probs", [1, c, f])
elif kind == "sed_band":
    # Only ops the unit's engine takes on any input: slices of the flat window, sums, products
    # with constant right-hand matrices, and one concatenation.
    m, w, c, f = (int(args[k]) for k in ("mels", "window", "classes", "frames"))
    bands = [int(b) for b in args["bands"].split(",")]
    levels = [float(v) for v in args["levels"].split(",")]
    gain = float(args.get("gain", "8"))
    g = w // f
    x = graph_input("mel", [1, m * w])
    rows = []
    for k, b in enumerate(bands):
        near = [j for j in (b - 1, b, b + 1) if 0 <= j < m]
        acc = None
        for j in near:
            r = op("Slice", [x, const([j * w], np.int64), const([(j + 1) * w], np.int64), const([1], np.int64)])
            acc = r if acc is None else op("Add", [acc, r])
        group = np.zeros((w, f), np.float32)
        for t in range(g * f):
            group[t, t // g] = 1.0 / (g * len(near))
        mean = op("MatMul", [acc, const(group)])
        logit = op("Add", [op("Mul", [mean, const(np.full((1, f), gain))]), const(np.full((1, f), -gain * levels[k]))])
        rows.append(op("Sigmoid", [logit]))
    rest = (c - len(bands)) * f
    if rest > 0:
        assert rest <= m * w, "too many classes for the window"
        part = op("Slice", [x, const([0], np.int64), const([rest], np.int64), const([1], np.int64)])
        rows.append(op("Mul", [part, const(np.zeros((1, rest)))]))
    flat = op("Concat", rows, axis=1) if len(rows) > 1 else rows[0]
    output(op("Reshape", [flat, const([1, c, f], np.int64)]), "probs", [1, c, f])
elif kind == "sed_table":
    m, w, c, f = (int(args[k]) for k in ("mels", "window", "classes", "frames"))
    table = np.fromfile(args["table"], dtype="<f4").reshape(1, c * f)
    x = graph_input("mel", [1, m * w])
    first = op("Slice", [x, const([0], np.int64), const([1], np.int64), const([1], np.int64)])
    zero = op("MatMul", [first, const(np.zeros((1, c * f)))])
    output(op("Reshape", [op("Add", [zero, const(table)]), const([1, c, f], np.int64)]), "probs", [1, c, f])
elif kind == "sed_slow":
    m, w, c, f = (int(args[k]) for k in ("mels", "window", "classes", "frames"))
    n, rep = int(args.get("n", "600")), int(args.get("rep", "6"))
    x = graph_input("mel", [1, m * w])
    col = op("Reshape", [op("Slice", [x, const([0], np.int64), const([n], np.int64), const([1], np.int64)]),
                         const([n, 1], np.int64)])
    y = op("MatMul", [col, const(np.ones((1, n)))])
    weight = const(np.random.default_rng(3).standard_normal((n, n)).astype(np.float32) / np.float32(n))
    for _ in range(rep):
        y = op("Sigmoid", [op("MatMul", [y, weight])])
    first = op("Slice", [op("Reshape", [y, const([1, n * n], np.int64)]), const([0], np.int64),
                         const([1], np.int64), const([1], np.int64)])
    zero = op("MatMul", [first, const(np.zeros((1, c * f)))])
    output(op("Reshape", [zero, const([1, c, f], np.int64)]), "probs", [1, c, f])
elif kind == "shapes":
    in_shapes = [[int(d) for d in s.split("x")] for s in args["ins"].split(",")]
    out_shapes = [[int(d) for d in s.split("x")] for s in args["outs"].split(",")]
    flats = []
    for i, s in enumerate(in_shapes):
        x = graph_input("in%d" % i, s)
        flats.append((op("Reshape", [x, const([1, int(np.prod(s))], np.int64)]), int(np.prod(s))))
    for j, s in enumerate(out_shapes):
        n = int(np.prod(s))
        acc = None
        for x, k in flats:
            term = op("MatMul", [x, const(np.zeros((k, n)))])
            acc = term if acc is None else op("Add", [acc, term])
        output(op("Reshape", [acc, const(s, np.int64)]), "out%d" % j, s)
else:
    sys.exit("unknown kind " + kind)

graph = helper.make_graph(
    nodes, kind,
    [helper.make_tensor_value_info(n, TensorProto.FLOAT, s) for n, s in ins],
    [helper.make_tensor_value_info(n, TensorProto.FLOAT, s) for n, s in outs], inits)
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
model.ir_version = 8
onnx.checker.check_model(model)
blob = model.SerializeToString()
header = "ORVIPU1\nvbuf %d\n" % vbuf
header += "".join("in %s %s\n" % (n, "x".join(map(str, s))) for n, s in ins)
header += "".join("out %s %s\n" % (n, "x".join(map(str, s))) for n, s in outs)
header += "onnx %d\n" % len(blob)
with open(out_path, "wb") as f:
    f.write(header.encode("ascii") + blob)
