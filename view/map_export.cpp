#include "view/map_export.h"

#include <cstring>
#include <span>
#include <string>

#include "console/keyboard.h"
#include "mapping/map_store.h"
#include "shell/failure.h"
#include "texts/export_texts.h"

namespace zv {
namespace {

inline constexpr uint8_t kArchiveAttribute = 0x20;
// Text collected before a write: whole lines of 76 bytes, so at most 60,075 bytes wait in
// the chunk buffer and a volume's map takes two writes at most.
inline constexpr size_t kWriteThreshold = 60000;
inline constexpr size_t kExportLineLength = 76;

// The name that read_line left in the line buffer, exactly as typed.
std::string typed_name(const Program& program) {
    const auto& line = program.line;
    size_t length = 0;
    while (length < line.size() && line[length] != 0) ++length;
    return std::string(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(length));
}

// Writes the first `chunk_length` bytes of the chunk buffer, or abandons the command.
void write_chunk(Program& program, size_t chunk_length) {
    if (chunk_length == 0) return;
    const DosResult result = program.machine.write_file(
        program.output.handle, std::span<const uint8_t>(program.chunk_buffer.data(), chunk_length));
    if (!result.ok() || result.value < chunk_length) {
        fail_to_menu(program, texts::kWriteFailed.data());
    }
}

// Y replaces, N or Esc declines; any other key leaves the question waiting.
bool replace_confirmed(Program& program) {
    for (;;) {
        const KeyRead key = program.keyboard.read_key_upper();
        if (key.outcome == KeyOutcome::Escape) return false;
        if (key.outcome != KeyOutcome::Ordinary) continue;
        if (key.character == 'N') return false;
        if (key.character == 'Y') return true;
    }
}

// Opens `name` for the export, asking first when a file of that name exists.
bool create_output_file(Program& program, const std::string& name) {
    Machine& machine = program.machine;
    const DosResult probe = machine.open_file(name);
    // A file that exists but cannot be read answers "access denied": it is asked about
    // like any other, since creating it without asking would empty it.
    const bool exists = probe.ok() || probe.error == dos_error::kAccessDenied;
    if (probe.ok()) machine.close_file(probe.value);
    if (exists) {
        program.keyboard.beep();
        program.screen.print_text(texts::kReplaceQuestion.data());
        if (!replace_confirmed(program)) return false;
    }
    const DosResult created = machine.create_file(name, kArchiveAttribute);
    if (created.ok()) {
        program.output.handle = created.value;
        program.output.open = kFlagOn;
        return true;
    }
    report_failure(program, created.error == dos_error::kPathNotFound
                                ? texts::kCreatePathError.data()
                                : texts::kCreateFailed.data());
    return false;
}

// The length of the text in a slot's `bytes`, up to its CR. A slot always ends its text
// with the CR; the bound keeps a damaged one to its `room`.
size_t text_length(const uint8_t* bytes, size_t room) {
    const void* end = std::memchr(bytes, '\r', room);
    return end == nullptr ? room : static_cast<size_t>(static_cast<const uint8_t*>(end) - bytes);
}

// Converts every map line of the store into the chunk buffer, writing whole lines out
// whenever the threshold is passed.
void export_map(Program& program) {
    uint8_t* out = program.chunk_buffer.data();
    size_t p = 0;
    for (int k = 0; k < kSlotCount && is_map_line(program, k); ++k) {
        const uint8_t* bytes = slot(program, k);
        if (k == 0) {
            // Entries 0 and 1 are reserved, not clusters, whatever the build marked there.
            constexpr int kAfterReserved = kFirstMapCharOffset + kReservedEntries;
            for (int i = 0; i < kFirstMapCharOffset; ++i) out[p++] = bytes[i];
            for (int i = 0; i < kReservedEntries; ++i) out[p++] = map_char::kReserved;
            p +=
                append_export_line(out + p, bytes + kAfterReserved,
                                   text_length(bytes + kAfterReserved, kSlotSize - kAfterReserved));
        } else {
            p += append_export_line(out + p, bytes, text_length(bytes, kSlotSize));
        }
        if (p >= kWriteThreshold) {
            write_chunk(program, p);
            p = 0;
        }
    }
    write_chunk(program, p);
}

}  // namespace

void save_map_command(Program& program) {
    ScreenWriter& screen = program.screen;
    Keyboard& keyboard = program.keyboard;
    if (!map_exists(program)) {
        report_failure(program, texts::kNoMapToSave.data());
        return;
    }
    static_assert(kWriteThreshold + kExportLineLength <= kChunkBufferSize);
    for (;;) {
        screen.print_text(texts::kSaveScreen.data());
        if (!keyboard.read_line(0)) return_to_menu();
        if (create_output_file(program, typed_name(program))) break;
    }
    export_map(program);
    screen.print_text(texts::kSavedCls.data());
    screen.set_cursor(12, 32);
    screen.print_text(texts::kMapSaved.data());
    keyboard.short_delay();
    keyboard.short_delay();
    return_to_menu();
}

}  // namespace zv
