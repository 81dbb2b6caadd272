/* exfat_reader_limit IMAGE: the map of an exFAT volume at byte 0 of IMAGE from its FAT and
 * its allocation bitmap, by the plainest fast way we know: the active FAT read with pread
 * in pieces of 1 MiB and the bitmap in the pieces of 32 KiB that cover the same clusters,
 * each character found by one table look-up per cluster, the text written with one fwrite
 * per 64 KiB. It is the yardstick that the tool's --print on exFAT is timed against, not a
 * tool: it walks no directory but the root's first cluster, where it finds the bitmap, and
 * takes the bitmap to be contiguous, as mkfs.exfat makes it.
 *
 * The map: clusters 0 and 1 as "S"; then each cluster of the heap, "B" where the FAT holds
 * the bad value FFFFFFF7h, "0" where the bitmap marks it free, else "P" where its FAT value
 * is a cluster of the heap and "E" where it is not. That is --print's map of every volume
 * whose files all have FAT chains and whose chains the bitmap marks used, such as one that
 * mkfs.exfat has just made. Lines of 64 from reference 0 up by 64, the reference as 8
 * digits, or as many as the largest needs, then ": ", the characters, blanks to fill the
 * last line, LF.
 *
 * Exit status: 0 done; 1 the image cannot be read, holds no exFAT boot sector or bitmap
 * that this can find, or the output cannot be written; 2 wrong arguments. */
#define _POSIX_C_SOURCE 200809L
#define _FILE_OFFSET_BITS 64

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum {
    kPieceClusters = 1 << 18, /* 1 MiB of FAT; a multiple of 8, so a bitmap byte each 8 */
    kOutBytes = 1 << 16,
    kPerLine = 64,
    kLongestLine = 20 + 2 + kPerLine + 1,
};

static const char* image_name;

static void fail(const char* why) {
    fprintf(stderr, "exfat_reader_limit: %s: %s\n", image_name, why);
    exit(1);
}

static uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static int fd;

static void read_whole(void* buffer, size_t size, uint64_t offset) {
    uint8_t* at = buffer;
    while (size > 0) {
        ssize_t got = pread(fd, at, size, (off_t)offset);
        if (got <= 0) fail("cannot read the volume");
        at += got;
        size -= (size_t)got;
        offset += (uint64_t)got;
    }
}

/* The map: whole lines are appended; each 64 KiB goes out in one fwrite. */
static char out[kOutBytes + kLongestLine];
static size_t out_used;
static char line_chars[kPerLine];
static size_t line_filled;
static int digits;
static char reference[20];

static void next_reference(void) {
    int carry = kPerLine;
    for (int k = digits - 1; k >= 0 && carry != 0; --k) {
        const int d = reference[k] - '0' + carry;
        reference[k] = (char)('0' + d % 10);
        carry = d / 10;
    }
}

static void end_line(void) {
    char* at = out + out_used;
    memcpy(at, reference, (size_t)digits);
    at[digits] = ':';
    at[digits + 1] = ' ';
    memcpy(at + digits + 2, line_chars, line_filled);
    memset(at + digits + 2 + line_filled, ' ', kPerLine - line_filled);
    at[digits + 2 + kPerLine] = '\n';
    out_used += (size_t)digits + 2 + kPerLine + 1;
    line_filled = 0;
    next_reference();
    if (out_used >= kOutBytes) {
        if (fwrite(out, 1, kOutBytes, stdout) != kOutBytes) fail("cannot write the map");
        memmove(out, out + kOutBytes, out_used - kOutBytes);
        out_used -= kOutBytes;
    }
}

static void put(const char* chars, size_t count) {
    while (count > 0) {
        size_t take = kPerLine - line_filled;
        if (take > count) take = count;
        memcpy(line_chars + line_filled, chars, take);
        line_filled += take;
        chars += take;
        count -= take;
        if (line_filled == kPerLine) end_line();
    }
}

static int digits_of(uint64_t n) {
    int d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

/* On a page each: the kernel copies a read into a buffer that starts on one several times
 * faster. */
static uint32_t fat[kPieceClusters] __attribute__((aligned(4096)));
static uint8_t bitmap[kPieceClusters / 8] __attribute__((aligned(4096)));
static char chars[kPieceClusters];

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: exfat_reader_limit IMAGE\n");
        return 2;
    }
    image_name = argv[1];
    fd = open(image_name, O_RDONLY);
    if (fd < 0) fail("cannot open");
    uint8_t boot[512];
    read_whole(boot, sizeof boot, 0);
    if (memcmp(boot + 3, "EXFAT   ", 8) != 0) fail("not an exFAT boot sector");
    const uint32_t sector = 1u << boot[108];
    const uint64_t cluster_bytes = (uint64_t)sector << boot[109];
    const uint32_t fat_offset = le32(boot + 80), fat_length = le32(boot + 84);
    const uint32_t heap = le32(boot + 88), count = le32(boot + 92), root = le32(boot + 96);
    const uint32_t active = (boot[106] & 1) != 0 && boot[110] == 2 ? 1 : 0;
    const uint64_t fat_start = ((uint64_t)fat_offset + (uint64_t)active * fat_length) * sector;
#define CLUSTER_AT(c) ((uint64_t)heap * sector + (uint64_t)((c)-2) * cluster_bytes)

    /* The bitmap's entry (81h) in the root's first cluster: the one of the active FAT. */
    uint8_t* root_bytes = malloc(cluster_bytes);
    if (root_bytes == NULL) fail("no memory for the root's first cluster");
    read_whole(root_bytes, cluster_bytes, CLUSTER_AT(root));
    uint64_t bitmap_start = 0;
    for (uint64_t at = 0; at + 32 <= cluster_bytes && root_bytes[at] != 0; at += 32) {
        if (root_bytes[at] == 0x81 && (root_bytes[at + 1] & 1) == active) {
            bitmap_start = CLUSTER_AT(le32(root_bytes + at + 20));
            break;
        }
    }
    free(root_bytes);
    if (bitmap_start == 0) fail("no allocation bitmap in the root's first cluster");

    /* Index: bit 0 the bitmap's bit, bits 1 and 2 the FAT value's class. */
    static const char classes[8] = {'0', 'P', '0', 'E', 'B', 'B', 'B', 'B'};
    const uint64_t positions = (uint64_t)count + 2;
    const uint64_t lines = (positions + kPerLine - 1) / kPerLine;
    const int largest = digits_of((lines - 1) * kPerLine);
    digits = largest < 8 ? 8 : largest;
    memset(reference, '0', sizeof reference);
    put("SS", 2);
    for (uint64_t first = 2; first < positions; first += kPieceClusters) {
        const size_t n = positions - first < kPieceClusters ? (size_t)(positions - first)
                                                            : (size_t)kPieceClusters;
        read_whole(fat, n * 4, fat_start + first * 4);
        read_whole(bitmap, (n + 7) / 8, bitmap_start + (first - 2) / 8);
        for (size_t k = 0; k < n; ++k) {
            const uint32_t v = le32((const uint8_t*)&fat[k]);
            const uint32_t kind = v == 0xFFFFFFF7u ? 4 : v - 2 < count ? 0 : 2;
            chars[k] = classes[kind | ((bitmap[k >> 3] >> (k & 7)) & 1)];
        }
        put(chars, n);
    }
    if (line_filled != 0) end_line();
    if (out_used != 0 && fwrite(out, 1, out_used, stdout) != out_used) fail("cannot write the map");
    if (fflush(stdout) != 0) fail("cannot write the map");
    return 0;
}
