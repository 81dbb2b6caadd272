// The whole program on the fake machine, driven by arbitrary keys, with the demo volume on
// D:, a damaged volume on E: and C: in memory: the run must end by X or when the keys run
// out, and at every key it waits for, the run's fields, the screen's cursor and the map
// store must be whole, and a map just exported must be the stored one.
//
// Input: when byte 0 has bit 7 set, its low 5 bits are the length of a command tail that
// follows; then one key per byte (fuzz/program_rig.h: press_byte).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/standard_commands.h"
#include "fuzz/program_rig.h"
#include "host/dos/mounts.h"
#include "host/imaging/demo_volume.h"
#include "host/imaging/fat_image_builder.h"
#include "view/map_viewer.h"

namespace {

using namespace zv;

// A FAT16 volume with a faulty file of each kind: a chain that turns back on itself, one
// that runs into a free cluster, one that leaves the volume, a directory whose chain loops,
// then cut short inside its data area.
std::vector<uint8_t> damaged_volume() {
    host::Geometry geometry = host::Geometry::fat16(4400);
    geometry.sectors_per_cluster = 1;  // enough clusters for FAT16 on a small volume
    host::FatImageBuilder builder(geometry);
    const std::string cluster(builder.layout().cluster_bytes(), 'x');
    builder.add_file("LOOP.DAT", cluster + cluster + cluster, {20, 21, 22});
    builder.set_fat_entry(22, 20);
    builder.add_file("TOFREE.DAT", cluster + cluster, {30, 31});
    builder.set_fat_entry(31, 32);
    builder.add_file("OUTSIDE.DAT", cluster + cluster, {40, 41});
    builder.set_fat_entry(41, 0xFFF0);
    const uint32_t dir = builder.add_directory("DIR");
    builder.add_file("DIR\\IN.TXT", "in");
    builder.set_fat_entry(dir, dir);
    builder.mark_bad(50);
    std::vector<uint8_t> image = builder.image();
    image.resize(image.size() / 2);
    return image;
}

host::Drive& lasting(std::vector<uint8_t> image) {
    host::MountResult mounted = host::mount_image_data(std::move(image));
    if (!mounted.drive) fuzz::fail("a fixture volume did not mount: " + mounted.error);
    return *mounted.drive.release();  // kept for the fuzzer's life
}

// Whether the store may hold a HighLight map: from the moment a HighLight command is seen
// until a map of another kind is complete. A failed build leaves the lines it made.
bool marks_possible = false;

void noting_view(Program& program) {
    marks_possible = program.session.map_source == MapSource::Highlight;
    view_map(program);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static host::Drive& demo = lasting(host::make_demo_volume());
    static host::Drive& damaged = lasting(damaged_volume());

    auto memory = std::make_unique<fuzz::MemoryDrive>();
    const fuzz::MemoryDrive& c = *memory;
    host::DriveTable drives;
    drives[2] = std::move(memory);
    drives[3] = std::make_unique<fuzz::LentDrive>(demo);
    drives[4] = std::make_unique<fuzz::LentDrive>(damaged);
    test::FakeMachine machine(std::move(drives));

    size_t at = 0;
    if (size > 0 && (data[0] & 0x80) != 0) {
        const size_t length = std::min<size_t>(data[0] & 0x1F, size - 1);
        machine.set_command_tail(std::string(reinterpret_cast<const char*>(data) + 1, length));
        at = 1 + length;
    }
    for (; at < size; ++at) fuzz::press_byte(machine, data[at]);

    Program program(machine, standard_commands(), noting_view);
    marks_possible = false;
    fuzz::StoreTail tail;
    std::map<std::string, std::vector<uint8_t>> seen_files;
    machine.on_key_read([&](test::FakeMachine& m) {
        fuzz::check_fields(program);
        fuzz::check_cursor(m);
        tail.check(program);
        if (program.session.map_source == MapSource::Highlight) marks_possible = true;
        if (program.map_store.size() == kMapStoreSize) fuzz::check_store(program, marks_possible);
        // Only S writes files, and it writes the whole map before it waits again.
        if (c.files != seen_files) {
            for (const auto& [name, bytes] : c.files) {
                const auto before = seen_files.find(name);
                if (before == seen_files.end() || before->second != bytes)
                    fuzz::check_export(bytes, program, marks_possible);
            }
            seen_files = c.files;
        }
    });
    try {
        const int status = program.run();
        if (status != 0 || machine.exit_code() != std::optional<uint8_t>(0))
            fuzz::fail("X ended the run with status " + std::to_string(status));
    } catch (const test::KeyScriptExhausted&) {
    }
    return 0;
}
