/*
 * Runs a check of a FAT or exFAT volume and writes what it finds to a stdio stream, as lines of
 * text or as one JSON object. The chosen report is the check's listener, so the volume's facts and
 * each file or directory go out while the check runs, and the faults follow from the result at the
 * end. A report's output goes through one buffered sink that keeps its first write error, so no
 * step in between looks at errors. The calls must come in the order begin, a volume callback, the
 * entries, finish: each leaves the output where the next one carries on. The outcome becomes an
 * exit status, and an error of the check goes before an error of writing.
 */
#include "check/check_report.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "check/exfat_check.h"
#include "host/cp437/printable.h"

namespace zv::batch {
namespace {

using json = nlohmann::ordered_json;

// The words of the JSON report; the text report has its own sentences for the same values. With no
// default in the switch, a compiler can warn when a new enumerator is left out, and the return
// after it covers a value outside the enum.
const char* comparison_name(FatComparison comparison) {
    switch (comparison) {
        case FatComparison::Agree:
            return "agree";
        case FatComparison::Differ:
            return "differ";
        case FatComparison::OneFat:
            return "one FAT";
        case FatComparison::MirroringOff:
            return "mirroring off";
    }
    return "agree";
}

// The active FAT counted from 0, so callers add 1 to print it. Bit 0 of the flags picks the second
// FAT, but it counts only when there are two: with flags 1 and one FAT the answer is still 0, and
// the report does not name a copy that is not there.
uint32_t exfat_active_fat(const host::ExfatGeometry& g) {
    return (g.flags & 1) != 0 && g.fat_count == 2 ? 1 : 0;
}

// The file system revision as "1.00": major, then minor in two digits.
std::string exfat_revision(const host::ExfatGeometry& g) {
    char text[16];
    // Both bytes print in decimal: 0100h gives 1 and 0, so "1.00", while 0110h gives "1.16". The
    // 02 is a minimum width, so a low byte of 100 or more takes three digits.
    std::snprintf(text, sizeof text, "%u.%02u", static_cast<unsigned>(g.revision >> 8),
                  static_cast<unsigned>(g.revision & 0xFF));
    return text;
}

// Builds a string, for the lines put together whole; Sink::plural writes the same words without
// one. A count of 0 takes the plural form.
std::string plural(uint64_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// A FAT value as the FAT type writes it: 0001h, 0FFFFFF7h.
std::string hex_value(uint64_t value, const host::FatLayout& layout) {
    // Bits rounded up to whole hex digits: 12 bits give 15 / 4 = 3 digits, 16 bits give 19 / 4 =
    // 4. It is a minimum width, so a larger value is still printed in full.
    const int digits = static_cast<int>(layout.traits().bits_per_entry + 3) / 4;
    char text[24];
    std::snprintf(text, sizeof text, "%0*" PRIX64 "h", digits, value);
    return text;
}

// The answer of a cluster's owner under one FAT copy, as --owner names its answers.
const char* owner_answer(const CopyOwner& owner) {
    switch (owner.kind) {
        case CopyOwner::Kind::Held:
            // A cluster held by two or more paths is a cross-link, though its kind is still Held;
            // code that wants the paths must test the kind and not this word.
            return owner.paths.size() > 1 ? "cross-link" : "held";
        case CopyOwner::Kind::LostChain:
            return "lost chain";
        case CopyOwner::Kind::Free:
            return "free";
        case CopyOwner::Kind::Bad:
            return "bad";
        case CopyOwner::Kind::Unclaimed:
            return "unclaimed";
        case CopyOwner::Kind::Reserved:
            return "reserved";
        case CopyOwner::Kind::NotFollowed:
            return "not followed";
    }
    return "unclaimed";
}

// Writes to `out` through a buffer of its own, handed on whenever it fills, and
// remembers the first failure, with its errno. A report of a million files makes
// millions of small writes: each one is a copy into the buffer, never a call into stdio
// and never a string of its own.
class Sink {
  public:
    // The stream is borrowed: the sink flushes it in finish() but does not close it. The buffer
    // starts uninitialised, and `used_` tells how much of it holds output.
    explicit Sink(std::FILE* out) : out_(out), buffer_(new char[kSize]) {}
    // `used_` stays within 0 to kSize, so the subtraction cannot wrap. With 65000 of the 65536
    // bytes used, 536 are free: a text of 1000 bytes first hands the buffer on and is then copied
    // to its start.
    void write(std::string_view text) {
        if (text.size() > kSize - used_) {
            hand_on();
            // A text larger than the whole buffer goes straight to the stream. The buffer was
            // handed on just before, so the bytes keep their order.
            if (text.size() > kSize) {
                put_out(text.data(), text.size());
                return;
            }
        }
        std::memcpy(buffer_.get() + used_, text.data(), text.size());
        used_ += text.size();
    }
    void put(char c) {
        // The room is looked for before the byte is stored, not after, so a buffer may stay
        // exactly full until the next write or finish().
        if (used_ == kSize) hand_on();
        buffer_[used_++] = c;
    }
    // `value` in decimal.
    void number(uint64_t value) {
        // Makes room for the longest value before converting: 18446744073709551615 has 20 digits.
        // to_chars therefore cannot run out of space, its error code needs no look, and the end
        // pointer it gives is the end of the number. It writes no terminating zero.
        if (kSize - used_ < kLongestNumber) hand_on();
        char* at = buffer_.get() + used_;
        used_ += static_cast<size_t>(std::to_chars(at, at + kLongestNumber, value).ptr - at);
    }
    // `count` and the noun that goes with it: "1 byte", "2 bytes".
    void plural(uint64_t count, std::string_view one, std::string_view many) {
        number(count);
        put(' ');
        write(count == 1 ? one : many);
    }
    // host::printable(name, true); a name of plain ASCII, as most are, is copied as it
    // stands.
    void printable(std::string_view name) {
        // Bytes from 80h up fail this test whether char is signed or not: as negative values they
        // are below 20h, as positive ones they are not below 7Fh. An empty name counts as plain
        // and writes nothing.
        const bool plain = std::all_of(name.begin(), name.end(),
                                       [](char c) { return c >= 0x20 && c < 0x7F && c != '\\'; });
        if (plain) {
            write(name);
        } else {
            write(host::printable(name, true));
        }
    }
    // Flushes; gives nothing when every write went through, else the reason.
    std::optional<std::string> finish() {
        // The order matters: fflush reaches only what stdio holds, so this buffer must be handed
        // on first. A failure that stdio puts off until the flush, as on a full disk, is caught
        // here, and ferror also catches one that the stream still remembers.
        hand_on();
        if (std::fflush(out_) != 0 || std::ferror(out_)) fail();
        if (error_ == 0) return std::nullopt;
        return std::string(std::strerror(error_));
    }

  private:
    static constexpr size_t kSize = size_t{64} << 10;
    static constexpr size_t kLongestNumber = 20;

    void hand_on() {
        // The buffer is emptied even when the write failed. Those bytes are lost, but callers
        // count on finding room after this call, and the failure is kept in `error_` for finish().
        put_out(buffer_.get(), used_);
        used_ = 0;
    }
    void put_out(const char* bytes, size_t size) {
        // fwrite gives fewer bytes than asked only on an error, so a short write is taken as a
        // failure and not tried again.
        if (size != 0 && std::fwrite(bytes, 1, size, out_) != size) fail();
    }
    void fail() {
        // Keeps the first failure, since later ones tend to follow from it. As 0 in `error_` means
        // no failure, an errno of 0 is turned into EIO; otherwise the failure would vanish.
        if (error_ == 0) error_ = errno != 0 ? errno : EIO;
    }

    std::FILE* out_;
    std::unique_ptr<char[]> buffer_;
    // Bytes of `buffer_` that wait to be handed on.
    size_t used_ = 0;
    // The errno of the first failed write or flush, 0 while there is none.
    int error_ = 0;
};

// `runs` as format_runs() writes them; a file in millions of fragments goes out a buffer
// at a time, never with its whole line in memory.
void write_runs(Sink& sink, const std::vector<ClusterRun>& runs) {
    bool first = true;
    for (const ClusterRun& run : runs) {
        if (!first) sink.put(' ');
        first = false;
        sink.number(run.first);
        // A run of one cluster is written as a single number: the runs 5 to 5 and 7 to 9 give "5
        // 7-9".
        if (run.last != run.first) {
            sink.put('-');
            sink.number(run.last);
        }
    }
}

// What report_check needs from either format: begin() before the check, finish() once with its
// result, and the listener's callbacks in between. The sink is held by reference and must outlive
// the report.
class Report : public CheckListener {
  public:
    explicit Report(Sink& sink) : sink_(sink) {}
    virtual void begin() = 0;
    virtual void finish(const CheckResult& result) = 0;

  protected:
    Sink& sink_;
};

// --- Text -----------------------------------------------------------------------------

class TextReport : public Report {
  public:
    using Report::Report;

    // The text starts with the volume's own lines, so there is nothing to write ahead of them.
    void begin() override {}

    void on_volume(const VolumeFacts& facts) override {
        const host::FatLayout& l = facts.layout;
        // A copy, because finish() describes the faults after this callback is over and
        // hex_value() then needs the FAT type to know how many digits to write.
        layout_ = l;
        cluster_bytes_ = l.cluster_bytes();
        std::string text = "Type: " + std::string(l.traits().name) + "\n";
        text += "Geometry: " + plural(l.bytes_per_sector, "byte", "bytes") + " per sector, " +
                plural(l.sectors_per_cluster, "sector", "sectors") + " per cluster (" +
                plural(l.cluster_bytes(), "byte", "bytes") + "), " +
                plural(l.reserved_sectors, "reserved sector", "reserved sectors") + ", " +
                plural(l.sectors_per_fat, "sector", "sectors") + " per FAT, ";
        // On FAT32 the root directory is a cluster chain and is told by its first cluster; on
        // FAT12 and FAT16 it is a fixed area and is told by its number of entries.
        if (l.type == host::FatType::Fat32) {
            text += "root at cluster " + std::to_string(l.root_cluster);
        } else {
            text += plural(l.root_entries, "root entry", "root entries");
        }
        text += ", " + plural(l.total_sectors, "sector", "sectors") + ", " +
                plural(l.cluster_count, "cluster", "clusters") + " (" +
                std::to_string(host::kFirstDataCluster) + "-" + std::to_string(l.last_cluster()) +
                "), data from sector " + std::to_string(l.first_data_sector) + "\n";
        // The active FAT is held counted from 0 and printed counted from 1, as the fault lines and
        // the JSON report do.
        text += "FATs: " + std::to_string(l.fat_count) + ", FAT " +
                std::to_string(facts.active_fat + 1) + " active; ";
        switch (facts.comparison) {
            case FatComparison::Agree:
                text += "the copies agree\n";
                break;
            case FatComparison::Differ:
                text += "the copies differ\n";
                break;
            case FatComparison::OneFat:
                text += "one FAT, nothing to compare\n";
                break;
            case FatComparison::MirroringOff:
                text += "mirroring off, the copies are not compared\n";
                break;
        }
        text += "Clusters: " + std::to_string(facts.free) + " free, " + std::to_string(facts.used) +
                " used, " + std::to_string(facts.bad) + " bad, " + std::to_string(facts.reserved) +
                " reserved";
        // Fewer than the volume has when the FAT could not be read whole.
        const uint64_t counted = facts.free + facts.used + facts.bad + facts.reserved;
        // If a volume of 1000 clusters had its FAT read up to 600 of them, the four counts add up
        // to 600 and the line says so; otherwise they would look like counts of the whole volume.
        if (counted < l.cluster_count) {
            text += ", of the " + std::to_string(counted) + " whose entries were read";
        }
        text += "\n";
        text += "Files and directories:\n";
        sink_.write(text);
    }

    void on_exfat_volume(const ExfatFacts& facts) override {
        const host::ExfatGeometry& g = facts.geometry;
        // finish() turns the largest free run into bytes with this; no FatLayout is kept for
        // exFAT.
        cluster_bytes_ = g.cluster_bytes();
        std::string text = "Type: exFAT\n";
        text += "Geometry: " + plural(g.bytes_per_sector, "byte", "bytes") + " per sector, " +
                plural(g.sectors_per_cluster, "sector", "sectors") + " per cluster (" +
                plural(g.cluster_bytes(), "byte", "bytes") + "), FAT at sector " +
                std::to_string(g.fat_offset) + ", " + plural(g.fat_length, "sector", "sectors") +
                " per FAT, root at cluster " + std::to_string(g.root_cluster) + ", " +
                plural(g.volume_length, "sector", "sectors") + ", " +
                plural(g.cluster_count, "cluster", "clusters") + " (" +
                std::to_string(host::kExfatFirstCluster) + "-" + std::to_string(g.last_cluster()) +
                "), cluster heap from sector " + std::to_string(g.heap_offset) + "\n";
        char serial[16];
        // The upper and lower 16 bits apart: 1234ABCDh gives "1234-ABCD", nine characters and the
        // terminating zero.
        std::snprintf(serial, sizeof serial, "%04X-%04X", g.serial >> 16, g.serial & 0xFFFF);
        char flags[8];
        std::snprintf(flags, sizeof flags, "%04Xh", g.flags);
        text += "Volume: serial " + std::string(serial) + ", flags " + flags + ", revision " +
                exfat_revision(g) +
                (facts.uses_backup_boot ? ", read from the backup boot region" : "") + "\n";
        text += "Allocation bitmap: clusters " + format_runs(facts.bitmap) +
                "; up-case table: clusters " + format_runs(facts.up_case) + "\n";
        text += "FATs: " + std::to_string(g.fat_count) + ", FAT " +
                std::to_string(exfat_active_fat(g) + 1) + " active; " +
                (g.fat_count > 1 ? "only the active FAT is kept, the copies are not compared\n"
                                 : "one FAT, nothing to compare\n");
        // The facts are asked for no reserved count here; the fixed 0 gives the line the same four
        // figures as on a FAT volume.
        text += "Clusters: " + std::to_string(facts.free) + " free, " + std::to_string(facts.used) +
                " used, " + std::to_string(facts.bad) + " bad, 0 reserved\n";
        text += "Files and directories:\n";
        sink_.write(text);
    }

    // Writes the line piece by piece into the sink, without a string for the whole of it. A
    // fragmented file comes out as "  file /A.TXT  1500 bytes,  3 clusters in 2 fragments: 5-6 9".
    void on_entry(const CheckedEntry& entry) override {
        Sink& out = sink_;
        out.write(entry.directory ? "  dir  " : "  file ");
        out.printable(entry.path);
        // The short name is added only beside a long one; an entry that has just one of them shows
        // its path alone.
        if (!entry.long_name.empty() && !entry.short_name.empty()) {
            out.write(" (");
            out.printable(entry.short_name);
            out.put(')');
        }
        if (!entry.directory) {
            out.write("  ");
            out.plural(entry.size, "byte", "bytes");
            out.put(',');
        }
        out.write("  ");
        out.plural(entry.cluster_count, "cluster", "clusters");
        // One fragment is not worth a count, as its single run shows it. An entry without clusters
        // has no fragments and ends after "0 clusters".
        if (entry.fragments.size() > 1) {
            out.write(" in ");
            out.number(entry.fragments.size());
            out.write(" fragments");
        }
        if (!entry.fragments.empty()) {
            out.write(": ");
            write_runs(out, entry.fragments);
        }
        out.put('\n');
    }

    void finish(const CheckResult& result) override {
        const Contiguity& c = result.contiguity;
        std::string text = "Contiguity: " + plural(c.fragmented_files, "file", "files") +
                           " in more than one fragment; " +
                           plural(c.free_runs, "free run", "free runs");
        // 0 means that there is no free run, and then its first cluster has no meaning either. The
        // product below is in 64 bits: 100 clusters of 4096 bytes give 409600 bytes.
        if (c.largest_free_run > 0) {
            text += ", the largest " + plural(c.largest_free_run, "cluster", "clusters") + " (" +
                    plural(c.largest_free_run * cluster_bytes_, "byte", "bytes") +
                    ") from cluster " + std::to_string(c.largest_free_run_first);
        }
        text += "\n";
        if (result.faults.empty()) {
            text += "Faults: none\n";
        } else {
            text += "Faults: " + std::to_string(result.faults.size()) + "\n";
        }
        sink_.write(text);
        // Each fault goes to the sink by itself, so the text of one fault at a time is in memory.
        // One fault can still take several lines, when it is a lost directory with entries.
        for (const Fault& fault : result.faults) sink_.write("  " + describe(fault) + "\n");
        // A check that stopped still gets its counts and the faults found until then; this last
        // line tells the reader that they may not be all.
        if (!result.error.empty()) {
            sink_.write("The check stopped: " + host::printable(result.error, true) + "\n");
        }
    }

  private:
    // Puts a line together in a fixed order: the fault's name, a detail that depends on its kind,
    // the place of the entry set, then the paths. A part that is not there takes its separator
    // with it. A loop gives its name and then ": cluster 12 links back to 10; /A.TXT".
    std::string describe(const Fault& fault) const {
        std::string text = fault_name(fault.kind);
        std::string detail;
        // A missing cluster number prints as 0, so a fault that lacks one still gets a line.
        auto num = [](std::optional<uint32_t> v) { return std::to_string(v.value_or(0)); };
        switch (fault.kind) {
            case FaultKind::CrossLink:
                // Without a `from` no cluster of the chain links there: the start cluster itself
                // is the shared one.
                detail = (fault.from ? "cluster " + num(fault.from) : std::string("the start")) +
                         " runs into " + num(fault.to) + ", shared: " + format_runs(fault.clusters);
                break;
            case FaultKind::Loop:
                detail = "cluster " + num(fault.from) + " links back to " + num(fault.to);
                break;
            case FaultKind::RunsIntoFree:
            case FaultKind::RunsIntoBad:
            case FaultKind::OutOfRange:
                // Without a `from` the bad value is the start cluster and not a link in the FAT,
                // and the sentence changes with it.
                detail = (fault.from ? "cluster " + num(fault.from) + " links to "
                                     : std::string("the start cluster is ")) +
                         num(fault.to);
                break;
            case FaultKind::ChainTooLong:
            case FaultKind::ChainTooShort:
                // The three values are the size in bytes, the clusters that it needs and the
                // clusters in the chain: with clusters of 4096 bytes, 5000 bytes need 2. Any other
                // number of values is taken as a directory without clusters, and the values are
                // not read.
                if (fault.values.size() == 3) {
                    detail = plural(fault.values[0], "byte", "bytes") + " need " +
                             plural(fault.values[1], "cluster", "clusters") + ", the chain has " +
                             std::to_string(fault.values[2]);
                } else {
                    detail = "a directory without clusters";
                }
                if (!fault.clusters.empty()) detail += "; clusters " + format_runs(fault.clusters);
                break;
            case FaultKind::LostChain:
            case FaultKind::LostClusters:
                // find_lost_chains puts the number of clusters in the first value. If the list is
                // empty, 0 is printed and nothing past its end is read.
                detail = plural(fault.values.empty() ? 0 : fault.values[0], "cluster", "clusters") +
                         ": " + format_runs(fault.clusters);
                if (fault.lost_directory) detail += describe(*fault.lost_directory);
                break;
            case FaultKind::ReservedValue:
                // The 1 is the value of kReservedValue; it comes out as 001h on FAT12 and 0001h on
                // FAT16.
                detail = "entry " + num(fault.from) + " holds " + hex_value(1, layout_);
                break;
            case FaultKind::CopiesDiffer:
                detail = "entry " + num(fault.from) + ":";
                // The position in `values` is the FAT copy, counted from 0. `owners` runs beside
                // it but may be shorter or empty, so its length is tested for each copy. On FAT12
                // this can give "entry 5: FAT 1 006h held by /A.TXT, FAT 2 000h free".
                for (size_t i = 0; i < fault.values.size(); ++i) {
                    if (i > 0) detail += ',';
                    detail +=
                        " FAT " + std::to_string(i + 1) + " " + hex_value(fault.values[i], layout_);
                    if (i < fault.owners.size()) detail += " " + describe(fault.owners[i]);
                }
                break;
            case FaultKind::DirectoryLoop:
                detail = "it starts at cluster " + num(fault.to) +
                         ", where its own directory or an ancestor starts";
                break;
            case FaultKind::NoActiveFat:
                // The first value is the copy named, counted from 0, the second the number of
                // FATs: 2 and 2 read as "FAT 3 of 2".
                if (fault.values.size() == 2) {
                    detail = "BPB_ExtFlags names FAT " + std::to_string(fault.values[0] + 1) +
                             " of " + std::to_string(fault.values[1]) + "; FAT 1 is checked";
                }
                break;
            default:  // exFAT's own: the reader's line, below
                break;
        }
        // A note takes the place of the detail built above, except for lost clusters, whose count
        // and runs stay. The clusters went with the old detail, so they are added again for the
        // two cases tested here.
        if (!fault.note.empty() && fault.kind != FaultKind::LostClusters) {
            detail = host::printable(fault.note, true);
            if (!fault.clusters.empty() &&
                (fault.kind == FaultKind::FreeInBitmap || fault.entry_offset))
                detail += "; clusters " + format_runs(fault.clusters);
        }
        // The offset is tested for being there and not for being other than 0, so an offset of 0
        // is printed too. It may be the only detail, and then needs no separator.
        if (fault.entry_offset) {
            char at[32];
            std::snprintf(at, sizeof at, "0x%" PRIx64, *fault.entry_offset);
            detail += std::string(detail.empty() ? "" : "; ") + "entry set at " + at;
        }
        if (!detail.empty()) text += ": " + detail;
        for (size_t i = 0; i < fault.paths.size(); ++i) {
            text += (i == 0 ? "; " : " and ") + host::printable(fault.paths[i], true);
        }
        return text;
    }

    // The words for an owner inside a CopiesDiffer line. A held cluster names its paths, two of
    // them as "held by /A and /B", where owner_answer() would say just "cross-link"; the other
    // kinds but the lost chain use that function's words.
    static std::string describe(const CopyOwner& owner) {
        switch (owner.kind) {
            case CopyOwner::Kind::Held: {
                std::string text = "held by";
                for (size_t i = 0; i < owner.paths.size(); ++i) {
                    text += (i == 0 ? " " : " and ") + host::printable(owner.paths[i], true);
                }
                return text;
            }
            case CopyOwner::Kind::LostChain:
                // The chain is named by a cluster number when one is known; without it the answer
                // is still that the cluster lies in a lost chain.
                return owner.lost_chain
                           ? "in the lost chain from " + std::to_string(*owner.lost_chain)
                           : std::string("in a lost chain");
            default:
                return owner_answer(owner);
        }
    }

    // The rest of a lost chain's line when it holds a directory, and a line for each of
    // its entries.
    std::string describe(const LostDirectory& directory) const {
        // Starts with a separator because it is added to the cluster list of the lost chain. It
        // has no line break at its end: finish() writes the one that closes the fault.
        std::string text =
            "; a lost directory of " + plural(directory.entries.size(), "entry", "entries");
        // The order of the tests counts. Without a .. entry there is no number to print, and the
        // root is told by its path before any number is, since .. writes cluster 0 for it. After
        // that a path means a directory that is known, then comes one lost itself, and what is
        // left leads to no directory.
        if (!directory.parent_cluster) {
            text += ", without a .. entry";
        } else if (directory.parent_path == "/") {
            text += ", whose .. is the root";
        } else {
            text += ", whose .. is cluster " + std::to_string(*directory.parent_cluster);
            if (!directory.parent_path.empty()) {
                text += ", " + host::printable(directory.parent_path, true);
            } else if (directory.parent_lost) {
                text += ", the first of another lost chain";
            } else {
                text += ", where no directory starts";
            }
        }
        // The four spaces set the entries below their fault, which finish() indents by two.
        for (const LostDirectoryEntry& entry : directory.entries) {
            text += entry.directory ? "\n    dir  " : "\n    file ";
            if (entry.long_name.empty()) {
                text += host::printable(entry.short_name, true);
            } else {
                text += host::printable(entry.long_name, true) + " (" +
                        host::printable(entry.short_name, true) + ")";
            }
            if (!entry.directory) text += "  " + plural(entry.size, "byte", "bytes") + ",";
            text += "  first cluster " + std::to_string(entry.first_cluster) + ", " +
                    plural(entry.clusters, "cluster", "clusters") +
                    (entry.whole ? ", whole" : ", not whole");
        }
        return text;
    }

    // Set by on_volume() alone, and read for the width of FAT values in the fault lines.
    host::FatLayout layout_;
    // Set by either volume callback; until then it is 0, and a free run would count as 0 bytes.
    uint64_t cluster_bytes_ = 0;
};

// --- JSON -----------------------------------------------------------------------------

class JsonReport : public Report {
  public:
    using Report::Report;

    // Opens the object and leaves it open. The volume's part starts with a comma for this reason,
    // and finish() writes the closing brace.
    void begin() override { sink_.write("{\"format\": " + std::to_string(kCheckJsonFormat)); }

    void on_volume(const VolumeFacts& facts) override {
        const host::FatLayout& l = facts.layout;
        cluster_bytes_ = l.cluster_bytes();
        // The ordered json type keeps the keys as they are listed here. An empty json() is written
        // as null: on FAT12 and FAT16 the root has no cluster, but the key is there all the same.
        json geometry = {
            {"bytes_per_sector", l.bytes_per_sector},
            {"sectors_per_cluster", l.sectors_per_cluster},
            {"cluster_bytes", l.cluster_bytes()},
            {"reserved_sectors", l.reserved_sectors},
            {"fat_count", l.fat_count},
            {"sectors_per_fat", l.sectors_per_fat},
            {"root_entries", l.root_entries},
            {"total_sectors", l.total_sectors},
            {"first_data_sector", l.first_data_sector},
            {"cluster_count", l.cluster_count},
            {"first_cluster", host::kFirstDataCluster},
            {"last_cluster", l.last_cluster()},
            {"root_cluster", l.type == host::FatType::Fat32 ? json(l.root_cluster) : json()},
        };
        json fats = {{"count", l.fat_count},
                     {"active", facts.active_fat + 1},
                     {"comparison", comparison_name(facts.comparison)}};
        json clusters = {{"free", facts.free},
                         {"used", facts.used},
                         {"bad", facts.bad},
                         {"reserved", facts.reserved}};
        // Ends inside the "entries" array. on_entry() adds the records and finish() closes the
        // array, so the text is valid JSON only after both have had their turn.
        sink_.write(",\n\"type\": " + dump(l.traits().name) + ",\n\"geometry\": " + dump(geometry) +
                    ",\n\"fats\": " + dump(fats) + ",\n\"clusters\": " + dump(clusters) +
                    ",\n\"entries\": [");
    }

    void on_exfat_volume(const ExfatFacts& facts) override {
        const host::ExfatGeometry& g = facts.geometry;
        cluster_bytes_ = g.cluster_bytes();
        // Holds each key of the FAT geometry, with null where exFAT has no value to give, so a
        // reader finds the same names on both; exFAT's own keys follow from "fat_offset" on. The
        // start of the cluster heap is given twice, under the common name and under its own.
        json geometry = {
            {"bytes_per_sector", g.bytes_per_sector},
            {"sectors_per_cluster", g.sectors_per_cluster},
            {"cluster_bytes", g.cluster_bytes()},
            {"reserved_sectors", json()},
            {"fat_count", g.fat_count},
            {"sectors_per_fat", json()},
            {"root_entries", json()},
            {"total_sectors", g.volume_length},
            {"first_data_sector", g.heap_offset},
            {"cluster_count", g.cluster_count},
            {"first_cluster", host::kExfatFirstCluster},
            {"last_cluster", g.last_cluster()},
            {"root_cluster", g.root_cluster},
            {"fat_offset", g.fat_offset},
            {"fat_length", g.fat_length},
            {"cluster_heap_offset", g.heap_offset},
            {"bitmap_clusters", format_runs(facts.bitmap)},
            {"up_case_clusters", format_runs(facts.up_case)},
            {"volume_serial", g.serial},
            {"volume_flags", g.flags},
            {"revision", exfat_revision(g)},
            {"backup_boot_region", facts.uses_backup_boot},
        };
        // These words must stay those of comparison_name(), as the exFAT facts do not go through
        // it.
        json fats = {{"count", g.fat_count},
                     {"active", exfat_active_fat(g) + 1},
                     {"comparison", g.fat_count > 1 ? "mirroring off" : "one FAT"}};
        json clusters = {
            {"free", facts.free}, {"used", facts.used}, {"bad", facts.bad}, {"reserved", 0}};
        sink_.write(",\n\"type\": \"exFAT\",\n\"geometry\": " + dump(geometry) + ",\n\"fats\": " +
                    dump(fats) + ",\n\"clusters\": " + dump(clusters) + ",\n\"entries\": [");
    }

    // One record for each file and directory, so written field by field as dump() would
    // write the object: building the object first took most of a report's time.
    void on_entry(const CheckedEntry& entry) override {
        Sink& out = sink_;
        // The comma stands before each record but the first, because no record knows whether it is
        // the last. With no entries the array stays empty and is still valid.
        out.write(first_entry_ ? "\n{\"path\":" : ",\n{\"path\":");
        write_string(entry.path);
        out.write(",\"long_name\":");
        // A missing long name is null, while a short name is written as a string even when it is
        // empty.
        if (entry.long_name.empty()) {
            out.write("null");
        } else {
            write_string(entry.long_name);
        }
        out.write(",\"short_name\":");
        write_string(entry.short_name);
        out.write(entry.directory ? ",\"directory\":true,\"size\":"
                                  : ",\"directory\":false,\"size\":");
        out.number(entry.size);
        out.write(",\"first_cluster\":");
        out.number(entry.first_cluster);
        out.write(",\"clusters\":");
        out.number(entry.cluster_count);
        out.write(",\"fragment_count\":");
        out.number(entry.fragments.size());
        // The runs go between plain quotes with no escaping: write_runs() gives digits, hyphens
        // and spaces and nothing else.
        out.write(",\"fragments\":\"");
        write_runs(out, entry.fragments);
        out.write("\"}");
        first_entry_ = false;
    }

    void finish(const CheckResult& result) override {
        const Contiguity& c = result.contiguity;
        json contiguity = {{"fragmented_files", c.fragmented_files},
                           {"free_runs", c.free_runs},
                           {"largest_free_run", json()}};
        // The key stays null when there is no free run, and becomes an object with the start and
        // both sizes when there is one.
        if (c.largest_free_run > 0) {
            contiguity["largest_free_run"] = {{"first", c.largest_free_run_first},
                                              {"clusters", c.largest_free_run},
                                              {"bytes", c.largest_free_run * cluster_bytes_}};
        }
        sink_.write("],\n\"contiguity\": " + dump(contiguity) + ",\n\"faults\": [");
        bool first = true;
        for (const Fault& fault : result.faults) {
            // Each fault is built, written and dropped before the next, so there is no JSON tree
            // of them all.
            sink_.write((first ? "\n" : ",\n") + dump(record_of(fault)));
            first = false;
        }
        std::string tail = "],\n\"fault_count\": " + std::to_string(result.faults.size()) +
                           ",\n\"clean\": " + (result.clean() ? "true" : "false");
        // The "error" key is there only when the check stopped early. The text goes through dump()
        // because it may hold characters that need an escape.
        if (!result.error.empty()) tail += ",\n\"error\": " + dump(result.error);
        sink_.write(tail + "}\n");
    }

  private:
    static std::string dump(const json& value) {
        // -1 writes the value on one line. By default nlohmann throws on a string that is not
        // valid UTF-8, which would end the report halfway; with `replace` such bytes become U+FFFD
        // and the rest is kept.
        return value.dump(-1, ' ', false, json::error_handler_t::replace);
    }

    // dump() of the string `text`; plain ASCII that needs no escape is quoted as it stands.
    void write_string(const std::string& text) {
        // Leaves to dump() whatever JSON must escape (control characters, quotes and backslashes)
        // and all bytes outside ASCII, whose UTF-8 it has to look at.
        const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
            return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
        });
        if (!plain) {
            sink_.write(dump(text));
            return;
        }
        sink_.put('"');
        sink_.write(text);
        sink_.put('"');
    }

