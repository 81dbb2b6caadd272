/*
 * Reads and writes a single FAT entry at the start of a span, with bits_per_entry choosing the
 * layout. A FAT12 entry is placed by the parity of its cluster, so the span must begin at that
 * cluster's entry_offset.
 */
#include "host/fat/fat_type.h"

#include "host/fat/fat_layout.h"

namespace zv::host {

uint32_t FatTypeTraits::read_entry(uint32_t cluster, std::span<const uint8_t> bytes) const {
    switch (bits_per_entry) {
        case 12: {
            // Two entries share three bytes: an odd cluster has the high 12 bits of its pair.
            const uint16_t pair = read_le16(bytes, 0);
            // Bytes 34h 12h make the pair 1234h: an even cluster reads 234h, an odd one 123h.
            return ((cluster & 1) ? uint32_t{pair} >> 4 : uint32_t{pair}) & entry_mask;
        }
        case 16:
            return read_le16(bytes, 0);
        default:
            return read_le32(bytes, 0) & entry_mask;
    }
}

void FatTypeTraits::write_entry(uint32_t cluster, std::span<uint8_t> bytes, uint32_t value) const {
    switch (bits_per_entry) {
        case 12: {
            // Read first because half a byte belongs to the neighbour. Storing ABCh over 1234h
            // gives ABC4h for an odd cluster and 1ABCh for an even one.
            const uint16_t pair = read_le16(bytes, 0);
            const uint32_t entry = value & entry_mask;
            write_le16(bytes, 0,
                       (cluster & 1) ? static_cast<uint16_t>((pair & 0x000F) | (entry << 4))
                                     : static_cast<uint16_t>((pair & 0xF000) | entry));
            break;
        }
        case 16:
            write_le16(bytes, 0, static_cast<uint16_t>(value));
            break;
        default:
            write_le32(bytes, 0, value);
            break;
    }
}

}  // namespace zv::host
