/* png_writer_limit INDEXES.pgm PALETTE.rgb OUT.png: an indexed-colour PNG of the pixels in
 * INDEXES.pgm (a binary PGM, P5, whose grey values are palette indexes) with the colours of
 * PALETTE.rgb (3 bytes, red, green, blue, for each index in turn), the plainest fast way
 * we know: the smallest bit depth that holds the palette, filter None on every row, zlib
 * at its default level, one IDAT chunk for each 64 KiB of compressed data. It is the
 * yardstick that the tool's --picture is timed against, not a tool.
 *
 * Exit status: 0 done; 1 an input cannot be read or is not of that form, or the output
 * cannot be written; 2 wrong arguments. */
#define _POSIX_C_SOURCE 200809L

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

enum { kChunkBytes = 1 << 16 };

static const char* output_name;
static FILE* output;

static void fail(const char* name, const char* why) {
    fprintf(stderr, "png_writer_limit: %s: %s\n", name, why);
    exit(1);
}

static void put32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

/* One chunk: length, type, `length` bytes of data, and the CRC of type and data. */
static void write_chunk(const char type[4], const uint8_t* data, uint32_t length) {
    uint8_t head[8];
    put32(head, length);
    memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    if (length != 0) crc = crc32(crc, data, length);
    uint8_t tail[4];
    put32(tail, (uint32_t)crc);
    if (fwrite(head, 1, 8, output) != 8 ||
        (length != 0 && fwrite(data, 1, length, output) != length) ||
        fwrite(tail, 1, 4, output) != 4) {
        fail(output_name, "cannot write");
    }
}

/* The whole file at `name`, in *size bytes. */
static uint8_t* read_whole(const char* name, size_t* size) {
    FILE* f = fopen(name, "rb");
    if (f == NULL) fail(name, "cannot open");
    size_t room = 1 << 20, used = 0;
    uint8_t* bytes = malloc(room);
    for (;;) {
        if (bytes == NULL) fail(name, "out of memory");
        used += fread(bytes + used, 1, room - used, f);
        if (used < room) break;
        room *= 2;
        bytes = realloc(bytes, room);
    }
    if (ferror(f)) fail(name, "cannot read");
    fclose(f);
    *size = used;
    return bytes;
}

/* The next decimal number of a PGM header at *at, after white space. */
static unsigned long header_number(const uint8_t* bytes, size_t size, size_t* at,
                                   const char* name) {
    while (*at < size &&
           (bytes[*at] == ' ' || bytes[*at] == '\n' || bytes[*at] == '\t' || bytes[*at] == '\r')) {
        ++*at;
    }
    if (*at >= size || bytes[*at] < '0' || bytes[*at] > '9') fail(name, "not a binary PGM");
    unsigned long n = 0;
    while (*at < size && bytes[*at] >= '0' && bytes[*at] <= '9')
        n = n * 10 + (bytes[(*at)++] - '0');
    return n;
}

/* The `width` indexes of `source` as a PNG row of `depth` bits a pixel, into `packed`. */
static void pack_row(const uint8_t* source, unsigned long width, unsigned depth, uint8_t* packed) {
    if (depth == 8) {
        memcpy(packed, source, width);
        return;
    }
    if (depth == 4) {
        unsigned long x = 0;
        for (; x + 1 < width; x += 2) *packed++ = (uint8_t)(source[x] << 4 | source[x + 1]);
        if (x < width) *packed = (uint8_t)(source[x] << 4);
        return;
    }
    const unsigned per_byte = 8 / depth;
    for (unsigned long x = 0; x < width; x += per_byte) {
        unsigned byte = 0;
        for (unsigned k = 0; k < per_byte; ++k) {
            byte = byte << depth | (x + k < width ? source[x + k] : 0u);
        }
        *packed++ = (uint8_t)byte;
    }
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: png_writer_limit INDEXES.pgm PALETTE.rgb OUT.png\n");
        return 2;
    }
    size_t pgm_size, palette_size;
    uint8_t* pgm = read_whole(argv[1], &pgm_size);
    uint8_t* palette = read_whole(argv[2], &palette_size);
    if (pgm_size < 2 || pgm[0] != 'P' || pgm[1] != '5') fail(argv[1], "not a binary PGM");
    size_t at = 2;
    const unsigned long width = header_number(pgm, pgm_size, &at, argv[1]);
    const unsigned long height = header_number(pgm, pgm_size, &at, argv[1]);
    const unsigned long maxval = header_number(pgm, pgm_size, &at, argv[1]);
    ++at; /* the one white-space byte before the pixels */
    if (width == 0 || height == 0 || maxval > 255 || pgm_size - at < width * height) {
        fail(argv[1], "not a binary PGM of one byte a pixel");
    }
    const uint8_t* pixels = pgm + at;
    const unsigned colours = (unsigned)(palette_size / 3);
    if (colours == 0 || colours > 256 || palette_size % 3 != 0) fail(argv[2], "not a palette");
    for (size_t k = 0; k < width * height; ++k) {
        if (pixels[k] >= colours) fail(argv[1], "an index past the palette");
    }
    const unsigned depth = colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;

    output_name = argv[3];
    output = fopen(output_name, "wb");
    if (output == NULL) fail(output_name, "cannot create");
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (fwrite(kSignature, 1, 8, output) != 8) fail(output_name, "cannot write");
    uint8_t header[13];
    put32(header, (uint32_t)width);
    put32(header + 4, (uint32_t)height);
    header[8] = (uint8_t)depth;
    header[9] = 3; /* indexed colour */
    header[10] = header[11] = header[12] = 0;
    write_chunk("IHDR", header, 13);
    write_chunk("PLTE", palette, (uint32_t)palette_size);

    /* Each row: its filter byte (0, None), then the indexes packed from the high bits. */
    const size_t row_bytes = 1 + (width * depth + 7) / 8;
    uint8_t* row = malloc(row_bytes);
    uint8_t* chunk = malloc(kChunkBytes);
    if (row == NULL || chunk == NULL) fail(output_name, "out of memory");
    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) fail(output_name, "zlib will not start");
    z.next_out = chunk;
    z.avail_out = kChunkBytes;
    for (unsigned long y = 0; y <= height; ++y) {
        const int last = y == height;
        if (!last) {
            row[0] = 0;
            pack_row(pixels + y * width, width, depth, row + 1);
            z.next_in = row;
            z.avail_in = (uInt)row_bytes;
        }
        for (;;) {
            const int status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR) fail(output_name, "zlib failed");
            if (z.avail_out == 0) {
                write_chunk("IDAT", chunk, kChunkBytes);
                z.next_out = chunk;
                z.avail_out = kChunkBytes;
                continue;
            }
            if (last ? status == Z_STREAM_END : z.avail_in == 0) break;
        }
    }
    if (z.avail_out != kChunkBytes) write_chunk("IDAT", chunk, kChunkBytes - z.avail_out);
    deflateEnd(&z);
    write_chunk("IEND", NULL, 0);
    if (fclose(output) != 0) fail(output_name, "cannot write");
    return 0;
}
