#include "batch/batch_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "batch/explore_run.h"
#include "batch/owner_list.h"
#include "batch/progress.h"
#include "check/check_report.h"
#include "check/compare_report.h"
#include "check/deleted_recovery.h"
#include "check/deleted_report.h"
#include "check/exfat_check.h"
#include "check/exfat_compare.h"
#include "check/owner_report.h"
#include "check/volume_check.h"
#include "console/exit_status.h"
#include "host/cp437/cp437.h"
#include "host/cp437/printable.h"
#include "host/cp437/utf8.h"
#include "host/exfat/exfat_volume.h"
#include "host/fat/byte_source.h"
#include "host/fat/fat_pieces.h"
#include "host/fat/fat_table.h"
#include "host/fat/volume_choice.h"
#include "host/files/output_file.h"
#include "host/files/standard_output.h"
#include "host/files/whole_io.h"
#include "map_text/batch_map.h"
#include "map_text/exfat_map.h"
#include "map_text/map_stream.h"
#include "map_text/map_text.h"
#include "map_text/path_lookup.h"
#include "picture/map_picture.h"
#include "picture/png_file.h"

namespace zv::batch {

namespace {

// What the map marks, each null when not asked for.
struct MapMarks {
    const ClusterSet* highlighted = nullptr;
    const ClusterSet* faults = nullptr;
    const ClusterSet* deleted = nullptr;
};
// An exFAT label (UTF-16 on the volume, UTF-8 here) in code page 437, which the picture's
// font draws; a character that it lacks shows as "?".
std::string label_in_cp437(const std::string& utf8) {
    const std::optional<std::u32string> code_points = host::decode_utf8(utf8);
    if (!code_points) return "?";
    std::string label;
    for (const char32_t c : *code_points)
        label += static_cast<char>(host::cp437_name_byte(c).value_or('?'));
    return label;
}

class Run {
  public:
    Run(const BatchOptions& options, const BatchHost& host) : options_(options), host_(host) {}

    int go() {
        // A reader that goes away ends the run at once, as it ends cat, even when the
        // caller ignored the signal.
        ::signal(SIGPIPE, SIG_DFL);
        // Before any file is opened: one opened now could take a closed descriptor's
        // number, and a write to standard output would then report that file's error.
        if (writes_standard_output(options_)) {
            if (const int error = host::standard_output_write_error(host_.output_fd)) {
                output_failed_ = true;
                return fail("standard output", std::strerror(error));
            }
        }
        int status = exit_status::kFailure;
        try {
            if (options_.command == BatchCommand::Compare) {
                status = compare();
            } else {
                status = options_.saved.empty() ? map_volume() : map_saved();
            }
        } catch (const std::bad_alloc&) {
            // What a volume needs grows with its size; a small machine, or a limit on the
            // process, may not have it. That is a fact about this run, not a fault.
            status = fail(options_.saved.empty() ? source_name() : options_.saved,
                          runs_the_check() ? "the check needs more memory than the process may have"
                                           : "needs more memory than the process may have");
        }
        if (!close_output() && status == exit_status::kDone) return exit_status::kFailure;
        return status;
    }

  private:
    // One line on standard error: the program, `about`, the reason.
    int fail(const std::string& about, const std::string& reason) {
        note(about, reason);
        return exit_status::kFailure;
    }

    void note(const std::string& about, const std::string& text) {
        const std::string line = host_.program_name + ": " + host::printable(about) + ": " +
                                 host::printable(text) + "\n";
        write_text(host_.error_fd, line);
    }

