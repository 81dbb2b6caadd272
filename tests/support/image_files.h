// Helpers for the image tests: running the outside FAT tools, files of bytes, and
// reading whole files through a drive.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/dos/drive.h"

namespace zv::test {

struct CommandResult {
    int status = -1;     // the exit status, or -1 when the command did not run to its end
    std::string output;  // standard output and standard error together
};

inline CommandResult run_command(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, n);
    const int status = ::pclose(pipe);
    if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

// Runs `command` and fails the test, showing its output, when it does not exit with 0.
inline std::string run_ok(const std::string& command) {
    const CommandResult result = run_command(command);
    EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
    return result.output;
}

inline std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The little-endian 16-bit word at offset `at` of `bytes`, as the boot sector and the FAT
// hold their numbers.
inline uint16_t word_at(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Bytes that differ from place to place, so that a misplaced cluster shows.
inline std::vector<uint8_t> patterned_bytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

// The 11-character name pattern of a directory search, as "NAME    EXT" with "?" for any
// character.
inline std::array<uint8_t, 11> name_pattern(const std::string& eleven) {
    std::array<uint8_t, 11> p{};
    std::copy_n(eleven.begin(), 11, p.begin());
    return p;
}

struct ReadBack {
    uint16_t error = 0;
    std::vector<uint8_t> bytes;
};

// Opens `path` on `drive` and reads it to its end in pieces of `piece` bytes.
inline ReadBack read_whole_file(host::Drive& drive, const host::DosPath& path,
                                size_t piece = 1000) {
    ReadBack back;
    host::OpenedFile opened = drive.open(path);
    if (opened.error != 0) {
        back.error = opened.error;
        return back;
    }
    std::vector<uint8_t> buffer(piece);
    for (;;) {
        const DosResult result = opened.file->read(buffer);
        if (!result.ok()) {
            back.error = result.error;
            return back;
        }
        if (result.value == 0) return back;
        back.bytes.insert(back.bytes.end(), buffer.begin(), buffer.begin() + result.value);
    }
}

// The first cluster that mshowfat prints for `dos_path` (e.g. "::/DIR/FILE.BIN").
inline uint32_t mshowfat_first_cluster(const std::string& image, const std::string& dos_path) {
    const std::string output = run_ok("mshowfat -i '" + image + "' '" + dos_path + "'");
    const size_t open = output.find('<');
    EXPECT_NE(open, std::string::npos) << output;
    if (open == std::string::npos) return 0;
    return static_cast<uint32_t>(std::stoul(output.substr(open + 1)));
}

}  // namespace zv::test
