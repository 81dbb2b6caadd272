// What the exFAT reader finds wrong, as values: each with the cluster or the directory
// entry that it concerns and one line that names the field and its value.
#pragma once

#include <cstdint>
#include <string>

namespace zv::host {

enum class ExfatFaultKind {
    BootRegion,       // the main boot region is bad; the backup was used
    FatMediaEntry,    // FAT entries 0 and 1 are not F8FFFFFFh and FFFFFFFFh
    Bitmap,           // the allocation bitmap is missing, short or unreadable
    UpCaseChecksum,   // the up-case table does not sum to its TableChecksum
    UpCase,           // the up-case table is missing or unreadable
    EntrySet,         // an entry set that is not whole (a missing stream or name entry)
    SetChecksum,      // an entry set that does not sum to its SetChecksum
    NameHash,         // a name whose up-cased hash is not its NameHash
    ValidDataLength,  // ValidDataLength above DataLength
    FreeInBitmap,     // a cluster of a file that the bitmap marks free
    PastHeap,         // a chain or a contiguous run that leaves the cluster heap
    ChainToFree,      // a link to a free cluster
    ChainToBad,       // a link to a bad cluster
    ChainLoop,        // a chain that comes back on itself
    ChainShort,       // a chain that ends before its DataLength
    ChainLong,        // a chain that goes on past its DataLength
    Unreadable,       // a read error or the image's end inside the volume
};

struct ExfatFault {
    ExfatFaultKind kind = ExfatFaultKind::EntrySet;
    uint32_t cluster = 0;       // the cluster concerned, 0 when none
    uint64_t entry_offset = 0;  // the entry set's byte offset in the volume, 0 when none
    std::string text;           // one line
};

}  // namespace zv::host