    // The keys shared by all kinds come first, then those of the kind. `from` and `to` are left
    // out when not set, rather than written as null.
    static json record_of(const Fault& fault) {
        json record = {{"fault", fault_name(fault.kind)},
                       {"clusters", format_runs(fault.clusters)},
                       {"paths", fault.paths}};
        if (fault.from) record["from"] = *fault.from;
        if (fault.to) record["to"] = *fault.to;
        switch (fault.kind) {
            case FaultKind::ChainTooLong:
            case FaultKind::ChainTooShort:
                // The same three values as in the text line; with another number of them the keys
                // are left out.
                if (fault.values.size() == 3) {
                    record["size"] = fault.values[0];
                    record["clusters_needed"] = fault.values[1];
                    record["clusters_in_chain"] = fault.values[2];
                }
                break;
            case FaultKind::LostChain:
            case FaultKind::LostClusters:
                if (!fault.values.empty()) record["cluster_count"] = fault.values[0];
                // Null for a lost chain that is not known to be a directory, so the key is there
                // for each fault of these two kinds.
                record["directory"] =
                    fault.lost_directory ? record_of(*fault.lost_directory) : json();
                break;
            case FaultKind::CopiesDiffer: {
                // Both arrays go by FAT copy: the item at 0 belongs to FAT 1. `owners` may be the
                // shorter one, and is an empty array, not null, when no owners are known.
                record["values"] = fault.values;
                json owners = json::array();
                for (const CopyOwner& owner : fault.owners) owners.push_back(record_of(owner));
                record["owners"] = std::move(owners);
                break;
            }
            case FaultKind::NoActiveFat:
                if (fault.values.size() == 2) record["named"] = fault.values[0] + 1;
                break;
            default:
                break;
        }
        if (fault.entry_offset) record["entry_offset"] = *fault.entry_offset;
        // Here the note stands beside the other fields, whereas in the text it mostly replaces the
        // detail. It goes in as it is, since dump() does the escaping.
        if (!fault.note.empty()) record["detail"] = fault.note;
        return record;
    }

