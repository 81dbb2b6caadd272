/* fat_reader_limit IMAGE: the map of a FAT12, FAT16 or FAT32 volume at byte 0 of IMAGE,
 * byte for byte as `zanthorvexillian --print IMAGE` writes it, by the plainest fast way we
 * know: the active FAT read with pread in pieces of 1 MiB, each 64-character line built
 * with one table look-up per entry, the text written with one fwrite per 64 KiB. It is the
 * yardstick that the tool's --print is timed against, not a tool: it checks only what it
 * needs to find the FAT, and nothing of the rest of the boot sector.
 *
 * The map: every whole entry of the active FAT (sectors per FAT times the sector size),
 * the entries past the last cluster included, as "0" free, "B" bad, "E" end of chain, "P"
 * any other value; entries 0 and 1 as "S"; a FAT that ends inside one more entry shows it
 * as a blank. Lines of 64 from reference 0 up by 64, the reference as 8 digits, or as many
 * as the largest needs, then ": ", the characters, blanks to fill the last line, LF.
 *
 * Exit status: 0 done; 1 the image cannot be read, holds no FAT that this can find, the
 * FAT is cut short, or the output cannot be written; 2 wrong arguments. */
#define _POSIX_C_SOURCE 200809L
#define _FILE_OFFSET_BITS 64

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum {
    kPieceBytes = 1 << 20,
    kOutBytes = 1 << 16,
    kPerLine = 64,
    kLongestLine = 20 + 2 + kPerLine + 1,
    kLongestLineOfFat = kPerLine * 4, /* FAT bytes of one line at most: 64 FAT32 entries */
};

static const char* image_name;

static void fail(const char* why) {
    fprintf(stderr, "fat_reader_limit: %s: %s\n", image_name, why);
    exit(1);
}

static uint32_t le16(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}
static uint32_t le32(const uint8_t* p) {
    return le16(p) | le16(p + 2) << 16;
}

/* The FAT bytes not yet turned into map characters: buffer[used, have), and how many of
 * the FAT's bytes are still to be read from `offset` on. */
static int fd;
static uint8_t buffer[kLongestLineOfFat + kPieceBytes];
static size_t used, have;
static uint64_t offset, unread;

/* Makes at least `need` bytes (at most kLongestLineOfFat) ready at buffer + used, reading
 * the next piece of 1 MiB when fewer are left. */
static void ensure(size_t need) {
    if (have - used >= need) return;
    memmove(buffer, buffer + used, have - used);
    have -= used;
    used = 0;
    size_t want = unread < kPieceBytes ? (size_t)unread : kPieceBytes;
    while (want > 0) {
        ssize_t got = pread(fd, buffer + have, want, (off_t)offset);
        if (got < 0) fail("cannot read the FAT");
        if (got == 0) fail("the FAT is cut short");
        have += (size_t)got;
        offset += (uint64_t)got;
        unread -= (uint64_t)got;
        want -= (size_t)got;
    }
}

/* Output: whole lines are appended; each 64 KiB goes out in one fwrite. */
static char out[kOutBytes + kLongestLine];
static size_t out_used;

static void flush_whole_pieces(void) {
    while (out_used >= kOutBytes) {
        if (fwrite(out, 1, kOutBytes, stdout) != kOutBytes) fail("cannot write the map");
        memmove(out, out + kOutBytes, out_used - kOutBytes);
        out_used -= kOutBytes;
    }
}

/* The character of every FAT12 or FAT16 value, indexed by the value. */
static char classes[1 << 16];

static void fill_classes(uint32_t bits) {
    const uint32_t values = 1u << bits;
    const uint32_t bad = values - 9;
    for (uint32_t v = 0; v < values; ++v) {
        classes[v] = v == 0 ? '0' : v < bad ? 'P' : v == bad ? 'B' : 'E';
    }
}

/* FAT32 has 2^28 values: they are looked up by a small index instead, 0 for free, 1 for
 * any pointing value below 0FFFFFF0h, and 2 + the low nibble from 0FFFFFF0h up. */
static const char fat32_classes[18] = {'0', 'P', 'P', 'P', 'P', 'P', 'P', 'P', 'P',
                                       'B', 'E', 'E', 'E', 'E', 'E', 'E', 'E', 'E'};

static inline uint32_t fat32_index(uint32_t raw) {
    const uint32_t v = raw & 0x0FFFFFFF;
    const uint32_t top = v - 0x0FFFFFF0u;
    return top < 16 ? top + 2 : (uint32_t)(v != 0);
}

/* Map characters for `count` entries from `fat` (whose first entry is an even one) into
 * `line`. */
