/*
 * Deleted entries are found in two steps: a full check of the volume builds the table of who owns
 * each cluster, then a scan judges each deleted entry against that table and passes it to a
 * visitor. Two visitors are built on this: one writes each entry to a report as it arrives, the
 * other stops at the entry with a given number. Both work on a walk function, so FAT and exFAT
 * differ only in the walk and the volume facts handed in. A visitor ends the walk by giving false.
 */
#include "check/deleted_report.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "check/exfat_check.h"
#include "check/exfat_deleted_scan.h"
#include "check/owner_table.h"
#include "console/exit_status.h"
#include "host/cp437/printable.h"

namespace zv::batch {
namespace {

using json = nlohmann::ordered_json;

// In the order of the enumeration, since verdicts_ is indexed by the enumeration's value and sized
// by this list; a new verdict has to be added in both places and in the text totals of finish.
constexpr std::array kVerdicts = {DeletedVerdict::Recoverable, DeletedVerdict::PartlyOverwritten,
                                  DeletedVerdict::Overwritten, DeletedVerdict::NoStartCluster};

std::string span_text(uint64_t first, uint64_t last) {
    return first == last ? std::to_string(first)
                         : std::to_string(first) + "-" + std::to_string(last);
}

// For the text report alone: JSON records keep names as they stand and leave the escaping to dump.
std::string shown(const std::string& name) {
    return host::printable(name, true);
}

// Makes a missing name or date null in JSON, so that a reader need not treat an empty string as a
// special value.
json text_or_null(const std::string& text) {
    return text.empty() ? json(nullptr) : json(text);
}

// Writes one report as its entries arrive, without keeping them. The order is begin once, entry
// for each deleted entry, finish once; write_error is conclusive only after finish, because text
// may wait in the buffer until then.
class DeletedReport {
  public:
    DeletedReport(const DeletedVolumeFacts& facts, const std::string& source_name, bool json,
                  std::FILE* out)
        : facts_(facts), source_name_(source_name), json_(json), out_(out) {}

    void begin() {
        const std::string& type = facts_.type;
        if (json_) {
            json head;
            head["report"] = "deleted";
            head["format"] = kDeletedJsonFormat;
            head["type"] = type;
            head["cluster_bytes"] = facts_.cluster_bytes;
            head["cluster_count"] = facts_.cluster_count;
            std::string text = dump(head);
            // Drops the closing brace of the head, so that the entries and totals go on in the
            // same object; finish writes the brace at the end.
            text.pop_back();
            write(text + ",\n\"entries\": [");
            return;
        }
        // The article follows the type's first letter: "an exFAT volume", "a FAT16 volume".
        write("Deleted entries of " + shown(source_name_) + (type[0] == 'e' ? ", an " : ", a ") +
              type + " volume of " + std::to_string(facts_.cluster_count) + " clusters (" +
              span_text(host::kFirstDataCluster, facts_.last_cluster) + ") of " +
              std::to_string(facts_.cluster_bytes) + " bytes\n");
    }

    // Gives false once a write has failed, which stops the scan early. As text is buffered, the
    // failure may show several entries after the one whose text was lost.
    bool entry(const DeletedEntry& entry) {
        // Counted before the record is made, because json_entry takes a count of 1 as the sign of
        // the first record.
        ++count_;
        ++verdicts_[static_cast<size_t>(entry.verdict)];
        write(json_ ? json_entry(entry) : text_entry(entry));
        return write_error_ == 0;
    }

