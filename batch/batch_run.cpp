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
#include "check/owner_report.h"
#include "check/volume_check.h"
#include "console/exit_status.h"
#include "host/cp437/printable.h"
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
            status = options_.saved.empty() ? map_volume() : map_saved();
        } catch (const std::bad_alloc&) {
            // What a volume needs grows with its size; a small machine, or a limit on the
            // process, may not have it. That is a fact about this run, not a fault.
            status = fail(options_.saved.empty() ? source_name() : options_.saved,
                          options_.command == BatchCommand::Check || options_.mark_faults
                              ? "the check needs more memory than the process may have"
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

    std::string source_name() const { return options_.demo ? "--demo" : options_.source; }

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
        if (chosen.exfat && explore) return fail(source_name(), "the explorer maps no exFAT yet");
        if (chosen.exfat) return map_exfat(chosen.exfat);
        if (!chosen.volume) return fail(source_name(), chosen.error);
        const host::FatVolume& volume = *chosen.volume;
        if (explore) {
            ProgressLine line = progress_line();
            std::string error;
            const int status = run_explore(volume, chosen.first_byte, options_, line, error);
            if (!error.empty()) note(source_name(), error);
            return status;
        }

        if (options_.command == BatchCommand::Check) return check(volume);
        if (options_.command == BatchCommand::Owner) return owner(volume, chosen.first_byte);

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
        if (options_.mark_faults) {
            std::string error;
            faults = checked_faults(volume, static_cast<size_t>(table.positions()), error);
            if (!faults) return fail(source_name(), error);
        }
        const ClusterSet* marked_faults = faults ? &*faults : nullptr;

        int status = exit_status::kDone;
        if (options_.command == BatchCommand::Picture) {
            status = picture(volume, table, highlighted, marked_faults);
        } else {
            status = print(table, highlighted, marked_faults, source_name());
        }
        return status == exit_status::kDone && found_faults_ ? exit_status::kFaultsFound : status;
    }

    // What --owner asks about, from its LIST or from the areas of its ddrescue map.
    int owner(const host::FatVolume& volume, uint64_t volume_first_byte) {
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
                run_owner(volume, query, options_.json, out, error, check_progress(line));
            line.clear();
            return status;
        });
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

    // exFAT's map, with the clusters of one path marked. The other jobs read FAT volumes
    // only, so far.
    int map_exfat(const std::shared_ptr<const host::ByteSource>& source) {
        if (options_.command != BatchCommand::Print || options_.mark_faults)
            return fail(source_name(), "exFAT: only --print maps it so far");
        const host::ExfatVolume::Opened opened = host::ExfatVolume::open(source);
        if (!opened.volume) return fail(source_name(), opened.error);
        std::optional<ExfatHighlight> highlight;
        if (options_.highlight) {
            highlight = exfat_highlight(*opened.volume, options_.highlight_path);
            if (!highlight->error.empty())
                return fail(source_name(),
                            "--highlight " + options_.highlight_path + ": " + highlight->error);
        }
        const std::vector<uint8_t> chars =
            exfat_map_characters(*opened.volume, highlight ? &highlight->marked : nullptr);
        return print_map(
            [&](LineEnd end, const TextSink& sink) {
                MapTextWriter writer(chars.size(), options_.start, end, sink);
                StreamedMap streamed;
                streamed.sink_stopped = !writer.put(chars.data(), chars.size()) || !writer.finish();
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
            return fail(source_name(), error);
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
        return print(host::saved_fat_table(*source), nullptr, nullptr, options_.saved);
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
    int print(const host::FatTable& table, const ClusterSet* highlighted, const ClusterSet* faults,
              const std::string& about) {
        ProgressLine line = progress_line(about);
        const ShareDone share_done = reading_the_fat(line);
        return print_map(
            [&](LineEnd end, const TextSink& sink) {
                StreamedMap streamed = stream_map_text(table, highlighted, faults, options_.start,
                                                       end, sink, share_done);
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
    // the squares, with `highlighted` and `faults` (either may be null).
    int picture(const host::FatVolume& volume, const host::FatTable& table,
                const ClusterSet* highlighted, const ClusterSet* faults) {
        const host::FatLayout& layout = volume.layout();
        MapSquares squares = picture_squares(*table.traits, table.positions(), table.last_cluster,
                                             highlighted, faults);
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
};

}  // namespace

int run_batch(const BatchOptions& options, const BatchHost& host) {
    return Run(options, host).go();
}

}  // namespace zv::batch
