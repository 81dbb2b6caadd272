#include "console/screen_writer.h"

#include "console/codes/text_codes.h"
#include "console/keyboard.h"

namespace zv {

namespace {
constexpr uint8_t kLastRow = kScreenRows - 1;
constexpr uint8_t kLastColumn = kScreenColumns - 1;
constexpr uint8_t kBlank = 0x20;
constexpr uint8_t kNormalAttribute = 0x07;
constexpr uint8_t kBlinkBit = 0x80;
constexpr uint8_t kNoEgaAnswer = 0x10;
constexpr uint16_t kEgaInactiveOffset = 0x87;
constexpr uint8_t kEgaInactiveBit = 0x08;
constexpr uint16_t kCrtBasePortOffset = 0x63;
constexpr uint16_t kStatusPortDistance = 6;
constexpr uint16_t kMonochromeStatusPort = 0x3BA;
constexpr uint8_t kRetraceBit = 0x01;
}  // namespace

void ScreenWriter::setup_video() {
    const bool ega_answered = machine_.get_ega_info() != kNoEgaAnswer;
    const bool ega_active = (machine_.bios_data_byte(kEgaInactiveOffset) & kEgaInactiveBit) == 0;
    if (ega_answered && ega_active) return;

    status_port_ = machine_.bios_data_word(kCrtBasePortOffset) + kStatusPortDistance;
    if (status_port_ == kMonochromeStatusPort) {
        video_segment_ = kMonochromeVideoSegment;
        return;
    }
    // A CGA shows snow when video memory is written outside retrace, and its screen may
    // already be coloured by whoever ran before us: keep that colour.
    current_attribute_ = machine_.read_cell_attribute();
    retrace_wait_ = true;
}

void ScreenWriter::print_text(ScreenText text) {
    cursor_kept_ = false;
    for (;;) {
        const uint8_t b = *text++;
        // A 00h right after ATTR is the attribute 00h, not the end of the text.
        if (b == code::kEnd && !attribute_pending_) break;
        emit_byte(b);
    }
    if (cursor_kept_) {
        set_cursor(row_, column_);
    } else {
        hide_cursor();
    }
}

void ScreenWriter::put_char(uint8_t c) {
    const uint8_t text[] = {c, code::kKeepCursor, code::kEnd};
    print_text(text);
}

void ScreenWriter::put_glyph(uint8_t c) {
    // What put_char does with an ordinary character, without the code tests: a name that
    // holds FEh shows its glyph instead of clearing the screen.
    write_character(c);
    set_cursor(row_, column_);
}

void ScreenWriter::print_string(const char* s) {
    for (; *s != '\0'; ++s) put_glyph(static_cast<uint8_t>(*s));
}

void ScreenWriter::print_quoted(const char* s) {
    put_char('"');
    for (; *s != '\0'; ++s) put_glyph(to_upper(static_cast<uint8_t>(*s)));
    put_char('"');
}

void ScreenWriter::print_pattern(RunPattern pattern) {
    for (; pattern[0] != 0; pattern += 2) {
        for (int i = 0; i < pattern[1]; ++i) emit_byte(pattern[0]);
    }
}

void ScreenWriter::emit_byte(uint8_t b) {
    // ATTR is tested first, so that ATTR ATTR x sets x: the second ATTR only renews the
    // pending state.
    if (b == code::kAttr) {
        attribute_pending_ = true;
        return;
    }
    if (attribute_pending_) {
        attribute_pending_ = false;
        current_attribute_ = b;
        return;
    }
    switch (b) {
        case code::kCls:
            machine_.scroll_window_up(0, current_attribute_, {0, 0}, {kLastRow, kLastColumn});
            set_cursor(0, 0);
            return;
        case code::kHome:
            set_cursor(0, 0);
            return;
        case code::kNewline:
            newline_action();
            return;
        case code::kDown:
            if (row_ < kLastRow) set_cursor(row_ + 1, column_);
            return;
        case code::kUp:
            if (row_ > 0) set_cursor(row_ - 1, column_);
            return;
        case code::kLeft:
            if (column_ > 0) set_cursor(row_, column_ - 1);
            return;
        case code::kRight:
            // On the last row there is no next row to go to: the cursor stays put rather
            // than leave the screen.
            if (column_ < kLastColumn) {
                set_cursor(row_, column_ + 1);
            } else if (row_ < kLastRow) {
                set_cursor(row_ + 1, 0);
            }
            return;
        case code::kKeepCursor:
            cursor_kept_ = true;
            return;
        default:
            write_character(b);
            return;
    }
}

void ScreenWriter::write_character(uint8_t b) {
    if (retrace_wait_) {
        while ((machine_.read_port(status_port_) & kRetraceBit) == 0) {
        }
    }
    const std::span<uint8_t> memory = machine_.video_memory(video_segment_);
    // A cursor placed off the screen writes nothing rather than past the 2,000 cells.
    if (row_ < kScreenRows && column_ < kScreenColumns && offset_ + 1u < memory.size()) {
        memory[offset_] = b;
        memory[offset_ + 1] = current_attribute_;
    }
    offset_ += 2;
    ++column_;
    if (column_ > kLastColumn) newline_action();
}

void ScreenWriter::newline_action() {
    // A parked hardware cursor stands on no row; the new line is taken from the logical
    // cursor's row instead, so it stays on the screen.
    if (machine_.get_hardware_cursor().row >= kParkedCursorRow) {
        const uint8_t row = row_ < kScreenRows ? row_ : kLastRow;
        const uint8_t column = column_ < kScreenColumns ? column_ : kLastColumn;
        machine_.set_hardware_cursor({row, column});
    }
    machine_.dos_char_out(0x0D);
    machine_.dos_char_out(0x0A);
    const CursorPosition now = machine_.get_hardware_cursor();
    set_cursor(now.row, now.column);
}

void ScreenWriter::set_cursor(uint8_t row, uint8_t column) {
    machine_.set_hardware_cursor({row, column});
    row_ = row;
    column_ = column;
    offset_ = static_cast<uint16_t>((row * kScreenColumns + column) * 2);
}

void ScreenWriter::hide_cursor() {
    machine_.set_hardware_cursor({kParkedCursorRow, 0});
}

CursorPosition ScreenWriter::save_position() {
    saved_position_ = {row_, column_};
    return saved_position_;
}

CursorPosition ScreenWriter::restore_position() {
    set_cursor(saved_position_.row, saved_position_.column);
    return saved_position_;
}

void ScreenWriter::clear_to_end(uint8_t row, uint8_t column) {
    set_cursor(row, column);
    current_attribute_ = kNormalAttribute;
    // The last cell is never written, so the screen never scrolls; a start on or past it
    // therefore blanks nothing.
    const bool before_last_cell = row < kLastRow || (row == kLastRow && column < kLastColumn);
    if (before_last_cell) {
        do {
            emit_byte(kBlank);
        } while (!(row_ == kLastRow && column_ == kLastColumn));
    }
    set_cursor(row, column);
}

void ScreenWriter::clear_blink() {
    const std::span<uint8_t> memory = machine_.video_memory(video_segment_);
    for (size_t i = 1; i < memory.size(); i += 2) memory[i] &= static_cast<uint8_t>(~kBlinkBit);
}

}  // namespace zv