    // Standard error has nowhere to report its own failure.
    static void write_text(int fd, const std::string& text) {
        host::write_all(fd, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    }

    std::string source_name() const {
        if (options_.command == BatchCommand::Compare)
            return compared_name(false) + ", " + compared_name(true);
        return options_.demo ? "--demo" : options_.source;
    }

    // A or, with `b`, B of --compare, as given.
    std::string compared_name(bool b) const {
        const std::string& given = b ? options_.compared : options_.source;
        return given.empty() ? "--demo" : given;
    }

    bool runs_the_check() const {
        return options_.command == BatchCommand::Check || options_.command == BatchCommand::Owner ||
               options_.command == BatchCommand::Deleted ||
               options_.command == BatchCommand::Recover ||
               options_.command == BatchCommand::Compare || options_.mark_faults ||
               options_.mark_deleted;
    }

    // The progress line of a run that reads `about` (the source when empty).
    ProgressLine progress_line(const std::string& about = {}) const {
        return ProgressLine(
            host_.error_fd, !options_.quiet,
            host_.program_name + ": " + host::printable(about.empty() ? source_name() : about),
            host_.clock);
    }

    // The share of the FAT read, on `line`; empty when the line can never show, so that
    // a map that streams its pieces pays nothing for it.
    static ShareDone reading_the_fat(ProgressLine& line) {
        if (!line.on()) return {};
        return
            [&line](uint64_t done, uint64_t total) { line.show("reading the FAT", done, total); };
    }

    static CheckProgress check_progress(ProgressLine& line) {
        return [&line](CheckPhase phase, uint64_t done, uint64_t total) {
            line.show(phase_name(phase), done, total);
        };
    }

    int map_volume() {
        const bool explore = options_.command == BatchCommand::Explore;
        if (explore && (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))) {
            return fail("--explore", "standard input and output must be a terminal");
        }
        host::ChosenVolume chosen;
        if (options_.demo) {
            chosen = host::choose_volume(host_.demo_volume(), 0);
        } else {
            const host::VolumePath path = host::split_volume_path(options_.source);
            if (!path.error.empty()) return fail(source_name(), path.error);
            chosen = host::open_volume(path.path, path.partition);
        }
        if (explore && (chosen.exfat || chosen.volume)) {
            host::ExfatVolume::Opened exfat;
            if (chosen.exfat) {
                exfat = host::ExfatVolume::open(chosen.exfat);
                if (!exfat.volume) return fail(source_name(), exfat.error);
            }
            ProgressLine line = progress_line();
            std::string error;
            const int status =
                exfat.volume
                    ? run_explore(*exfat.volume, chosen.first_byte, options_, line, error)
                    : run_explore(*chosen.volume, chosen.first_byte, options_, line, error);
            if (!error.empty()) note(source_name(), error);
            return status;
        }
        if (chosen.exfat) return map_exfat(chosen.exfat, chosen.first_byte);
        if (!chosen.volume) return fail(source_name(), chosen.error);
        const host::FatVolume& volume = *chosen.volume;

        if (options_.command == BatchCommand::Check) return check(volume);
        if (options_.command == BatchCommand::Owner)
            return owner(&volume, nullptr, chosen.first_byte);
        if (options_.command == BatchCommand::Deleted) return deleted(volume);
        if (options_.command == BatchCommand::Recover) return recover(volume);

        const host::TableFound found_table = host::active_fat_table(volume);
        if (!found_table.table) return fail(source_name(), found_table.error);
        const host::FatTable& table = *found_table.table;

        std::optional<WholeChain> chain;
        if (options_.highlight) {
            const Lookup found = find_path(volume, options_.highlight_path);
            if (!found.entry) {
                return fail(source_name(),
                            "--highlight " + options_.highlight_path + ": " + found.error);
            }
            chain = whole_chain(table, found.entry->first_cluster(volume.layout().type));
            if (!chain->error.empty()) return fail(source_name(), chain->error);
            if (const auto& leaving = chain->leaves_volume) {
                note("--highlight " + options_.highlight_path,
                     leaving->from ? "the chain leaves the volume at cluster " +
                                         std::to_string(*leaving->from) + " (link " +
                                         std::to_string(leaving->link) + ")"
                                   : "the chain starts past the volume, at cluster " +
                                         std::to_string(leaving->link));
            }
            if (chain->forward_pass < chain->count) {
                std::string text = "HighLight would leave " +
                                   std::to_string(chain->count - chain->forward_pass) + " of " +
                                   std::to_string(chain->count) + " clusters unmarked";
                if (chain->turns_back_at) {
                    text += " (the chain turns back at cluster " +
                            std::to_string(*chain->turns_back_at) + ")";
                }
                note("--highlight " + options_.highlight_path, text);
            }
        }
        const ClusterSet* highlighted = chain ? &chain->marked : nullptr;

        std::optional<ClusterSet> faults;
        std::optional<ClusterSet> deleted;
        if (options_.mark_deleted) {
            // One walk gives both: the scan of deleted entries runs on the check's tables.
            std::string error;
            deleted = deleted_marks(volume, static_cast<size_t>(table.positions()),
                                    options_.mark_faults ? &faults : nullptr, error);
            if (!deleted) return fail(source_name(), error);
        } else if (options_.mark_faults) {
            std::string error;
            faults = checked_faults(volume, static_cast<size_t>(table.positions()), error);
            if (!faults) return fail(source_name(), error);
        }
        const ClusterSet* marked_faults = faults ? &*faults : nullptr;
        const MapMarks marks{highlighted, marked_faults, deleted ? &*deleted : nullptr};

        int status = exit_status::kDone;
        if (options_.command == BatchCommand::Picture) {
            status = picture(volume, table, marks);
        } else {
            status = print(table, marks, source_name());
        }
        return status == exit_status::kDone && found_faults_ ? exit_status::kFaultsFound : status;
    }

