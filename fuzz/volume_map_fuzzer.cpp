// Arbitrary bytes mounted as drive D:, mapped with F 1 and then with HighLight (F 2) of a
// file named by the input: whatever the boot sector, the FAT and the directories say,
// each build must end, keep the run's fields and the screen's cursor whole, and store
// its map in the line form, with marks only in the HighLight map.
//
// Input: byte 0 chooses the partition (bits 0 to 6, modulo 131) and, with bit 7, pads the
// image with zeros to 1 MiB, so that the FAT a small input describes can be read in
// full; then the HighLight answer, up to a LF within its first 100 bytes (none: an empty
// answer); the rest is the image.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/standard_commands.h"
#include "fuzz/program_rig.h"
#include "host/dos/mounts.h"
#include "view/map_viewer.h"

namespace {

using namespace zv;

constexpr size_t kLongestAnswer = 100;
constexpr size_t kPaddedImage = size_t{1} << 20;

void checked_view(Program& program) {
    fuzz::check_store(program, program.session.map_source == MapSource::Highlight);
    view_map(program);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int partition = (data[0] & 0x7F) % 131;
    const bool padded = (data[0] & 0x80) != 0;
    const uint8_t* rest = data + 1;
    const uint8_t* end = data + size;
    const uint8_t* lf = std::find(rest, std::min(end, rest + kLongestAnswer), '\n');
    std::string answer;
    if (lf != std::min(end, rest + kLongestAnswer)) {
        answer.assign(rest, lf);
        rest = lf + 1;
    }
    std::vector<uint8_t> image(rest, end);
    if (padded && image.size() < kPaddedImage) image.resize(kPaddedImage, 0);

    host::MountResult mounted = host::mount_image_data(std::move(image), partition);
    if (!mounted.drive) return 0;  // the mount's own fuzzer holds its refusals to account
    host::DriveTable drives;
    drives[2] = std::make_unique<fuzz::MemoryDrive>();
    drives[3] = std::move(mounted.drive);

    test::FakeMachine machine(std::move(drives));
    Program program(machine, standard_commands(), checked_view);
    fuzz::StoreTail tail;
    machine.on_key_read([&](test::FakeMachine& m) {
        fuzz::check_fields(program);
        fuzz::check_cursor(m);
        tail.check(program);
    });
    // F 1 of D:, out of the viewer; F 2 of the answer, a key at its start cluster, out of
    // the viewer; X. A message that waits for a key takes the next one instead.
    machine.type("F1D\r\x1b");
    machine.type("F2");
    for (const char c : answer) fuzz::press_byte(machine, static_cast<uint8_t>(c));
    machine.type("\r\r\x1bX");
    try {
        program.run();
    } catch (const test::KeyScriptExhausted&) {
    }
    return 0;
}
