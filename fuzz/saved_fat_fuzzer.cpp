// Arbitrary bytes as a saved FAT16 copy on drive C:, mapped with V through the viewer's
// first page, then exported with S: the run must end, keep its fields and the screen's
// cursor whole, store one well-formed line per 128 bytes of the file, and export exactly
// the lines it stored.
//
// Input: the file's bytes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/standard_commands.h"
#include "fuzz/program_rig.h"
#include "view/map_viewer.h"

namespace {

using namespace zv;

constexpr const char* kSavedName = "DUMP.FAT";  // no command letter in it: see the keys
constexpr const char* kExportName = "MAP.TXT";

std::optional<int> lines_viewed;

void checked_view(Program& program) {
    lines_viewed = fuzz::check_store(program, false);
    view_map(program);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto drive = std::make_unique<fuzz::MemoryDrive>();
    fuzz::MemoryDrive& c = *drive;
    c.files[kSavedName].assign(data, data + size);
    host::DriveTable drives;
    drives[2] = std::move(drive);

    test::FakeMachine machine(std::move(drives));
    Program program(machine, standard_commands(), checked_view);
    lines_viewed.reset();
    fuzz::StoreTail tail;
    machine.on_key_read([&](test::FakeMachine& m) {
        fuzz::check_fields(program);
        fuzz::check_cursor(m);
        tail.check(program);
    });
    // Should a key land elsewhere than meant, say after a message that waits for one, the
    // rest may act at the menu; with no V, 1 or 2 in the names, no second map is built.
    machine.type(std::string("V") + kSavedName + "\r\x1b" + "S" + kExportName + "\rX");
    try {
        program.run();
    } catch (const test::KeyScriptExhausted&) {
    }

    // The map store holds 1,638 lines: a longer file fills it.
    constexpr size_t kWholeStore = static_cast<size_t>(kSlotCount) * 128;
    if (lines_viewed && size <= kWholeStore &&
        *lines_viewed != static_cast<int>((size + 127) / 128)) {
        fuzz::fail(std::to_string(size) + " bytes mapped as " + std::to_string(*lines_viewed) +
                   " lines");
    }
    if (const auto exported = c.files.find(kExportName); exported != c.files.end()) {
        if (!lines_viewed) fuzz::fail("an export without a map");
        fuzz::check_export(exported->second, program, false);
    }
    return 0;
}
