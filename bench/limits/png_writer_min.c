/* The least a PNG writer of the picture's pixels needs: a binary PPM (P6, 8-bit) in, an
 * indexed-colour PNG out, with a palette of the picture's colours in the order they first
 * appear, every row with filter None, and one zlib stream at zlib's default level.
 *
 *     png_writer_min [-8] IN.ppm OUT.png
 *
 * The bit depth is 4 when the picture has at most 16 colours, as the tool's is; -8 asks
 * for 8. It is the yardstick of --picture's encoding: cc -O2 png_writer_min.c -lz.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

static void put32(uint8_t* at, uint32_t v) {
    at[0] = (uint8_t)(v >> 24);
    at[1] = (uint8_t)(v >> 16);
    at[2] = (uint8_t)(v >> 8);
    at[3] = (uint8_t)v;
}

static int chunk(FILE* out, const char* type, const uint8_t* body, uint32_t length) {
    uint8_t head[8], tail[4];
    put32(head, length);
    memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    if (length != 0) crc = crc32(crc, body, length); /* a null body would restart it */
    put32(tail, (uint32_t)crc);
    return fwrite(head, 1, 8, out) == 8 && fwrite(body, 1, length, out) == length &&
           fwrite(tail, 1, 4, out) == 4;
}

static int fail(const char* what) {
    fprintf(stderr, "png_writer_min: %s\n", what);
    return 1;
}

int main(int argc, char** argv) {
    int force8 = argc > 1 && strcmp(argv[1], "-8") == 0;
    if (argc != 3 + force8) return fail("usage: png_writer_min [-8] IN.ppm OUT.png");
    FILE* in = fopen(argv[1 + force8], "rb");
    if (in == NULL) return fail("cannot open the PPM");
    unsigned width = 0, height = 0, max = 0;
    if (fscanf(in, "P6 %u %u %u", &width, &height, &max) != 3 || max != 255 || fgetc(in) == EOF)
        return fail("not an 8-bit P6 PPM");
    size_t pixels = (size_t)width * height;
    uint8_t* rgb = malloc(pixels * 3);
    if (rgb == NULL || fread(rgb, 3, pixels, in) != pixels) return fail("short PPM");
    fclose(in);

    /* The palette, and each pixel's index in it; the last colour met is tried first. */
    uint8_t palette[256 * 3];
    uint32_t keys[256];
    unsigned colours = 0, last = 0;
    uint8_t* index = malloc(pixels);
    for (size_t p = 0; p < pixels; ++p) {
        const uint8_t* c = rgb + 3 * p;
        const uint32_t key = (uint32_t)c[0] << 16 | (uint32_t)c[1] << 8 | c[2];
        if (colours == 0 || keys[last] != key) {
            unsigned i = 0;
            while (i < colours && keys[i] != key) ++i;
            if (i == colours) {
                if (colours == 256) return fail("more than 256 colours");
                keys[colours] = key;
                memcpy(palette + 3 * colours++, c, 3);
            }
            last = i;
        }
        index[p] = (uint8_t)last;
    }

    const int depth = colours <= 16 && !force8 ? 4 : 8;
    const size_t stride = depth == 4 ? (width + 1) / 2 : width;
    uint8_t* raw = malloc((stride + 1) * height);
    for (unsigned y = 0; y < height; ++y) {
        uint8_t* row = raw + (stride + 1) * y;
        const uint8_t* from = index + (size_t)width * y;
        row[0] = 0; /* filter None */
        if (depth == 8) {
            memcpy(row + 1, from, width);
        } else {
            for (unsigned x = 0; x < width; x += 2)
                row[1 + x / 2] = (uint8_t)(from[x] << 4 | (x + 1 < width ? from[x + 1] : 0));
        }
    }
    uLongf packed = compressBound((uLong)((stride + 1) * height));
    uint8_t* idat = malloc(packed);
    if (compress2(idat, &packed, raw, (uLong)((stride + 1) * height), Z_DEFAULT_COMPRESSION) != Z_OK)
        return fail("zlib failed");

    FILE* out = fopen(argv[2 + force8], "wb");
    if (out == NULL) return fail("cannot create the PNG");
    uint8_t ihdr[13];
    put32(ihdr, width);
    put32(ihdr + 4, height);
    ihdr[8] = (uint8_t)depth;
    ihdr[9] = 3; /* indexed colour */
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    int ok = fwrite("\x89PNG\r\n\x1a\n", 1, 8, out) == 8 && chunk(out, "IHDR", ihdr, 13) &&
             chunk(out, "PLTE", palette, colours * 3) && chunk(out, "IDAT", idat, (uint32_t)packed) &&
             chunk(out, "IEND", NULL, 0);
    if (fclose(out) != 0 || !ok) return fail("cannot write the PNG");
    return 0;
}
