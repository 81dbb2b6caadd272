// What the fuzzers of the whole program share: drives held in memory, keys made from input
// bytes, and the checks of what the program must keep whatever it is fed: the fixed fields
// of the run ended within their size, the map store in its line form, the screen's cursor
// on the screen or parked, an export that is the stored map.
#pragma once

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/bios_keys.h"
#include "host/dos/drive.h"
#include "map_form/map_form.h"
#include "mapping/map_store.h"
#include "shell/program.h"
#include "tests/support/fake_machine.h"

namespace zv::fuzz {

[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "program: %s\n", what.c_str());
    std::abort();
}

// A directory drive with no directories, whose files live in memory: a fuzzer reads its
// input from it and sees what the program wrote, and no real file is made.
class MemoryDrive : public host::Drive {
  public:
    std::map<std::string, std::vector<uint8_t>> files;  // by upper-case name

    uint16_t check_directory(const host::DosPath& directory) override {
        return directory.empty() ? dos_error::kNone : dos_error::kPathNotFound;
    }
    host::OpenedFile open(const host::DosPath& file) override {
        if (file.size() != 1) return {dos_error::kPathNotFound, nullptr};
        const auto found = files.find(upper(file[0]));
        if (found == files.end()) return {dos_error::kFileNotFound, nullptr};
        return {dos_error::kNone, std::make_unique<Reader>(found->second)};
    }
    host::OpenedFile create(const host::DosPath& file) override {
        if (file.size() != 1) return {dos_error::kPathNotFound, nullptr};
        std::vector<uint8_t>& bytes = files[upper(file[0])];
        bytes.clear();
        return {dos_error::kNone, std::make_unique<Writer>(bytes)};
    }
    uint8_t find_first(const host::DosPath&, const std::array<uint8_t, 11>&,
                       std::array<uint8_t, 32>&) override {
        return 0x12;  // a host directory has no clusters to show
    }
    uint16_t device_parameters(DeviceParameterBlock&) override { return dos_error::kInvalidDrive; }
    uint16_t read_sectors(uint32_t, uint16_t, std::span<uint8_t>) override {
        return dos_error::kGeneralFailure;
    }

  private:
    static std::string upper(std::string name) {
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return name;
    }
    class Reader : public host::DriveFile {
      public:
        explicit Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
        DosResult read(std::span<uint8_t> buffer) override {
            // A DOS count is 16 bits wide.
            const size_t n = std::min({buffer.size(), bytes_.size() - at_, size_t{0xFFFF}});
            std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, buffer.begin());
            at_ += n;
            return {dos_error::kNone, static_cast<uint16_t>(n)};
        }
        DosResult write(std::span<const uint8_t>) override { return {dos_error::kAccessDenied, 0}; }

      private:
        const std::vector<uint8_t>& bytes_;
        size_t at_ = 0;
    };
    class Writer : public host::DriveFile {
      public:
        explicit Writer(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
        DosResult read(std::span<uint8_t>) override { return {dos_error::kAccessDenied, 0}; }
        DosResult write(std::span<const uint8_t> data) override {
            const auto n = static_cast<uint16_t>(std::min(data.size(), size_t{0xFFFF}));
            bytes_.insert(bytes_.end(), data.begin(), data.begin() + n);
            return {dos_error::kNone, n};
        }

      private:
        std::vector<uint8_t>& bytes_;
    };
};

// A drive that lends another one, so that a volume made once serves every input: image
// drives keep no state between calls, and read-only they cannot change.
class LentDrive : public host::Drive {
  public:
    explicit LentDrive(host::Drive& drive) : drive_(drive) {}
    uint16_t check_directory(const host::DosPath& directory) override {
        return drive_.check_directory(directory);
    }
    host::OpenedFile open(const host::DosPath& file) override { return drive_.open(file); }
    host::OpenedFile create(const host::DosPath& file) override { return drive_.create(file); }
    uint8_t find_first(const host::DosPath& directory, const std::array<uint8_t, 11>& pattern,
                       std::array<uint8_t, 32>& entry) override {
        return drive_.find_first(directory, pattern, entry);
    }
    uint16_t device_parameters(DeviceParameterBlock& block) override {
        return drive_.device_parameters(block);
    }
    uint16_t read_sectors(uint32_t first_sector, uint16_t count,
                          std::span<uint8_t> buffer) override {
        return drive_.read_sectors(first_sector, count, buffer);
    }

