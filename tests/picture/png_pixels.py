#!/usr/bin/env python3
"""Prints the size of a PNG (8-bit RGB, or indexed colour of any bit depth) and the colour
at the middle of map squares, or writes the whole picture as a binary PPM for a test to read.

    png_pixels.py FILE.png TOP COUNT   ->  "WIDTH HEIGHT", then "RRGGBB" for each of the
                                          first COUNT squares of 4 x 4 pixels, each 5
                                          pixels on from the last, 256 to a row, from
                                          pixel row TOP down
    png_pixels.py FILE.png --ppm OUT   ->  OUT holds the pixels as a P6 PPM
    png_pixels.py FILE.png --format    ->  "COLOUR-TYPE BIT-DEPTH PALETTE-SIZE"

Decodes with zlib alone, so that the check does not lean on the library that wrote it.
"""
import struct
import sys
import zlib


def chunks(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at = 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        assert zlib.crc32(kind + body) == struct.unpack(">I", data[at + 8 + length:at + 12 + length])[0], \
            "bad CRC in " + kind.decode()
        yield kind, body
        at += 12 + length


def unfilter(raw, height, stride, step):
    """The rows of `raw` with their filters undone; `step` is the filter's byte distance."""
    out, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        assert kind <= 4, "unknown filter %d" % kind
        if kind != 0:
            for i in range(stride):
                a = line[i - step] if i >= step else 0
                b = previous[i]
                c = previous[i - step] if i >= step else 0
                if kind == 1:
                    line[i] = (line[i] + a) & 255
                elif kind == 2:
                    line[i] = (line[i] + b) & 255
                elif kind == 3:
                    line[i] = (line[i] + (a + b) // 2) & 255
                else:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out.append(line)
        previous = line
    return out


def read(path):
    idat, palette, header = b"", None, None
    for kind, body in chunks(path):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            assert len(body) % 3 == 0 and len(body) <= 768, "bad PLTE"
            palette = [body[i:i + 3] for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            idat += body
    width, height, depth, colour, _, _, interlace = header
    assert interlace == 0, "interlaced"
    assert (colour, depth) == (2, 8) or (colour == 3 and depth in (1, 2, 4, 8)), \
        "neither 8-bit RGB nor indexed colour"
    return width, height, depth, colour, palette, zlib.decompress(idat)


def rows(path):
    width, height, depth, colour, palette, raw = read(path)
    if colour == 2:
        return width, height, unfilter(raw, height, width * 3, 3)
    assert palette is not None, "indexed colour without PLTE"
    stride = (width * depth + 7) // 8
    per_byte, mask = 8 // depth, (1 << depth) - 1
    # Each byte of a row stands for per_byte pixels, high bits first.
    expand = []
    for byte in range(256):
        pixels = b""
        for k in range(per_byte):
            index = (byte >> (8 - depth * (k + 1))) & mask
            pixels += palette[index] if index < len(palette) else b"?"
        expand.append(pixels)
    out = []
    for line in unfilter(raw, height, stride, 1):
        rgb = b"".join(expand[b] for b in line)[:width * 3]
        assert len(rgb) == width * 3, "an index past the palette"
        out.append(rgb)
    return width, height, out


def main(argv):
    if argv[2] == "--format":
        width, height, depth, colour, palette, _ = read(argv[1])
        print(colour, depth, len(palette) if palette else 0)
        return
    width, height, image = rows(argv[1])
    if argv[2] == "--ppm":
        with open(argv[3], "wb") as out:
            out.write(b"P6\n%d %d\n255\n" % (width, height) + b"".join(image))
        return
    print(width, height)
    top, count = int(argv[2]), int(argv[3])
    for square in range(count):
        x, y = (square % 256) * 5 + 1, top + (square // 256) * 5 + 1
        print(bytes(image[y][x * 3:x * 3 + 3]).hex().upper())


if __name__ == "__main__":
    main(sys.argv)
