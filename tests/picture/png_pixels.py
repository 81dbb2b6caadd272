#!/usr/bin/env python3
"""Prints the size of an 8-bit RGB PNG and the colour at the middle of map squares, or
writes the whole picture as a binary PPM for a test to read.

    png_pixels.py FILE.png TOP COUNT   ->  "WIDTH HEIGHT", then "RRGGBB" for each of the
                                          first COUNT squares of 4 x 4 pixels, each 5
                                          pixels on from the last, 256 to a row, from
                                          pixel row TOP down
    png_pixels.py FILE.png --ppm OUT   ->  OUT holds the pixels as a P6 PPM

Decodes with zlib alone, so that the check does not lean on the library that wrote it.
"""
import struct
import sys
import zlib


def rows(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, width, height = 8, b"", 0, 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 2), "not 8-bit RGB"
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw, stride, out, previous = zlib.decompress(idat), width * 3, [], bytearray(width * 3)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b = previous[i]
            c = previous[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out.append(line)
        previous = line
    return width, height, out


def main(argv):
    width, height, image = rows(argv[1])
    if argv[2] == "--ppm":
        with open(argv[3], "wb") as out:
            out.write(b"P6\n%d %d\n255\n" % (width, height) + b"".join(image))
        return
    print(width, height)
    top, count = int(argv[2]), int(argv[3])
    for square in range(count):
        x, y = (square % 256) * 5 + 1, top + (square // 256) * 5 + 1
        print(image[y][x * 3:x * 3 + 3].hex().upper())


if __name__ == "__main__":
    main(sys.argv)