  private:
    host::Drive& drive_;
};

// The key that input byte `b` stands for: below 80h the character as typed on a US
// keyboard (Enter, Esc, Backspace and the Ctrl letters among them); from 80h on first the
// named keys, then code page 437 characters as Alt and the keypad type them.
inline void press_byte(test::FakeMachine& machine, uint8_t b) {
    constexpr auto& kNamed = bios::kNamedKeys;
    if (b < 0x80) {
        machine.type(std::string(1, static_cast<char>(b)));
    } else if (b - 0x80u < kNamed.size()) {
        machine.press(kNamed[b - 0x80u]);
    } else if (b - 0x80u < kNamed.size() + 10) {
        machine.press(bios::function_key(static_cast<int>(b - 0x80u - kNamed.size()) + 1));
    } else {
        machine.press(bios::extended_character(b));
    }
}

// Each of the run's 00h-ended fields holds its 00h: a field that lost it is read on into
// the next one by whatever shows or opens it.
inline void check_fields(const Program& program) {
    auto ended = [](const auto& field, const char* name) {
        if (std::find(field.begin(), field.end(), '\0') == field.end())
            fail(std::string(name) + " has no 00h");
    };
    ended(program.default_file, "DefaultFile");
    ended(program.local_dir, "LocalDir");
    ended(program.name_part, "NamePart");
    ended(program.full_path, "FullPath");
    ended(program.session.directory_part, "DirectoryPart");
}

// The hardware cursor stands on one of the 2,000 cells or is parked on row 25.
inline void check_cursor(test::FakeMachine& machine) {
    const CursorPosition at = machine.get_hardware_cursor();
    const bool on_screen = at.row < kScreenRows && at.column < kScreenColumns;
    const bool parked = at.row == kParkedCursorRow && at.column == 0;
    if (!on_screen && !parked)
        fail("hardware cursor at " + std::to_string(at.row) + "," + std::to_string(at.column));
}

// The store's bytes behind its last whole slot, which no line may reach: the 48 that every
// clear blanks, and the last paragraph, which nothing writes.
class StoreTail {
  public:
    void check(const Program& program) {
        if (program.map_store.size() != kMapStoreSize) return;  // start-up has not run
        const auto tail = program.map_store.begin() + kSlotCount * kSlotSize;
        if (!std::all_of(tail, program.map_store.begin() + kClearedBytes,
                         [](uint8_t b) { return b == ' '; })) {
            fail("a byte behind the last slot of the store is not blank");
        }
        std::array<uint8_t, kParagraphBytes> last{};
        std::copy_n(program.map_store.begin() + kClearedBytes, last.size(), last.begin());
        if (!last_) last_ = last;
        if (last != *last_) fail("the store's last paragraph was written");
    }

  private:
    std::optional<std::array<uint8_t, kParagraphBytes>> last_;
};

inline bool is_map_char(uint8_t c) {
    const auto plain = static_cast<uint8_t>(c & ~map_char::kMarked);
    return plain == map_char::kFree || plain == map_char::kBad || plain == map_char::kEndOfChain ||
           plain == map_char::kPointing;
}