static void classify(uint32_t bits, const uint8_t* fat, size_t count, char* line) {
    switch (bits) {
        case 12:
            for (size_t k = 0; k < count; ++k) {
                const uint32_t pair = le16(fat + k * 3 / 2);
                line[k] = classes[k & 1 ? pair >> 4 : pair & 0xFFF];
            }
            break;
        case 16:
            for (size_t k = 0; k < count; ++k) line[k] = classes[le16(fat + 2 * k)];
            break;
        default:
            for (size_t k = 0; k < count; ++k)
                line[k] = fat32_classes[fat32_index(le32(fat + 4 * k))];
            break;
    }
}

static int digits_of(uint64_t n) {
    int digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

/* Adds 64 to the decimal digits of `reference`. */
static void next_reference(char* reference, int digits) {
    int carry = kPerLine;
    for (int k = digits - 1; k >= 0 && carry != 0; --k) {
        const int d = reference[k] - '0' + carry;
        reference[k] = (char)('0' + d % 10);
        carry = d / 10;
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fat_reader_limit IMAGE\n");
        return 2;
    }
    image_name = argv[1];
    fd = open(image_name, O_RDONLY);
    if (fd < 0) fail("cannot open");
    uint8_t boot[512];
    if (pread(fd, boot, sizeof boot, 0) != (ssize_t)sizeof boot) fail("no boot sector");

    const uint32_t bytes_per_sector = le16(boot + 0x0B);
    const uint32_t sectors_per_cluster = boot[0x0D];
    const uint32_t reserved = le16(boot + 0x0E);
    const uint32_t fat_count = boot[0x10];
    const uint32_t root_entries = le16(boot + 0x11);
    const uint32_t total = le16(boot + 0x13) != 0 ? le16(boot + 0x13) : le32(boot + 0x20);
    const uint32_t per_fat = le16(boot + 0x16) != 0 ? le16(boot + 0x16) : le32(boot + 0x24);
    if (bytes_per_sector == 0 || sectors_per_cluster == 0 || fat_count == 0 || per_fat == 0) {
        fail("not a FAT boot sector");
    }
    const uint64_t root_sectors =
        ((uint64_t)root_entries * 32 + bytes_per_sector - 1) / bytes_per_sector;
    const uint64_t data = reserved + (uint64_t)fat_count * per_fat + root_sectors;
    if (total <= data) fail("no data clusters");
    const uint64_t clusters = (total - data) / sectors_per_cluster;
    const uint32_t bits = clusters <= 4084 ? 12 : clusters <= 65524 ? 16 : 32;

    /* FAT32 with mirroring off uses the copy that bits 0 to 3 of the flags name. */
    uint32_t active = 0;
    if (bits == 32) {
        const uint32_t flags = le16(boot + 0x28);
        if ((flags & 0x80) != 0 && (flags & 0x0F) < fat_count) active = flags & 0x0F;
    }
    const uint64_t fat_bytes = (uint64_t)per_fat * bytes_per_sector;
    offset = ((uint64_t)reserved + (uint64_t)active * per_fat) * bytes_per_sector;
    unread = fat_bytes;

    const uint64_t whole = fat_bytes * 8 / bits;
    const uint64_t positions = whole + (fat_bytes * 8 % bits != 0);
    const uint64_t lines = (positions + kPerLine - 1) / kPerLine;
    const int largest_digits = digits_of(kPerLine * (lines - 1));
    const int digits = largest_digits < 8 ? 8 : largest_digits;
    char reference[20];
    memset(reference, '0', sizeof reference);
    if (bits != 32) fill_classes(bits);
    const size_t line_fat_bytes = (size_t)kPerLine * bits / 8;

    for (uint64_t line = 0; line < lines; ++line) {
        const uint64_t first = line * kPerLine;
        const size_t count = whole - first < kPerLine ? (size_t)(whole - first) : kPerLine;
        const size_t need = (count * bits + 7) / 8;
        ensure(need);
        char* at = out + out_used;
        memcpy(at, reference, (size_t)digits);
        at[digits] = ':';
        at[digits + 1] = ' ';
        char* chars = at + digits + 2;
        classify(bits, buffer + used, count, chars);
        memset(chars + count, ' ', kPerLine - count);
        chars[kPerLine] = '\n';
        if (line == 0) chars[0] = chars[1] = 'S';
        used += count == kPerLine ? line_fat_bytes : need;
        out_used += (size_t)digits + 2 + kPerLine + 1;
        next_reference(reference, digits);
        flush_whole_pieces();
    }
    if (out_used != 0 && fwrite(out, 1, out_used, stdout) != out_used) fail("cannot write the map");
    if (fflush(stdout) != 0) fail("cannot write the map");
    return 0;
}
