#!/usr/bin/python3
"""A network with an operator the converter does not translate stops the
conversion, and the message names the operator:
  check_unknown_operator.py CONVERTER NETWORK.tflite
Each case rewrites one operator code of the network in a copy and runs the
converter on it."""

import importlib.util
import os
import struct
import subprocess
import sys
import tempfile


def load_converter(path):
    spec = importlib.util.spec_from_file_location("tflite_to_onnx", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def with_code(conv, buf, code):
    """A copy of the network in which one of its operator codes reads `code`
    (the first one stored: a code of 0 may be left out of the file)."""
    out = bytearray(buf)
    model = conv.Table(buf, struct.unpack_from("<I", buf, 0)[0])
    stored = [c for c in model.tables(1) if c._field(0) or c._field(3)]
    if not stored:
        raise SystemExit("the network stores no operator code")
    first = stored[0]
    small = first._field(0)  # the one-byte code field older files use
    wide = first._field(3)
    if small:
        struct.pack_into("<b", out, first.pos + small, min(code, 127))
    if wide:
        struct.pack_into("<i", out, first.pos + wide, code)
    elif code > 127:
        return None  # a file without the wide field cannot hold the code
    return bytes(out)


def main():
    converter, network = sys.argv[1:3]
    conv = load_converter(converter)
    with open(network, "rb") as f:
        buf = f.read()
    cases = [(48, "TOPK_V2"), (67, "TRANSPOSE_CONV"), (200, "builtin code 200")]
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        for code, expected in cases:
            data = with_code(conv, buf, code)
            if data is None:
                print("code %d: skipped (no wide code field)" % code)
                continue
            src = os.path.join(tmp, "net.tflite")
            dst = os.path.join(tmp, "net.onnx")
            with open(src, "wb") as f:
                f.write(data)
            run = subprocess.run([sys.executable, converter, src, dst], capture_output=True, text=True)
            ok = run.returncode != 0 and expected in run.stderr and not os.path.exists(dst)
            print("code %d: status %d, %s" % (code, run.returncode, run.stderr.strip()))
            if not ok:
                print("  expected a failure naming %s and no output" % expected)
                failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