    // What --owner asks about, from its LIST or from the areas of its ddrescue map; the
    // owners of the FAT volume `volume` when `exfat` is null, else of `exfat`.
    int owner(const host::FatVolume* volume, const host::ExfatVolume* exfat,
              uint64_t volume_first_byte) {
        OwnerQuery query;
        // Sectors count from the start of the disk, as the kernel and ddrescue count them.
        query.source_name =
            options_.demo ? "the demo volume" : host::split_volume_path(options_.source).path;
        query.volume_first_byte = volume_first_byte;
        if (options_.ddrescue.empty()) {
            query.unit = options_.sectors ? OwnerUnit::Sector : OwnerUnit::Cluster;
            query.ranges = options_.owner_list;
        } else {
            const host::WholeFile file = host::read_whole_file(options_.ddrescue);
            if (file.error != 0) {
                return fail("--ddrescue " + options_.ddrescue, std::strerror(file.error));
            }
            const DdrescueMap map = parse_ddrescue_map(std::string_view(
                reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()));
            if (!map.error.empty()) return fail("--ddrescue " + options_.ddrescue, map.error);
            UnfinishedAreas areas = unfinished_areas(map);
            query.unit = OwnerUnit::Sector;
            query.ranges = std::move(areas.units);
            query.ddrescue = true;
            query.summary = {options_.ddrescue, areas.areas, areas.bytes};
        }
        return report([&](std::FILE* out, std::string& error) {
            ProgressLine line = progress_line();
            const int status =
                exfat ? run_exfat_owner(*exfat, query, options_.json, out, error,
                                        check_progress(line))
                      : run_owner(*volume, query, options_.json, out, error, check_progress(line));
            line.clear();
            return status;
        });
    }

    template <typename Volume>
    int deleted(const Volume& volume) {
        return report([&](std::FILE* out, std::string& error) {
            ProgressLine line = progress_line();
            const int status =
                run_deleted(volume, options_.demo ? "the demo volume" : source_name(),
                            options_.json, out, error, check_progress(line));
            line.clear();
            return status;
        });
    }

    // One SOURCE of --compare: its FAT or exFAT volume.
    struct Compared {
        std::unique_ptr<host::FatVolume> fat;
        std::shared_ptr<const host::ByteSource> exfat_bytes;
        std::unique_ptr<host::ExfatVolume> exfat;
        const char* type() const { return exfat ? "exFAT" : fat->layout().traits().name; }
    };

