#!/usr/bin/env python3
"""Cuts the real 301 x 301 elevation tile tests/data/terrain/jacksboro.dem.

Source: the USGS elevation sample of the Jacksboro fault, Tennessee (3 arc-seconds,
344 x 403 posts, 36.73..36.45 N, 84.41..84.08 W, heights 236..1076 m) that Debian's
python-matplotlib-data package ships as
/usr/share/matplotlib/mpl-data/sample_data/jacksboro_fault_dem.npz. The tile is the
south-east 301 x 301 window of that array (rows 43..343, columns 102..402; row 0 is the
northern edge, column 0 the western), which holds both the lowest and the highest post;
no resampling.

Usage: jacksboro-tile.py [NPZ] OUTPUT.dem
"""
import ast
import struct
import sys
import zipfile

N = 301
ROW0, COL0 = 43, 102


def load(npz, name):
    body = zipfile.ZipFile(npz).read(name + ".npy")
    header_length = struct.unpack("<H", body[8:10])[0]
    header = ast.literal_eval(body[10:10 + header_length].decode())
    return header, body[10 + header_length:]


def main():
    args = sys.argv[1:]
    npz = args[0] if len(args) == 2 else \
        "/usr/share/matplotlib/mpl-data/sample_data/jacksboro_fault_dem.npz"
    header, data = load(npz, "elevation")
    assert header["descr"] == "<i2" and not header["fortran_order"]
    rows, cols = header["shape"]
    height = lambda r, c: struct.unpack_from("<h", data, 2 * (r * cols + c))[0]
    # The tile file holds N profiles from west to east, each from south to north.
    out = bytearray(struct.pack(">II", N, 0))
    for i in range(N):  # west to east
        for j in range(N):  # south to north
            out += struct.pack(">H", height(ROW0 + N - 1 - j, COL0 + i))
    with open(args[-1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