    void finish() {
        if (json_) {
            json verdicts;
            for (const DeletedVerdict v : kVerdicts) {
                // The JSON type keeps the order of insertion, so the totals come out in the order
                // of kVerdicts, those that are 0 included.
                verdicts[verdict_name(v)] = verdicts_[static_cast<size_t>(v)];
            }
            // With no entries the array closes on the line where it opened, as "[]".
            write((count_ == 0 ? "],\n" : "\n],\n") + std::string("\"entry_count\": ") +
                  std::to_string(count_) + ",\n\"verdicts\": " + dump(verdicts) + "}\n");
        } else if (count_ == 0) {
            write("No deleted entries\n");
        } else {
            write(std::to_string(count_) +
                  (count_ == 1 ? " deleted entry: " : " deleted entries: ") +
                  std::to_string(verdicts_[0]) + " recoverable, " + std::to_string(verdicts_[1]) +
                  " partly overwritten, " + std::to_string(verdicts_[2]) + " overwritten, " +
                  std::to_string(verdicts_[3]) + " with no start cluster\n");
        }
        flush_buffer();
        // The C library buffers as well, so a full disk may show only at this flush; ferror also
        // catches an error left on the stream by an earlier write.
        if (std::fflush(out_) != 0 || std::ferror(out_)) note_failure();
    }

    int write_error() const { return write_error_; }

  private:
    static std::string dump(const json& value) {
        // Names come from the volume and may not be valid UTF-8; replacing the bad bytes keeps one
        // such name from throwing and ending the report.
        return value.dump(-1, ' ', false, json::error_handler_t::replace);
    }

    std::string text_entry(const DeletedEntry& e) const {
        std::string text = std::to_string(e.number) + ": " +
                           (e.directory ? "directory " : "file ") + shown(e.path) + "\n   ";
        // The short name is given only beside a long one. exFAT entries have no short name, and an
        // entry without a long name has just its path shown.
        if (!e.long_name.empty() && !e.short_name.empty())
            text += "short name " + shown(e.short_name) + ", ";
        if (!e.directory) {
            text += "size " + std::to_string(e.size) + " bytes, ";
            // Mentioned only when it cuts into the file: for size 5000 and valid length 4500 the
            // last 500 bytes come back as zeros.
            if (e.valid_data_length && *e.valid_data_length < e.size) {
                text += "valid data length " + std::to_string(*e.valid_data_length) +
                        " (zeros after it), ";
            }
        }
        text += "start cluster " + std::to_string(e.start_cluster);
        if (e.start_possibly_cut) text += " (its high word is 0: the start may be cut)";
        text += "\n";
        std::string dates;
        // The pairs hold pointers, so no date is copied; dates that were not recorded are passed
        // over, and the line is left out when none remains.
        for (const auto& [what, when] :
             {std::pair{"modified ", &e.modified}, std::pair{"created ", &e.created},
              std::pair{"accessed ", &e.accessed}}) {
            if (when->empty()) continue;
            dates += (dates.empty() ? "" : ", ") + std::string(what) + *when;
        }
        if (!dates.empty()) text += "   " + dates + "\n";
        for (const TakenRun& run : e.taken) {
            const ClusterRun& c = run.clusters;
            text += std::string(c.first == c.last ? "   cluster " : "   clusters ") +
                    span_text(c.first, c.last) + ": ";
            switch (run.state) {
                case TakenState::Free:
                    text += "free";
                    break;
                case TakenState::Held:
                    text += "now held by " + shown(run.holder);
                    break;
                case TakenState::Used:
                    text += "used by no file or directory";
                    break;
                case TakenState::Bad:
                    text += "bad";
                    break;
            }
            text += "\n";
        }
        if (e.clusters_past_end > 0) {
            text += "   " + std::to_string(e.clusters_past_end) +
                    (e.clusters_past_end == 1 ? " cluster" : " clusters") +
                    " past the last cluster: the recovery is cut there\n";
        }
        if (e.listing_lost) text += "   its first cluster no longer holds its entries\n";
        // No runs can also mean that all clusters lie past the end or that the start cluster is
        // unusable; both are ruled out before the entry is called empty.
        if (e.taken.empty() && e.clusters_past_end == 0 &&
            e.verdict != DeletedVerdict::NoStartCluster) {
            text += "   no clusters to take: it was empty\n";
        }
        text += "   " + std::string(verdict_name(e.verdict));
        const std::vector<std::string> holders = e.holders();
        // Gives for example "overwritten by /A.TXT, /B.TXT". Clusters in the Used state have no
        // holder, so an overwritten entry may end without any name.
        for (size_t i = 0; i < holders.size(); ++i) {
            text += (i == 0 ? " by " : ", ") + shown(holders[i]);
        }
        return text + "\n";
    }