    // One SOURCE of --compare, or nothing with `failed` set and one line about it.
    std::optional<Compared> compared_volume(bool b, int& failed) {
        const std::string& given = b ? options_.compared : options_.source;
        host::ChosenVolume chosen;
        if (given.empty()) {
            chosen = host::choose_volume(host_.demo_volume(), 0);
        } else {
            const host::VolumePath path = host::split_volume_path(given);
            if (!path.error.empty()) {
                failed = fail(given, path.error);
                return std::nullopt;
            }
            chosen = host::open_volume(path.path, path.partition);
        }
        Compared compared;
        if (chosen.exfat) {
            host::ExfatVolume::Opened opened = host::ExfatVolume::open(chosen.exfat);
            if (!opened.volume) {
                failed = fail(compared_name(b), opened.error);
                return std::nullopt;
            }
            compared.exfat_bytes = std::move(chosen.exfat);
            compared.exfat = std::move(opened.volume);
        } else if (!chosen.volume) {
            failed = fail(compared_name(b), chosen.error);
            return std::nullopt;
        }
        compared.fat = std::move(chosen.volume);
        return compared;
    }

    int compare() {
        int failed = exit_status::kFailure;
        const std::optional<Compared> a = compared_volume(false, failed);
        if (!a) return failed;
        const std::optional<Compared> b = compared_volume(true, failed);
        if (!b) return failed;
        // FAT and exFAT have no geometry in common to hold one against the other.
        if ((a->exfat == nullptr) != (b->exfat == nullptr)) {
            return fail(source_name(), std::string("the geometries differ in type (") + a->type() +
                                           " and " + b->type() + ")");
        }
        return report([&](std::FILE* out, std::string& error) {
            ProgressLine line = progress_line();
            CompareFailure failure;
            const CompareProgress progress = [&](const std::string& phase, uint64_t done,
                                                 uint64_t total) { line.show(phase, done, total); };
            const int status =
                a->exfat
                    ? run_exfat_compare({*a->exfat, *a->exfat_bytes}, {*b->exfat, *b->exfat_bytes},
                                        compared_name(false), compared_name(true), options_.json,
                                        out, failure, progress)
                    : run_compare(*a->fat, *b->fat, compared_name(false), compared_name(true),
                                  options_.json, out, failure, progress);
            line.clear();
            if (status == exit_status::kFailure) {
                error = failure.reason;
                if (failure.side != CompareFailure::Side::Both) {
                    failing_about_ = compared_name(failure.side == CompareFailure::Side::B);
                }
            }
            return status;
        });
    }

    // Deleted entry N's bytes, whole or not at all, into the --output file; `volume` is a
    // FAT or an exFAT volume.
    template <typename Volume>
    int recover(const Volume& volume) {
        const std::string about = "--recover " + std::to_string(options_.recover);
        ProgressLine line = progress_line();
        const FoundDeleted found =
            find_deleted_entry(volume, options_.recover, check_progress(line));
        line.clear();
        if (!found.error.empty()) return fail(source_name(), found.error);
        if (!found.entry) {
            return fail(source_name(), about + ": no such deleted entry (the volume has " +
                                           std::to_string(found.count) + ")");
        }
        const DeletedEntry& entry = *found.entry;
        if (entry.verdict == DeletedVerdict::NoStartCluster) {
            return fail(source_name(), about + ": " + entry.path + " has no start cluster");
        }
        // A problem of the output stops the reading too; the two are told apart here.
        std::string write_problem;
        std::string read_problem;
        const auto take = [&](const host::PieceWriter& write) {
            const std::string stopped =
                read_recovery(volume, entry, [&](std::span<const uint8_t> piece) {
                    write_problem = write(piece);
                    return write_problem;
                });
            if (write_problem.empty()) read_problem = stopped;
            return stopped;
        };
        if (options_.output == kStandardOutput) {
            take([&](std::span<const uint8_t> piece) -> std::string {
                const int error = host::write_all(host_.output_fd, piece).error;
                return error == 0 ? std::string() : std::strerror(error);
            });
            if (!write_problem.empty()) {
                output_failed_ = true;
                return fail("standard output", write_problem);
            }
            if (!read_problem.empty()) return fail(source_name(), read_problem);
        } else {
            const std::string problem =
                host::replace_file_whole(options_.output, take, input_identities(options_));
            if (!read_problem.empty()) return fail(source_name(), read_problem);
            if (!problem.empty()) return fail("--output " + options_.output, problem);
        }
        return recovery_notes(about, entry);
    }

