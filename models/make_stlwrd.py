#!/usr/bin/python3
"""Writes a silent-liveness container:
  make_stlwrd.py OUT NAME PACKAGE [NAME PACKAGE ...]
"stlwrd", the version "20191128", then one record per (NAME, PACKAGE): name
length and name, data length and the package's bytes (lengths as unsigned
64-bit little-endian), and the end marker "stlwrdend"."""

import struct
import sys


def main():
    args = sys.argv[1:]
    if len(args) < 3 or len(args) % 2 != 1:
        print(__doc__, file=sys.stderr)
        return 2
    out, pairs = args[0], args[1:]
    blob = bytearray(b"stlwrd" + b"20191128")
    for name, path in zip(pairs[0::2], pairs[1::2]):
        with open(path, "rb") as f:
            data = f.read()
        if not data:
            print("make_stlwrd: %s is empty" % path, file=sys.stderr)
            return 1
        encoded = name.encode()
        blob += struct.pack("<Q", len(encoded)) + encoded + struct.pack("<Q", len(data)) + data
    blob += b"stlwrdend"
    with open(out, "wb") as f:
        f.write(blob)
    return 0


if __name__ == "__main__":
    sys.exit(main())