    // `paths` comes with both "held" and "cross-link", because the kind is tested and not the
    // answer. `lost_chain` is null when the chain's number is not known.
    static json record_of(const CopyOwner& owner) {
        json record = {{"answer", owner_answer(owner)}};
        if (owner.kind == CopyOwner::Kind::Held) record["paths"] = owner.paths;
        if (owner.kind == CopyOwner::Kind::LostChain) {
            record["lost_chain"] = owner.lost_chain ? json(*owner.lost_chain) : json();
        }
        return record;
    }

    static json record_of(const LostDirectory& directory) {
        json entries = json::array();
        for (const LostDirectoryEntry& entry : directory.entries) {
            // Each inner pair starts with a string, which makes nlohmann read the list as an
            // object and not as an array of arrays.
            entries.push_back(
                {{"long_name", entry.long_name.empty() ? json() : json(entry.long_name)},
                 {"short_name", entry.short_name},
                 {"directory", entry.directory},
                 {"size", entry.size},
                 {"first_cluster", entry.first_cluster},
                 {"clusters", entry.clusters},
                 {"whole", entry.whole}});
        }
        // The cluster that .. names and the path found for it are apart: a `parent_cluster` with a
        // null `parent` is a link that led to no known path, and `parent_lost` then tells whether
        // it leads to another lost chain.
        return {
            {"first_cluster", directory.first_cluster},
            {"parent_cluster", directory.parent_cluster ? json(*directory.parent_cluster) : json()},
            {"parent", directory.parent_path.empty() ? json() : json(directory.parent_path)},
            {"parent_lost", directory.parent_lost},
            {"entries", std::move(entries)}};
    }