    // What in the recovered bytes may not be the entry's: one line for clusters that
    // something else now holds, one for a recovery cut at the volume's end.
    int recovery_notes(const std::string& about, const DeletedEntry& entry) {
        int status = exit_status::kDone;
        std::vector<ClusterRun> others;
        for (const TakenRun& run : entry.taken) {
            if (run.state == TakenState::Held || run.state == TakenState::Used) {
                others.push_back(run.clusters);
            }
        }
        if (!others.empty()) {
            std::string text =
                (others.size() == 1 && others[0].first == others[0].last ? "cluster "
                                                                         : "clusters ") +
                format_runs(others) + " of " + entry.path + " now belong to ";
            const std::vector<std::string> holders = entry.holders();
            for (size_t i = 0; i < holders.size(); ++i) text += (i == 0 ? "" : ", ") + holders[i];
            if (holders.empty()) text += "no file (used)";
            note(about, text);
            status = exit_status::kFaultsFound;
        }
        if (entry.clusters_past_end > 0) {
            note(about, entry.path + " is cut at the last cluster: " +
                            std::to_string(entry.clusters_past_end) + " of its " +
                            std::to_string(entry.taken_count() + entry.clusters_past_end) +
                            " clusters lie past it");
            status = exit_status::kFaultsFound;
        }
        return status;
    }

    // The free clusters that a recoverable or partly overwritten deleted entry would take,
    // one flag for each of `positions` map positions; with `faults`, the clusters that the
    // same check names too. None, with `error` set, when the check could not run. `volume`
    // is a FAT or an exFAT volume.
    template <typename Volume>
    std::optional<ClusterSet> deleted_marks(const Volume& volume, size_t positions,
                                            std::optional<ClusterSet>* faults, std::string& error) {
        ClusterSet marks(positions);
        CheckResult checked;
        ProgressLine line = progress_line();
        error = for_each_deleted_entry(
            volume,
            [&](const DeletedEntry& entry) {
                if (entry.verdict != DeletedVerdict::Recoverable &&
                    entry.verdict != DeletedVerdict::PartlyOverwritten) {
                    return true;
                }
                for (const TakenRun& run : entry.taken) {
                    if (run.state != TakenState::Free) continue;
                    for (uint64_t c = run.clusters.first; c <= run.clusters.last && c < positions;
                         ++c) {
                        marks[c] = true;
                    }
                }
                return true;
            },
            check_progress(line), faults ? &checked : nullptr);
        line.clear();
        if (!error.empty()) return std::nullopt;
        if (faults) {
            *faults = ClusterSet(positions);
            for (const uint32_t cluster : fault_clusters(checked.faults)) {
                if (cluster < positions) (**faults)[cluster] = true;
            }
            found_faults_ = !checked.faults.empty();
        }
        return marks;
    }

    int check(const host::FatVolume& volume) {
        return report([&](std::FILE* out, std::string& error) {
            ProgressLine line = progress_line();
            const int status = run_check(volume, options_.json, out, error, check_progress(line));
            line.clear();
            return status;
        });
    }

