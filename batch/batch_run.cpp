#include "batch/batch_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "batch/progress.h"
#include "check/check_report.h"
#include "check/volume_check.h"
#include "console/exit_status.h"
#include "host/cp437/printable.h"
#include "host/fat/byte_source.h"
#include "host/fat/volume_choice.h"
#include "host/files/output_file.h"
#include "host/files/whole_io.h"
#include "map_text/batch_map.h"
#include "map_text/fat_entries.h"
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
        int status = exit_status::kDone;
        try {
            status = options_.saved.empty() ? map_volume() : map_saved();
        } catch (const std::bad_alloc&) {
            // What a volume needs grows with what its image really holds; an image too
            // large for the memory the process may have ends the run with its one line.
            return fail(options_.saved.empty() ? source_name() : options_.saved,
                        options_.command == BatchCommand::Check || options_.mark_faults
                            ? "the check needs more memory than the process may have"
                            : "the map needs more memory than the process may have");
        }
        if (!close_output() && status == exit_status::kDone) return exit_status::kFailure;
        return status;
    }

  private:
    // One line on standard error: the program, `about`, the reason.
    int fail(const std::string& about, const std::string& reason) {
        const std::string line = host_.program_name + ": " + host::printable(about) + ": " +
                                 host::printable(reason) + "\n";
        write_text(host_.error_fd, line);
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

    ProgressLine progress_line() const {
        return ProgressLine(host_.error_fd, !options_.quiet,
                            host_.program_name + ": " + host::printable(source_name()),
                            host_.clock);
    }

    static CheckProgress check_progress(ProgressLine& line) {
        return [&line](CheckPhase phase, uint64_t done, uint64_t total) {
            line.show(phase_name(phase), done, total);
        };
    }

    int map_volume() {
        host::ChosenVolume chosen;
        if (options_.demo) {
            chosen = host::choose_volume(host_.demo_volume(), 0);
        } else {
            const host::VolumePath path = host::split_volume_path(options_.source);
            if (!path.error.empty()) return fail(source_name(), path.error);
            chosen = host::open_volume(path.path, path.partition);
        }
        if (!chosen.volume) return fail(source_name(), chosen.error);
        const host::FatVolume& volume = *chosen.volume;

        if (options_.command == BatchCommand::Check) return check(volume);

        EntriesRead read = read_active_fat(volume);
        if (!read.error.empty()) return fail(source_name(), read.error);
        const FatEntries& entries = read.entries;

        std::optional<WholeChain> chain;
        if (options_.highlight) {
            const Lookup found = find_path(volume, options_.highlight_path);
            if (!found.entry) {
                return fail(source_name(),
                            "--highlight " + options_.highlight_path + ": " + found.error);
            }
            chain = whole_chain(entries, found.entry->first_cluster(volume.layout().type));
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
            ProgressLine line = progress_line();
            const CheckResult checked = check_volume(volume, nullptr, check_progress(line));
            line.clear();
            if (!checked.error.empty()) return fail(source_name(), checked.error);
            faults = ClusterSet(entries.positions());
            for (const uint32_t cluster : fault_clusters(checked.faults)) {
                if (cluster < faults->size()) (*faults)[cluster] = true;
            }
            found_faults_ = !checked.faults.empty();
        }
        const ClusterSet* marked_faults = faults ? &*faults : nullptr;

        int status = exit_status::kDone;
        if (options_.command == BatchCommand::Picture) {
            PictureFacts facts{volume_label(volume), volume.layout().traits().name,
                               volume.layout().cluster_count};
            status = picture(entries, highlighted, marked_faults, facts);
        } else {
            status = print(map_characters(entries, highlighted, marked_faults));
        }
        return status == exit_status::kDone && found_faults_ ? exit_status::kFaultsFound : status;
    }

    // The report goes through a stream of its own on a copy of the descriptor, closed
    // and checked here; the descriptor itself is closed and checked with the others.
    int check(const host::FatVolume& volume) {
        const int fd = ::dup(host_.output_fd);
        std::FILE* out = fd < 0 ? nullptr : ::fdopen(fd, "w");
        if (out == nullptr) {
            if (fd >= 0) ::close(fd);
            output_failed_ = true;
            return fail("standard output", std::strerror(errno));
        }
        std::string error;
        ProgressLine line = progress_line();
        const int status = run_check(volume, options_.json, out, error, check_progress(line));
        line.clear();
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
        if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
            ::close(fd);
            return fail(options_.saved, "is a directory, not a saved FAT");
        }
        const host::WholeFile saved = host::read_to_end(fd);
        ::close(fd);
        if (saved.error != 0) return fail(options_.saved, std::strerror(saved.error));
        return print(map_characters(saved_fat_entries(saved.bytes), nullptr, nullptr));
    }

    int print(const std::vector<uint8_t>& chars) {
        if (!options_.output.empty()) {
            const std::vector<uint8_t> text = map_text(chars, options_.start, LineEnd::CrLf);
            const std::string problem =
                host::replace_file_whole(options_.output, text, input_identities(options_));
            if (!problem.empty()) return fail("--output " + options_.output, problem);
            return exit_status::kDone;
        }
        int error = 0;
        write_map_text(chars, options_.start, LineEnd::Lf, [&](std::span<const uint8_t> piece) {
            if (error == 0) error = host::write_all(host_.output_fd, piece).error;
        });
        if (error != 0) {
            output_failed_ = true;
            return fail("standard output", std::strerror(error));
        }
        return exit_status::kDone;
    }

    int picture(const FatEntries& entries, const ClusterSet* highlighted, const ClusterSet* faults,
                const PictureFacts& facts) {
        const Raster raster = draw_map_picture(entries, highlighted, faults, facts);
        const EncodedPng png = encode_png(raster);
        if (!png.error.empty()) return fail("--picture " + options_.picture, png.error);
        const std::string problem =
            host::replace_file_whole(options_.picture, png.bytes, input_identities(options_));
        if (!problem.empty()) return fail("--picture " + options_.picture, problem);
        return exit_status::kDone;
    }

    // A write that the system took in may still fail at the close (on NFS, or a full disk
    // that reports late), so the close of standard output is checked too.
    bool close_output() {
        if (output_failed_) return true;  // already reported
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