    // A member and not a local, since it must last from one on_entry() call to the next.
    bool first_entry_ = true;
    uint64_t cluster_bytes_ = 0;
};

// The report of the check that `check` runs with the report as its listener.
int report_check(const std::function<CheckResult(CheckListener&)>& check, bool json, std::FILE* out,
                 std::string& error) {
    // Declared before the reports, which refer to it, so that it is destroyed after them. Both
    // reports are made, but only the chosen one gets calls and writes.
    Sink sink(out);
    TextReport text(sink);
    JsonReport document(sink);
    // The two branches have different types, so each is cast to the common base. The parameter
    // `json` hides the type of the same name in this function.
    Report& report = json ? static_cast<Report&>(document) : static_cast<Report&>(text);
    report.begin();
    // A failed write does not stop the check: it runs to its end and the failure shows in
    // sink.finish().
    const CheckResult result = check(report);
    report.finish(result);
    // Must come after report.finish(), which may leave the end of the report in the buffer.
    const std::optional<std::string> write_error = sink.finish();
    // If both the check and the writing failed, the caller hears of the check's error. Either one
    // gives kFailure even when faults were found, so kFaultsFound means a check that ran to its
    // end and a report written without an error.
    if (!result.error.empty()) {
        error = result.error;
        return exit_status::kFailure;
    }
    if (write_error) {
        error = "cannot write the report: " + *write_error;
        return exit_status::kFailure;
    }
    return result.faults.empty() ? exit_status::kDone : exit_status::kFaultsFound;
}

}  // namespace

// The lambda holds `volume` and `progress` by reference, which is enough because report_check()
// calls it before it returns.
int run_check(const host::FatVolume& volume, bool json, std::FILE* out, std::string& error,
              const CheckProgress& progress) {
    return report_check(
        [&](CheckListener& report) { return check_volume(volume, &report, nullptr, progress); },
        json, out, error);
}

// Differs from the FAT run in the check that it calls; from there the exFAT facts reach the report
// through on_exfat_volume(), and the entries and the result take the same way.
int run_exfat_check(const host::ExfatVolume& volume, bool json, std::FILE* out, std::string& error,
                    const CheckProgress& progress) {
    return report_check(
        [&](CheckListener& report) { return check_exfat(volume, &report, nullptr, progress); },
        json, out, error);
}

}  // namespace zv::batch
