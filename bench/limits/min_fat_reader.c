/* The least a program can do to print the map of a FAT, as the yardstick for --print: it
 * preads the active FAT in pieces of 1 MiB (768 KiB on FAT12, whose pairs of entries take
 * three bytes), builds each 64-character line by one table look-up per entry, and writes
 * with one fwrite per 64 KiB. Its output is meant to be byte for byte what --print gives
 * for the same image (a whole volume, not a partition).
 *
 *   min_fat_reader IMAGE >MAP.TXT
 */
#define _POSIX_C_SOURCE 200809L /* pread */

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { PIECE = 1 << 20, OUT = 1 << 16, LINE = 64 };

static unsigned le(const unsigned char* p, int n) {
    unsigned v = 0;
    while (n--) v = v << 8 | p[n];
    return v;
}

static char table[65536];
/* On a page: a read into a buffer that starts elsewhere in one is copied several times
 * slower. */
static _Alignas(4096) unsigned char fat[PIECE + 4];
static char out[OUT + 128];

int main(int argc, char** argv) {
    unsigned char boot[512];
    int fd = argc == 2 ? open(argv[1], O_RDONLY) : -1;
    if (fd < 0 || pread(fd, boot, 512, 0) != 512) return 1;
    unsigned sector = le(boot + 11, 2), per_cluster = boot[13], reserved = le(boot + 14, 2);
    unsigned fats = boot[16], roots = le(boot + 17, 2), total = le(boot + 19, 2);
    unsigned per_fat = le(boot + 22, 2), copy = 0;
    if (!total) total = le(boot + 32, 4);
    if (!per_fat) per_fat = le(boot + 36, 4);
    if (!sector || !per_cluster) return 1;
    uint64_t data = reserved + (uint64_t)fats * per_fat + (roots * 32 + sector - 1) / sector;
    uint64_t clusters = (total - data) / per_cluster;
    int bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    unsigned bad = bits == 12 ? 0xFF7 : bits == 16 ? 0xFFF7 : 0x0FFFFFF7;
    if (bits == 32 && (le(boot + 40, 2) & 0x80) && (le(boot + 40, 2) & 15) < fats)
        copy = le(boot + 40, 2) & 15;
    for (unsigned v = 0; v < (bits == 12 ? 4096u : 65536u); ++v)
        table[v] = v == 0 ? '0' : v < bad ? 'P' : v == bad ? 'B' : 'E';
    static const char fat32[4] = {'0', 'P', 'B', 'E'};

    uint64_t start = ((uint64_t)reserved + (uint64_t)copy * per_fat) * sector;
    uint64_t bytes = (uint64_t)per_fat * sector, entries = bytes * 8 / bits;
    uint64_t positions = entries + (bytes * 8 % bits != 0);
    uint64_t largest = (positions + LINE - 1) / LINE * LINE - LINE;
    int digits = 8;
    for (uint64_t n = 100000000; n <= largest && digits < 20; n *= 10) ++digits;

    size_t filled = 0;
    uint64_t line = 0;
    const size_t piece = bits == 12 ? 3 << 18 : PIECE;
    for (uint64_t at = 0; at < bytes; at += piece) {
        size_t got = bytes - at < piece ? bytes - at : piece;
        if (pread(fd, fat, got, (off_t)(start + at)) != (ssize_t)got) return 1;
        uint64_t first = at * 8 / bits, end = (at + got) * 8 / bits;
        /* Whole lines, then the last one; a partial last entry is a blank like the rest. */
        for (uint64_t i = first;
             i < end || (i == end && end == entries && end < positions && end % LINE == 0);) {
            char* p = out + filled;
            for (uint64_t r = line * LINE, k = digits; k--; r /= 10) p[k] = '0' + r % 10;
            p[digits] = ':';
            p[digits + 1] = ' ';
            char* cells = p + digits + 2;
            unsigned n = end - i < LINE ? (unsigned)(end - i) : LINE;
            const unsigned char* e = fat + (i - first) * bits / 8;
            if (bits == 16)
                for (unsigned k = 0; k < n; ++k) cells[k] = table[e[2 * k] | e[2 * k + 1] << 8];
            else if (bits == 32)
                for (unsigned k = 0; k < n; ++k) {
                    uint32_t v;
                    memcpy(&v, e + 4 * k, 4); /* a little-endian machine */
                    v &= 0x0FFFFFFF;
                    cells[k] = fat32[(v != 0) + (v >= bad) + (v > bad)];
                }
            else
                for (unsigned k = 0; k < n; ++k) {
                    const unsigned char* b = e + 3 * (k / 2);
                    cells[k] = table[k & 1 ? (b[1] >> 4 | b[2] << 4) : (b[0] | (b[1] & 15) << 8)];
                }
            memset(cells + n, ' ', LINE - n);
            if (line == 0) cells[0] = cells[1] = 'S'; /* reserved, whatever they hold */
            cells[LINE] = '\n';
            filled += digits + 3 + LINE;
            ++line;
            i += n ? n : 1;
            if (filled >= OUT) {
                fwrite(out, 1, filled, stdout);
                filled = 0;
            }
        }
    }
    if (filled) fwrite(out, 1, filled, stdout);
    return ferror(stdout) || fclose(stdout) ? 1 : 0;
}
