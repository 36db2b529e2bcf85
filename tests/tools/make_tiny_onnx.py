#!/usr/bin/python3
"""Writes a tiny ONNX model for tests of the model layer.

The graph averages each input channel (GlobalAveragePool), flattens, and
multiplies by a fixed matrix W of shape [channels, size]:
    out[j] = sum_c mean(x[c]) * W[c][j],   W[c][j] = (c + 1) * 0.01 * (j + 1)
Run with Debian's python3 (python3-onnx):
    make_tiny_onnx.py OUT --input NAME 1,3,112,112 --output NAME SIZE [--output NAME SIZE ...]
"""
import argparse

import onnx
from onnx import TensorProto, helper


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--input", nargs=2, metavar=("NAME", "SHAPE"), required=True)
    parser.add_argument("--output", nargs=2, action="append", metavar=("NAME", "SIZE"), required=True)
    parser.add_argument("--opset", type=int, default=11)
    args = parser.parse_args()

    in_name, in_shape_text = args.input
    in_shape = [int(d) if d not in ("?", "N") else d for d in in_shape_text.split(",")]
    channels = in_shape[1]

    nodes = [
        helper.make_node("GlobalAveragePool", [in_name], ["pooled"]),
        helper.make_node("Flatten", ["pooled"], ["flat"], axis=1),
    ]
    weights = []
    outputs = []
    for index, (name, size_text) in enumerate(args.output):
        size = int(size_text)
        values = [(c + 1) * 0.01 * (j + 1) for c in range(channels) for j in range(size)]
        w_name = f"w{index}"
        weights.append(helper.make_tensor(w_name, TensorProto.FLOAT, [channels, size], values))
        nodes.append(helper.make_node("MatMul", ["flat", w_name], [name]))
        outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, size]))

    graph = helper.make_graph(
        nodes,
        "tiny",
        [helper.make_tensor_value_info(in_name, TensorProto.FLOAT, in_shape)],
        outputs,
        initializer=weights,
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", args.opset)])
    model.ir_version = 6
    onnx.checker.check_model(model)
    onnx.save(model, args.out)


if __name__ == "__main__":
    main()