    std::string json_entry(const DeletedEntry& e) const {
        json record;
        record["number"] = e.number;
        record["path"] = e.path;
        record["long_name"] = text_or_null(e.long_name);
        record["short_name"] = text_or_null(e.short_name);
        record["first_letter"] = first_letter_name(e.first_letter);
        record["directory"] = e.directory;
        record["size"] = e.size;
        record["valid_data_length"] =
            e.valid_data_length ? json(*e.valid_data_length) : json(nullptr);
        record["start_cluster"] = e.start_cluster;
        record["start_possibly_cut"] = e.start_possibly_cut;
        record["modified"] = text_or_null(e.modified);
        record["created"] = text_or_null(e.created);
        record["accessed"] = text_or_null(e.accessed);
        json clusters = json::array();
        for (const TakenRun& run : e.taken) {
            json r;
            r["first"] = run.clusters.first;
            r["last"] = run.clusters.last;
            r["state"] = taken_state_name(run.state);
            // The key is present for held runs alone, the one state in which a path is known.
            if (run.state == TakenState::Held) r["holder"] = run.holder;
            clusters.push_back(std::move(r));
        }
        record["clusters"] = std::move(clusters);
        record["clusters_past_end"] = e.clusters_past_end;
        record["listing_lost"] = e.listing_lost;
        record["verdict"] = verdict_name(e.verdict);
        record["overwritten_by"] = e.holders();
        // The separator goes before a record, not after it, as the report cannot know while
        // writing whether another entry follows.
        return (count_ == 1 ? "\n" : ",\n") + dump(record);
    }

    void write(const std::string& text) {
        buffer_ += text;
        if (buffer_.size() >= (1 << 16)) flush_buffer();
    }

    void flush_buffer() {
        if (!buffer_.empty() && write_error_ == 0 &&
            std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size()) {
            note_failure();
        }
        // Cleared after a failed write too, which bounds the memory used until the scan stops.
        buffer_.clear();
    }

    void note_failure() {
        // The first cause is the one reported. errno has to be read straight after the failed
        // call, before another library call can change it.
        if (write_error_ == 0) write_error_ = errno != 0 ? errno : EIO;
    }

