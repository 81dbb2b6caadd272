#include "mapping/file_prompt.h"

#include <algorithm>
#include <cstring>

#include "console/keyboard.h"
#include "shell/failure.h"
#include "texts/file_prompt_texts.h"

namespace zv {

namespace {

// Copies `text` with its 00h into `field`, keeping at most its first size − 1 bytes.
template <size_t N>
void store(std::array<char, N>& field, const std::string& text) {
    const size_t length = std::min(text.size(), N - 1);
    std::copy_n(text.begin(), length, field.begin());
    field[length] = '\0';
}

}  // namespace

std::string normalise_file_name(const std::string& answer) {
    std::string normalised;
    for (const char c : answer) {
        if (c == ' ') continue;
        normalised.push_back(static_cast<char>(to_upper(static_cast<uint8_t>(c))));
    }
    return normalised;
}

SplitName split_file_name(const std::string& normalised) {
    // Only ":" and "\" separate; "/" is an ordinary character here.
    const size_t separator = normalised.find_last_of(":\\");
    if (separator == std::string::npos) return {"", normalised};
    std::string directory = normalised.substr(0, separator + 1);
    // "\" stays where it names a root: first in the text, or right after the drive.
    const bool names_root = separator == 0 || normalised[separator - 1] == ':';
    if (directory.back() == '\\' && !names_root) directory.pop_back();
    return {directory, normalised.substr(separator + 1)};
}

void file_name_prompt(Program& program, bool first_entry) {
    auto& screen = program.screen;
    auto& keyboard = program.keyboard;
    if (first_entry) screen.save_position();
    for (;;) {
        program.session.directory_part[0] = '\0';
        const CursorPosition at = screen.restore_position();
        screen.clear_to_end(at.row, at.column);
        keyboard.print_esc_hint();
        screen.print_text(texts::kFilePrompt.data());

        const size_t preset = std::strlen(program.default_file.data());
        // The offered name is the user's, from the command tail or an earlier answer: its
        // bytes are shown, never obeyed.
        for (size_t i = 0; i < preset; ++i) {
            program.line[i] = static_cast<uint8_t>(program.default_file[i]);
            screen.put_glyph(program.line[i]);
        }
        program.line[preset] = 0;
        if (!keyboard.read_line(static_cast<uint16_t>(preset))) return_to_menu();

        const auto* typed = reinterpret_cast<const char*>(program.line.data());
        const std::string normalised =
            normalise_file_name(std::string(typed, strnlen(typed, program.line.size())));
        if (normalised.size() >= program.full_path.size()) {
            report_failure(program, texts::kNameTooLong.data());
            continue;
        }
        const SplitName split = split_file_name(normalised);
        store(program.full_path, normalised);
        store(program.session.directory_part, split.directory_part);
        store(program.name_part, split.name_part);
        store(program.default_file, normalised);
        return;
    }
}

void open_input_file(Program& program) {
    file_name_prompt(program, true);
    for (;;) {
        const DosResult opened = program.machine.open_file(program.full_path.data());
        if (opened.ok()) {
            program.input.handle = opened.value;
            program.input.open = kFlagOn;
            return;
        }
        report_failure(program, opened.error == dos_error::kPathNotFound
                                    ? texts::kOpenPathError.data()
                                    : texts::kOpenFileNotFound.data());
        // The rejected answer is the default file now, so it is offered again.
        file_name_prompt(program, false);
    }
}

}  // namespace zv