// The store as a build must leave it: lines in the slots from 0 on, each 8 digits of a
// reference from 0 or 1 that grows by 64, ":", a blank, 64 map characters (blanks only at
// the end of the last line, which may hold only the lone byte of an odd saved file), CR,
// and blanks; marks only where `marks_allowed`; blank slots after them. A build stops only
// between lines, so this holds even after one that failed. Gives the number of lines.
inline int check_store(const Program& program, bool marks_allowed) {
    int lines = 0;
    bool ended_short = false;
    uint32_t first_reference = 0;
    for (int k = 0; k < kSlotCount; ++k) {
        const uint8_t* s = slot(program, k);
        const std::string where = "slot " + std::to_string(k) + ": ";
        if (!is_map_line(program, k)) {
            if (!std::all_of(s, s + kSlotSize, [](uint8_t b) { return b == ' '; }))
                fail(where + "neither a map line nor blank");
            for (int rest = k + 1; rest < kSlotCount; ++rest) {
                if (is_map_line(program, rest)) fail(where + "a gap before another line");
            }
            break;
        }
        if (ended_short) fail(where + "a line after one that ended short");
        uint32_t reference = 0;
        for (int i = 0; i < kReferenceDigits; ++i) {
            if (!std::isdigit(s[i])) fail(where + "reference is not 8 digits");
            reference = reference * 10 + static_cast<uint32_t>(s[i] - '0');
        }
        if (k == 0) {
            first_reference = reference;
            if (reference > 1) fail(where + "the first reference is above 1");
        } else if (reference != first_reference + 64u * static_cast<uint32_t>(k)) {
            fail(where + "reference does not follow on by 64");
        }
        if (s[8] != ':' || s[9] != ' ') fail(where + "no \": \" after the reference");
        int blanks_from = kMapCharsPerLine;
        for (int i = 0; i < kMapCharsPerLine; ++i) {
            const uint8_t c = s[kFirstMapCharOffset + i];
            if (c == ' ') {
                blanks_from = std::min(blanks_from, i);
                continue;
            }
            if (blanks_from < i) fail(where + "a map character after a blank");
            if (!is_map_char(c)) fail(where + "a byte that is no map character");
            if ((c & map_char::kMarked) != 0 && !marks_allowed)
                fail(where + "a mark outside HighLight");
        }
        ended_short = blanks_from < kMapCharsPerLine;
        if (s[kLineEndOffset] != '\r') fail(where + "no CR at the end of the line");
        if (!std::all_of(s + kLineEndOffset + 1, s + kSlotSize, [](uint8_t b) { return b == ' '; }))
            fail(where + "bytes after the CR");
        ++lines;
    }
    return lines;
}

// An export file against the store it was written from: one 76-byte line per map line,
// its reference and map characters those of the store, marked ones in lower case, "SS"
// over entries 0 and 1, CR LF.
inline void check_export(const std::vector<uint8_t>& file, const Program& program,
                         bool marks_allowed) {
    const int lines = check_store(program, marks_allowed);
    constexpr size_t kExportLine = kMapLineLength + 1;
    if (file.size() != kExportLine * static_cast<size_t>(lines))
        fail("export of " + std::to_string(file.size()) + " bytes for " + std::to_string(lines) +
             " lines");
    for (int k = 0; k < lines; ++k) {
        const uint8_t* s = slot(program, k);
        const uint8_t* out = file.data() + kExportLine * static_cast<size_t>(k);
        const std::string where = "export line " + std::to_string(k) + ": ";
        if (!std::equal(s, s + kFirstMapCharOffset, out)) fail(where + "another reference");
        for (int i = 0; i < kMapCharsPerLine; ++i) {
            const uint8_t stored = s[kFirstMapCharOffset + i];
            const uint8_t written = out[kFirstMapCharOffset + i];
            if (k == 0 && i < kReservedEntries) {
                if (written != 'S') fail(where + "entries 0 and 1 are not \"SS\"");
                continue;
            }
            const bool marked = (stored & map_char::kMarked) != 0;
            const auto plain = static_cast<uint8_t>(stored & ~map_char::kMarked);
            const uint8_t expected = !marked                    ? plain
                                     : plain == map_char::kFree ? 'o'
                                                                : std::tolower(plain);
            if (written != expected) fail(where + "another map character");
        }
        if (out[kLineEndOffset] != '\r' || out[kLineEndOffset + 1] != '\n')
            fail(where + "no CR LF");
    }
}

}  // namespace zv::fuzz