    // The clusters that the check of `volume` names, one flag for each of `positions` map
    // positions; none, with `error` set, when the check could not run.
    std::optional<ClusterSet> checked_faults(const host::FatVolume& volume, size_t positions,
                                             std::string& error) {
        ProgressLine line = progress_line();
        const CheckResult checked = check_volume(volume, nullptr, nullptr, check_progress(line));
        line.clear();
        if (!checked.error.empty()) {
            error = checked.error;
            return std::nullopt;
        }
        ClusterSet faults(positions);
        for (const uint32_t cluster : fault_clusters(checked.faults)) {
            if (cluster < faults.size()) faults[cluster] = true;
        }
        found_faults_ = !checked.faults.empty();
        return faults;
    }

    // The clusters that the check of exFAT `volume` names, as a set over its map's
    // positions.
    ClusterSet exfat_faults(const host::ExfatVolume& volume) {
        ProgressLine line = progress_line();
        const CheckResult checked = check_exfat(volume, nullptr, nullptr, check_progress(line));
        line.clear();
        ClusterSet faults(size_t{volume.geometry().last_cluster()} + 1);
        for (const uint32_t cluster : fault_clusters(checked.faults)) {
            if (cluster < faults.size()) faults[cluster] = true;
        }
        found_faults_ = !checked.faults.empty();
        return faults;
    }

    int exfat_check(const host::ExfatVolume& volume) {
        return report([&](std::FILE* out, std::string& error) {
            ProgressLine line = progress_line();
            const int status =
                run_exfat_check(volume, options_.json, out, error, check_progress(line));
            line.clear();
            return status;
        });
    }

    // exFAT's map or picture, with the clusters of one path, of the faults or of the deleted
    // entries marked, or its check, its owners or its deleted entries.
    int map_exfat(const std::shared_ptr<const host::ByteSource>& source,
                  uint64_t volume_first_byte) {
        const host::ExfatVolume::Opened opened = host::ExfatVolume::open(source);
        if (!opened.volume) return fail(source_name(), opened.error);
        const host::ExfatVolume& volume = *opened.volume;
        if (options_.command == BatchCommand::Check) return exfat_check(volume);
        if (options_.command == BatchCommand::Owner)
            return owner(nullptr, &volume, volume_first_byte);
        if (options_.command == BatchCommand::Deleted) return deleted(volume);
        if (options_.command == BatchCommand::Recover) return recover(volume);
        std::optional<ExfatHighlight> highlight;
        if (options_.highlight) {
            highlight = exfat_highlight(volume, options_.highlight_path);
            if (!highlight->error.empty())
                return fail(source_name(),
                            "--highlight " + options_.highlight_path + ": " + highlight->error);
        }
        std::optional<ClusterSet> faults;
        std::optional<ClusterSet> deleted;
        const size_t positions = size_t{volume.geometry().last_cluster()} + 1;
        if (options_.mark_deleted) {
            // One walk gives both: the scan of deleted entries runs on the check's tables.
            std::string error;
            deleted =
                deleted_marks(volume, positions, options_.mark_faults ? &faults : nullptr, error);
            if (!deleted) return fail(source_name(), error);
        } else if (options_.mark_faults) {
            faults = exfat_faults(volume);
        }
        const MapMarks marks{highlight ? &highlight->marked : nullptr, faults ? &*faults : nullptr,
                             deleted ? &*deleted : nullptr};
        const int status = exfat_maps(volume, marks);
        return status == exit_status::kDone && found_faults_ ? exit_status::kFaultsFound : status;
    }

