// make-image: builds a FAT image file with our own builder, for tests and for trying the
// tool on volumes of any shape.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/files/whole_io.h"
#include "host/imaging/demo_volume.h"
#include "host/imaging/disk_builder.h"
#include "host/imaging/fat_image_builder.h"

namespace {

// Text for --help alone; it repeats defaults that live elsewhere (the field values of Geometry,
// the 2048 in run()), so a change to one of those has to be made here too.
constexpr const char* kUsage =
    "usage: make-image OUT.img [GEOMETRY...] [ACTION...] [--mbr[=SECTOR] | --gpt[=SECTOR]]\n"
    "\n"
    "Geometry (default --fat16, 512-byte sectors, 2 KiB clusters, 2 FATs, 512 root entries):\n"
    "  --fat12 | --fat16 | --fat32   the FAT type; it must agree with the cluster count\n"
    "  --sectors N                   total sectors of the volume (needed unless --demo)\n"
    "  --sector-size N               bytes per sector: 512, 1024, 2048 or 4096\n"
    "  --cluster-sectors N           sectors per cluster, a power of two\n"
    "  --reserved N                  reserved sectors\n"
    "  --fats N                      number of FATs, 1 or 2\n"
    "  --root-entries N              root directory entries (0 for FAT32)\n"
    "  --fat-sectors N               sectors per FAT (default: the fewest that suffice)\n"
    "  --demo                        the built-in demo volume instead; no actions\n"
    "\n"
    "Actions, done in the order given (paths are 8.3 DOS names, with \\ or /):\n"
    "  --dir PATH                    make a directory\n"
    "  --file PATH=HOSTFILE          copy a host file in, into the lowest free clusters\n"
    "  --file PATH=HOSTFILE@C1,C2,.. ... into these clusters, chained in this order\n"
    "  --text PATH=TEXT              a file holding TEXT\n"
    "  --delete PATH                 delete a file or an empty directory as DOS does\n"
    "  --bad N                       mark cluster N bad\n"
    "  --fat-entry N=VALUE           set FAT entry N to VALUE (decimal, or hex with 0x)\n"
    "  --label TEXT                  a volume label\n"
    "\n"
    "Output:\n"
    "  --mbr[=SECTOR]                put the volume in an MBR partition (type 06h) that\n"
    "                                starts at SECTOR (512-byte sectors; default 2048)\n"
    "  --gpt[=SECTOR]                the same in a GPT\n"
    "\n"
    "Examples:\n"
    "  make-image small.img --fat16 --sectors 20000 --file README.TXT=readme.txt\n"
    "  make-image split.img --sectors 20000 --dir DOCS --file DOCS/A.DAT=a.dat@40,41,90\n"
    "  make-image disk.img --demo --mbr\n";

// Thrown by this tool for bad options and for host files it can't read or write. main() catches it
// as std::exception, together with what the builder throws, so helpers can give up at any depth
// without returning a status.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Base 0 lets strtoull pick the radix from the prefix: "0x2A" gives 42, "42" gives 42, and a
// leading 0 means octal, so "010" gives 8. `option` is used only to name the culprit in the
// message.
uint64_t number(const std::string& text, const std::string& option) {
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so a stale value would
    // reject a good number.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    // An empty text needs its own test, because strtoull then stops at the terminator just as it
    // does after a good number. The minus sign needs one too: strtoull accepts "-1" and wraps it
    // to the largest value without an error.
    if (text.empty() || *end != '\0' || errno != 0 || text[0] == '-') {
        throw Failure(option + ": not a number: " + text);
    }
    return value;
}

// Cuts at the first separator only, so the right side may contain more of them: "A.TXT=x=y" gives
// "A.TXT" and "x=y". Either side may come out empty; that is left to the caller.
std::pair<std::string, std::string> split_at(const std::string& text, char separator,
                                             const std::string& option) {
    const size_t at = text.find(separator);
    if (at == std::string::npos) throw Failure(option + ": expected NAME" + separator + "VALUE");
    return {text.substr(0, at), text.substr(at + 1)};
}

std::vector<uint8_t> read_host_file(const std::string& path) {
    zv::host::WholeFile read = zv::host::read_whole_file(path);
    if (read.error != 0) throw Failure("cannot read " + path);
    // The bytes are a member of a local, which a plain return would copy; the move avoids that for
    // large files.
    return std::move(read.bytes);
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a disk that fills up at the last moment shows in the stream
    // state tested next. The same test covers a file that could not be opened, since the failed
    // state stays set through the write.
    out.close();
    if (!out) throw Failure("cannot write " + path);
}

// One action as typed, its value still unparsed. Actions are queued during parsing and carried out
// afterwards, because the builder formats its volume on construction and so needs the final
// geometry; geometry options may therefore follow actions on the command line.
struct Action {
    std::string option;
    std::string value;
};

// Works in three stages: parse all options, build the volume in memory, then wrap and write it.
// The output file is opened only at the very end, so a bad option or a failed action leaves an
// existing file untouched.
int run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Help is looked for in every argument before anything else is checked, so it also works
    // without an output name.
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
    }
    if (args.empty() || args[0].starts_with("-")) throw Failure("the first argument is OUT.img");
    const std::string out = args[0];

    zv::host::Geometry geometry = zv::host::Geometry::fat16(0);
    bool demo = false;
    // Kept apart from the geometry so that a missing --sectors can be told from a given 0.
    std::optional<uint64_t> total;
    std::string wrapper;
    uint64_t wrapper_sector = 2048;
    std::vector<Action> actions;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& option = args[i];
        // Takes the next argument and moves `i` onto it, so the loop does not see it as an option.
        // `option` still refers to the option itself, as it is bound to the element and not to the
        // index.
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) throw Failure(option + " needs a value");
            return args[++i];
        };
        // Checks the range before the caller narrows the number: without it, --sector-size 65537
        // would turn into 1 in a uint16_t.
        auto small = [&](uint64_t limit) {
            const uint64_t n = number(value(), option);
            if (n > limit) throw Failure(option + ": " + std::to_string(n) + " is too large");
            return n;
        };
        // Starts again from the preset of that type, so field options count only when they come
        // after it: "--cluster-sectors 8 --fat16" ends with the preset's 4 sectors per cluster.
        if (option == "--fat12" || option == "--fat16" || option == "--fat32") {
            const auto keep_total = geometry.total_sectors;
            geometry = option == "--fat12"   ? zv::host::Geometry::fat12(keep_total)
                       : option == "--fat16" ? zv::host::Geometry::fat16(keep_total)
                                             : zv::host::Geometry::fat32(keep_total);
        } else if (option == "--sectors") {
            total = small(UINT32_MAX);
        } else if (option == "--sector-size") {
            geometry.bytes_per_sector = static_cast<uint16_t>(small(UINT16_MAX));
        } else if (option == "--cluster-sectors") {
            geometry.sectors_per_cluster = static_cast<uint8_t>(small(UINT8_MAX));
        } else if (option == "--reserved") {
            geometry.reserved_sectors = static_cast<uint16_t>(small(UINT16_MAX));
        } else if (option == "--fats") {
            geometry.fat_count = static_cast<uint8_t>(small(UINT8_MAX));
        } else if (option == "--root-entries") {
            geometry.root_entries = static_cast<uint16_t>(small(UINT16_MAX));
        } else if (option == "--fat-sectors") {
            geometry.sectors_per_fat = static_cast<uint32_t>(small(UINT32_MAX));
        } else if (option == "--demo") {
            demo = true;
        } else if (option.starts_with("--mbr") || option.starts_with("--gpt")) {
            // "--gpt=4096" splits into "gpt" and, from position 6, "4096". Anything but "=" right
            // after the five-character name is an unknown option, and "--gpt=" fails in number()
            // on the empty text.
            wrapper = option.substr(2, 3);
            if (option.size() > 5) {
                if (option[5] != '=') throw Failure("unknown option " + option);
                wrapper_sector = number(option.substr(6), option);
            }
        } else if (option == "--dir" || option == "--file" || option == "--text" ||
                   option == "--delete" || option == "--bad" || option == "--fat-entry" ||
                   option == "--label") {
            // Each option accepted here needs its branch in the loop over `actions` below; that
            // loop has no final else, so an option without one would do nothing.
            actions.push_back({option, value()});
        } else {
            throw Failure("unknown option " + option);
        }
    }

    std::vector<uint8_t> volume;
    if (demo) {
        // Geometry options are still parsed with --demo but have no effect on the demo volume.
        if (!actions.empty()) throw Failure("--demo takes no actions");
        volume = zv::host::make_demo_volume();
    } else {
        if (!total) throw Failure("--sectors is needed");
        geometry.total_sectors = static_cast<uint32_t>(*total);
        zv::host::FatImageBuilder builder(geometry);
        for (const Action& action : actions) {
            if (action.option == "--dir") {
                builder.add_directory(action.value);
            } else if (action.option == "--file") {
                auto [path, source] = split_at(action.value, '=', action.option);
                std::vector<uint32_t> clusters;
                // The last "@" starts the cluster list, so earlier ones stay in the host path. The
                // list is copied out before `source` is cut down to that path.
                const size_t at = source.rfind('@');
                if (at != std::string::npos) {
                    std::string list = source.substr(at + 1);
                    source.resize(at);
                    size_t from = 0;
                    // For "40,41,90" `from` goes 0, 3, 6 and then 9, past the size of 8, which
                    // ends the loop. The test is <= so that an empty list or a trailing comma
                    // yields an empty piece, which number() rejects.
                    while (from <= list.size()) {
                        const size_t comma = std::min(list.find(',', from), list.size());
                        clusters.push_back(static_cast<uint32_t>(
                            number(list.substr(from, comma - from), action.option)));
                        from = comma + 1;
                    }
                }
                // Without an "@" the list is empty, which makes the builder choose the clusters.
                builder.add_file(path, read_host_file(source), clusters);
            } else if (action.option == "--text") {
                auto [path, text] = split_at(action.value, '=', action.option);
                builder.add_file(path, std::string_view(text));
            } else if (action.option == "--delete") {
                builder.delete_file(action.value);
            } else if (action.option == "--bad") {
                builder.mark_bad(static_cast<uint32_t>(number(action.value, action.option)));
            } else if (action.option == "--fat-entry") {
                auto [n, v] = split_at(action.value, '=', action.option);
                // Both sides go through number(), so "0x29=0" and "41=0" clear the same entry.
                builder.set_fat_entry(static_cast<uint32_t>(number(n, action.option)),
                                      static_cast<uint32_t>(number(v, action.option)));
            } else if (action.option == "--label") {
                builder.add_volume_label(action.value);
            }
        }
        // The builder is not used after this, so the rvalue overload of image() may use up its
        // contents.
        volume = std::move(builder).image();
    }
    // With neither wrapper option given, `wrapper` is empty and the bare volume is written.
    if (wrapper == "mbr") {
        volume = zv::host::make_mbr_disk({{volume, wrapper_sector, 0, 0x06}});
    } else if (wrapper == "gpt") {
        volume = zv::host::make_gpt_disk({{volume, wrapper_sector, 0, 0x06}});
    }
    write_file(out, volume);
    return 0;
}

}  // namespace

// Exit status is 0 on success and after --help, 2 on any exception; messages go to standard error.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "make-image: " << e.what() << "\n(make-image --help shows the options)\n";
        return 2;
    }
}
