/*
 * Takes the map source or the map drive from what the user keys in, then hands over to
 * build_map(), which ends in the menu instead of returning. Drive maps go through set_map_drive()
 * and then start_volume_map(), so the volume is checked before the build; a saved copy goes from
 * the file prompt straight to the build.
 */
#include "mapping/map_commands.h"

#include "mapping/cluster_lookup.h"
#include "mapping/fat_reader.h"
#include "mapping/file_prompt.h"
#include "mapping/map_builder.h"
#include "shell/failure.h"
#include "texts/map_command_texts.h"

namespace zv {

namespace {

// Clears bits 5 and 7, so 'c' (0x63) becomes 'C' (0x43).
constexpr uint8_t kFoldToUpper = 0x5F;
constexpr uint8_t kDriveNumberBits = 0x1F;

[[noreturn]] void map_one_drive(Program& program) {
    for (;;) {
        const CursorPosition at = program.screen.save_position();
        program.screen.clear_to_end(at.row, at.column);
        program.screen.print_text(texts::kDrivePrompt.data());
        // start_volume_map() never returns, so the lines below run only after a character that is
        // no letter; restoring the cursor lets the next round draw the prompt over the old one.
        if (read_drive_letter(program)) start_volume_map(program);
        program.keyboard.beep();
        program.keyboard.short_delay();
        program.screen.restore_position();
    }
}

[[noreturn]] void map_highlighted_file(Program& program) {
    program.session.map_source = MapSource::Highlight;
    // The open only proves that the file exists and can be reached.
    open_input_file(program);
    close_input_file(program);
    find_start_cluster(program);
    const auto& directory = program.session.directory_part;
    // An answer such as C:\DOS names its own drive; without a colon in second place the letter
    // comes from local_dir.
    const bool names_drive = directory[0] != '\0' && directory[1] == ':';
    set_map_drive(program, static_cast<uint8_t>(names_drive ? directory[0] : program.local_dir[0]));
    start_volume_map(program);
}

}  // namespace

void saved_fat_command(Program& program) {
    program.session.map_source = MapSource::SavedFile;
    program.screen.print_text(texts::kSavedFatHeader.data());
    open_input_file(program);
    build_map(program);
}

void fat_map_command(Program& program) {
    for (;;) {
        program.screen.print_text(texts::kFatMapMenu.data());
        const KeyRead key = program.keyboard.read_key_upper();
        if (key.outcome == KeyOutcome::Escape) return;
        program.screen.print_text(texts::kClearScreen.data());
        // The character alone decides: the keypad gives its digits as special keys.
        if (key.character == '1') map_one_drive(program);
        // Neither choice returns, so the menu is drawn again only after some other key.
        if (key.character == '2') map_highlighted_file(program);
    }
}

bool read_drive_letter(Program& program) {
    if (!program.keyboard.read_line(0)) return_to_menu();
    size_t i = 0;
    while (program.line[i] == ' ') ++i;
    const auto letter = static_cast<uint8_t>(program.line[i] & kFoldToUpper);
    if (letter < 'A' || letter > 'Z') return false;
    set_map_drive(program, letter);
    return true;
}

void set_map_drive(Program& program, uint8_t letter) {
    // 'C' (0x43) gives drive number 3 and drive index 2.
    program.drive_number = static_cast<uint8_t>(letter & kDriveNumberBits);
    program.session.drive_index = static_cast<uint8_t>(program.drive_number - 1);
}

void start_volume_map(Program& program) {
    program.screen.clear_blink();
    if (!read_volume_parameters(program)) fail_to_menu(program, texts::kUnableToAccess.data());
    build_map(program);
}

}  // namespace zv