    // The map text or the picture of `volume`, the FAT and the bitmap read a piece at a
    // time, with `marks`.
    int exfat_maps(const host::ExfatVolume& volume, const MapMarks& marks) {
        const ExfatHolders holders = exfat_holders(volume);
        ProgressLine line = progress_line();
        const ShareDone share_done = reading_the_fat(line);
        if (options_.command == BatchCommand::Picture) {
            const host::ExfatGeometry& g = volume.geometry();
            MapSquares squares = character_squares(uint64_t{g.last_cluster()} + 1, g.last_cluster(),
                                                   marks.highlighted, marks.faults, marks.deleted);
            const std::string error = read_exfat_map(
                volume, holders,
                [&](uint64_t first, std::span<const uint8_t> chars) {
                    squares.add_chars(first, chars);
                    return true;
                },
                share_done);
            line.clear();
            if (!error.empty()) return fail(source_name(), error);
            const PictureFacts facts{label_in_cp437(volume.label()), "exFAT", g.cluster_count};
            return write_picture(draw_map_picture(squares, facts));
        }
        return print_map(
            [&](LineEnd end, const TextSink& sink) {
                StreamedMap streamed =
                    stream_exfat_map_text(volume, holders, marks.highlighted, marks.faults,
                                          options_.start, end, sink, share_done, marks.deleted);
                line.clear();
                return streamed;
            },
            source_name());
    }

    // The report goes through a stream of its own on a copy of the descriptor, closed
    // and checked here; the descriptor itself is closed and checked with the others.
    int report(const std::function<int(std::FILE*, std::string&)>& write_report) {
        const int fd = ::dup(host_.output_fd);
        std::FILE* out = fd < 0 ? nullptr : ::fdopen(fd, "w");
        if (out == nullptr) {
            if (fd >= 0) ::close(fd);
            output_failed_ = true;
            return fail("standard output", std::strerror(errno));
        }
        std::string error;
        const int status = write_report(out, error);
        const bool closed = std::fclose(out) == 0;
        if (status == exit_status::kFailure) {
            if (error.rfind("cannot write", 0) == 0) output_failed_ = true;
            return fail(failing_about_.empty() ? source_name() : failing_about_, error);
        }
        if (!closed) {
            output_failed_ = true;
            return fail("standard output", std::strerror(errno));
        }
        return status;
    }

    int map_saved() {
        // Any file that reads to an end will do, a pipe from <(...) included.
        const int fd = ::open(options_.saved.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return fail(options_.saved, std::strerror(errno));
        struct stat status {};
        const bool examined = ::fstat(fd, &status) == 0;
        if (examined && S_ISDIR(status.st_mode)) {
            ::close(fd);
            return fail(options_.saved, "is a directory, not a saved FAT");
        }
        std::shared_ptr<const host::ByteSource> source;
        if (examined && (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))) {
            // A file or a disk is read where it lies, a piece at a time, whatever its size.
            ::close(fd);
            host::OpenedSource opened = host::open_file_source(options_.saved);
            if (!opened.source) return fail(options_.saved, opened.error);
            source = std::move(opened.source);
        } else {
            // A pipe tells its length only at its end, and the width of every reference
            // depends on it: so it is held, as small as a saved FAT16 copy is.
            host::WholeFile saved = host::read_to_end(fd);
            ::close(fd);
            if (saved.error != 0) return fail(options_.saved, std::strerror(saved.error));
            source = host::memory_source(std::move(saved.bytes));
        }
        return print(host::saved_fat_table(*source), MapMarks{}, options_.saved);
    }

    // `bytes` whole on standard output.
    int write_standard_output(std::span<const uint8_t> bytes) {
        if (const int error = host::write_all(host_.output_fd, bytes).error) {
            output_failed_ = true;
            return fail("standard output", std::strerror(error));
        }
        return exit_status::kDone;
    }

    // The map of `table` on standard output, or as the --output file (`-` for the file's
    // bytes on standard output); `about` names the source in a message about reading it.
    int print(const host::FatTable& table, const MapMarks& marks, const std::string& about) {
        ProgressLine line = progress_line(about);
        const ShareDone share_done = reading_the_fat(line);
        return print_map(
            [&](LineEnd end, const TextSink& sink) {
                StreamedMap streamed =
                    stream_map_text(table, marks.highlighted, marks.faults, options_.start, end,
                                    sink, share_done, marks.deleted);
                // Before any message about the map, which must start a line of its own.
                line.clear();
                return streamed;
            },
            about);
    }