    // The facts and the source name are held by reference, so both must outlive the report;
    // write_deleted_report keeps it within its own call.
    const DeletedVolumeFacts& facts_;
    const std::string& source_name_;
    bool json_;
    std::FILE* out_;
    std::string buffer_;
    uint64_t count_ = 0;
    std::array<uint64_t, kVerdicts.size()> verdicts_{};
    int write_error_ = 0;
};

}  // namespace

// Runs the whole check first, even for a single entry, because the verdicts need an owner for
// every cluster. A check that ended with an error does not stop the scan as long as its owner
// table is ready. `checked`, when given, receives the check's result even if the scan then cannot
// run.
std::string for_each_deleted_entry(const host::FatVolume& volume, const DeletedVisit& visit,
                                   const CheckProgress& progress, CheckResult* checked) {
    OwnerTable owners;
    CheckResult result = check_volume(volume, nullptr, &owners, progress);
    // Copied before the result is moved into `checked`, after which its error text could no longer
    // be relied on.
    const std::string check_error = result.error;
    if (checked) *checked = std::move(result);
    if (!owners.ready()) {
        return check_error.empty() ? "the volume could not be read to its end" : check_error;
    }
    std::string error = scan_deleted_entries(volume, owners, visit);
    // The FAT is read again in pieces for the answers; one that failed this time read as
    // free, so what was said of those clusters cannot stand.
    if (error.empty()) error = owners.fat_error();
    return error;
}

namespace {

// Gives kDone however many entries are found, none included; kFailure comes with `error` set, from
// the walk or from writing.
int write_deleted_report(const DeletedVolumeFacts& facts, const DeletedWalk& walk,
                         const std::string& source_name, bool json, std::FILE* out,
                         std::string& error) {
    DeletedReport report(facts, source_name, json, out);
    bool begun = false;
    error = walk([&](const DeletedEntry& entry) {
        // The head waits for the first entry, so a walk that fails before it, as when the check
        // cannot finish, leaves `out` untouched.
        if (!begun) report.begin();
        begun = true;
        return report.entry(entry);
    });
    if (!error.empty()) return exit_status::kFailure;
    // A walk that succeeded without any entry still gets its head, so that an empty report is
    // complete.
    if (!begun) report.begin();
    report.finish();
    if (report.write_error() != 0) {
        error = std::string("cannot write the report: ") + std::strerror(report.write_error());
        return exit_status::kFailure;
    }
    return exit_status::kDone;
}

// Stops at the wanted number. If it is not there, `entry` stays unset and `count` holds the last
// number seen, which is how many entries there are; after a match it is just the wanted number.
// The walk may still give an error after a match, so `error` has to be looked at first.
FoundDeleted find_in(const DeletedWalk& walk, uint64_t number) {
    FoundDeleted found;
    found.error = walk([&](const DeletedEntry& entry) {
        found.count = entry.number;
        if (entry.number != number) return true;
        found.entry = entry;
        return false;
    });
    return found;
}

DeletedVolumeFacts facts_of(const host::FatLayout& layout) {
    return {layout.traits().name, layout.cluster_bytes(), layout.cluster_count,
            layout.last_cluster()};
}

DeletedVolumeFacts facts_of(const host::ExfatGeometry& g) {
    return {"exFAT", g.cluster_bytes(), g.cluster_count, g.last_cluster()};
}

}  // namespace

int run_deleted(const host::FatVolume& volume, const std::string& source_name, bool json,
                std::FILE* out, std::string& error, const CheckProgress& progress) {
    // The volume and progress are captured by reference, which is sound because the walk runs to
    // its end within this call.
    return write_deleted_report(
        facts_of(volume.layout()),
        [&](const DeletedVisit& visit) { return for_each_deleted_entry(volume, visit, progress); },
        source_name, json, out, error);
}

FoundDeleted find_deleted_entry(const host::FatVolume& volume, uint64_t number,
                                const CheckProgress& progress) {
    return find_in(
        [&](const DeletedVisit& visit) { return for_each_deleted_entry(volume, visit, progress); },
        number);
}

// Stricter than the FAT form: any error of the check ends it before an entry is visited. Once the
// scan has run, success is given, also when the visitor stopped it early.
std::string for_each_deleted_entry(const host::ExfatVolume& volume, const DeletedVisit& visit,
                                   const CheckProgress& progress, CheckResult* checked) {
    ExfatOwners owners;
    CheckResult result = check_exfat(volume, nullptr, &owners, progress);
    std::string error = result.error;
    if (checked) *checked = std::move(result);
    if (!error.empty()) return error;
    scan_exfat_deleted_entries(volume, owners, visit);
    return {};
}

int run_deleted(const host::ExfatVolume& volume, const std::string& source_name, bool json,
                std::FILE* out, std::string& error, const CheckProgress& progress) {
    return write_deleted_report(
        facts_of(volume.geometry()),
        [&](const DeletedVisit& visit) { return for_each_deleted_entry(volume, visit, progress); },
        source_name, json, out, error);
}

FoundDeleted find_deleted_entry(const host::ExfatVolume& volume, uint64_t number,
                                const CheckProgress& progress) {
    return find_in(
        [&](const DeletedVisit& visit) { return for_each_deleted_entry(volume, visit, progress); },
        number);
}

}  // namespace zv::batch
