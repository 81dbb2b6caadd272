#!/usr/bin/env python3
"""The pixels of a --picture PNG as the minimal PNG writer reads them: palette indexes as a
binary PGM, and the palette as 3 bytes a colour.

    picture_pixels.py PICTURE.png PICTURE.ppm INDEXES.pgm PALETTE.rgb

PICTURE.ppm is the picture decoded (pngtopnm PICTURE.png): its pixels are the picture's,
whatever form of PNG the tool writes. The palette is the picture's own PLTE where it has
one, in its order; otherwise the colours in the order of their first pixel.
"""
import struct
import sys


def png_palette(path):
    """The colours of the PLTE chunk of the PNG at PATH, or None."""
    with open(path, "rb") as f:
        data = f.read()
    at = 8
    while at + 8 <= len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        if kind == b"PLTE":
            body = data[at + 8:at + 8 + length]
            return [body[k:k + 3] for k in range(0, length, 3)]
        if kind == b"IDAT":
            return None
        at += 12 + length
    return None


def read_ppm(path):
    """(width, height, the RGB bytes) of a binary PPM of maxval 255."""
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P6" or fields[3] != b"255":
        sys.exit(f"{path}: not a binary PPM of maxval 255")
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1:at + 1 + width * height * 3]


def main():
    picture, ppm, pgm_out, palette_out = sys.argv[1:5]
    width, height, rgb = read_ppm(ppm)
    palette = png_palette(picture)
    index = {}
    if palette is not None:
        for k, colour in enumerate(palette):
            index.setdefault(colour, k)
    else:
        palette = []
    indexes = bytearray(width * height)
    for k in range(width * height):
        colour = rgb[3 * k:3 * k + 3]
        i = index.get(colour)
        if i is None:
            i = index[colour] = len(palette)
            palette.append(colour)
            if i > 255:
                sys.exit(f"{picture}: more than 256 colours")
        indexes[k] = i
    with open(pgm_out, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (width, height))
        f.write(indexes)
    with open(palette_out, "wb") as f:
        f.write(b"".join(palette))
    print(f"{width} x {height} pixels, {len(palette)} colours")


if __name__ == "__main__":
    main()