    // A map's text, which `produce` writes with the line ends it is given, written as
    // print() writes it.
    using MapProducer = std::function<StreamedMap(LineEnd, const TextSink&)>;
    int print_map(const MapProducer& produce, const std::string& about) {
        StreamedMap streamed;
        const bool map_file = !options_.output.empty();
        if (map_file && options_.output != kStandardOutput) {
            const std::string problem = host::replace_file_whole(
                options_.output,
                [&](const host::PieceWriter& write) {
                    std::string write_problem;
                    streamed = produce(LineEnd::CrLf, [&](std::span<const uint8_t> piece) {
                        write_problem = write(piece);
                        return write_problem.empty();
                    });
                    return streamed.read_error.empty() ? write_problem : streamed.read_error;
                },
                input_identities(options_));
            if (!streamed.read_error.empty()) return fail(about, streamed.read_error);
            if (!problem.empty()) return fail("--output " + options_.output, problem);
            return exit_status::kDone;
        }
        int error = 0;
        streamed =
            produce(map_file ? LineEnd::CrLf : LineEnd::Lf, [&](std::span<const uint8_t> piece) {
                error = host::write_all(host_.output_fd, piece).error;
                return error == 0;
            });
        if (!streamed.read_error.empty()) return fail(about, streamed.read_error);
        if (error != 0) {
            output_failed_ = true;
            return fail("standard output", std::strerror(error));
        }
        return exit_status::kDone;
    }

    // The picture of `volume`, its active FAT `table` read a piece at a time and folded into
    // the squares, with `marks`.
    int picture(const host::FatVolume& volume, const host::FatTable& table, const MapMarks& marks) {
        const host::FatLayout& layout = volume.layout();
        MapSquares squares = picture_squares(*table.traits, table.positions(), table.last_cluster,
                                             marks.highlighted, marks.faults, marks.deleted);
        ProgressLine line = progress_line();
        const ShareDone share_done = reading_the_fat(line);
        const uint64_t total = table.whole_entries;
        if (share_done) share_done(0, total);
        const std::string error =
            host::read_fat_values(table, [&](uint64_t first, std::span<const uint32_t> values) {
                squares.add(first, values);
                if (share_done) share_done(first + values.size(), total);
            });
        line.clear();
        if (!error.empty()) return fail(source_name(), error);
        const PictureFacts facts{volume_label(volume), layout.traits().name, layout.cluster_count};
        return write_picture(draw_map_picture(squares, facts));
    }

    int write_picture(const Raster& raster) {
        const EncodedPng png = encode_png(raster);
        if (!png.error.empty()) return fail("--picture " + options_.picture, png.error);
        if (options_.picture == kStandardOutput) return write_standard_output(png.bytes);
        const std::string problem =
            host::replace_file_whole(options_.picture, png.bytes, input_identities(options_));
        if (!problem.empty()) return fail("--picture " + options_.picture, problem);
        return exit_status::kDone;
    }

    // A write that the system took in may still fail at the close (on NFS, or a full disk
    // that reports late), so the close of standard output is checked too. A run that writes
    // elsewhere leaves standard output alone: it may be closed, and its number then taken
    // by a file that the run opened.
    bool close_output() {
        if (output_failed_) return true;  // already reported
        if (!writes_standard_output(options_)) return true;
        if (::close(host_.output_fd) != 0 && errno != EINTR) {
            fail("standard output", std::strerror(errno));
            return false;
        }
        return true;
    }

    const BatchOptions& options_;
    const BatchHost& host_;
    bool output_failed_ = false;
    bool found_faults_ = false;
    std::string failing_about_;  // the one source of two that a report's failure is about
};

}  // namespace

int run_batch(const BatchOptions& options, const BatchHost& host) {
    return Run(options, host).go();
}

}  // namespace zv::batch
