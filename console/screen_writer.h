// Puts every text of the program on the 80 × 25 text screen: cells go straight into
// video memory, new lines go through DOS character output, and a screen text's codes
// colour, clear, move and keep the cursor.
#pragma once

#include <cstdint>
#include <span>

#include "console/machine.h"

namespace zv {

// A 00h-ended screen text: characters and text codes (console/text_codes.h).
using ScreenText = const uint8_t*;

// Pairs of (character, count) ended by a 00h character.
using RunPattern = const uint8_t*;

class ScreenWriter {
  public:
    explicit ScreenWriter(Machine& machine) : machine_(machine) {}

    // Once at start-up, before any output: chooses the video segment, retrace waiting
    // and possibly the first attribute from what the adapter answers.
    void setup_video();

    // Renders `text` from the logical cursor on. Afterwards the hardware cursor stands at
    // the logical cursor when the text held KEEPCURSOR, else it is parked on row 25.
    void print_text(ScreenText text);
    // `c`, KEEPCURSOR, 00h through print_text: `c` acts like any text byte. For the
    // program's own characters, where a code byte is meant to act.
    void put_char(uint8_t c);
    // `c` as its glyph whatever its value, written and advanced like any character, with
    // the hardware cursor left behind it. For bytes that come from outside the program
    // (typed keys, names, directories), which must never act as text codes.
    void put_glyph(uint8_t c);
    // put_glyph of each byte of the 00h-ended `s`.
    void print_string(const char* s);
    // A quotation mark, each byte of `s` upper-cased, a quotation mark; the bytes of `s`
    // by put_glyph.
    void print_quoted(const char* s);
    // Emits each run of `pattern`; leaves the hardware cursor alone.
    void print_pattern(RunPattern pattern);
    // Interprets one byte as print_text does inside a text. A new line taken while the
    // hardware cursor is parked starts from the logical cursor's row; RIGHT on the last cell
    // of the screen stays there. No cell outside the screen is ever written.
    void emit_byte(uint8_t b);

    void set_cursor(uint8_t row, uint8_t column);
    void hide_cursor();
    CursorPosition save_position();
    CursorPosition restore_position();
    // Blanks from (row, column) to row 24 column 78 in 07h and puts the cursor back there.
    void clear_to_end(uint8_t row, uint8_t column);
    // Clears the blink bit of all 2,000 attributes.
    void clear_blink();

    uint8_t current_attribute() const { return current_attribute_; }
    void set_current_attribute(uint8_t attribute) { current_attribute_ = attribute; }
    uint16_t video_segment() const { return video_segment_; }
    bool retrace_wait() const { return retrace_wait_; }
    uint16_t status_port() const { return status_port_; }
    CursorPosition logical_cursor() const { return {row_, column_}; }

  private:
    void write_character(uint8_t b);
    void newline_action();

    Machine& machine_;
    uint16_t video_segment_ = kColourVideoSegment;
    uint16_t status_port_ = 0;
    bool retrace_wait_ = false;
    uint8_t current_attribute_ = 0x07;
    uint8_t row_ = 0;
    uint8_t column_ = 0;
    uint16_t offset_ = 0;
    bool attribute_pending_ = false;
    bool cursor_kept_ = false;
    CursorPosition saved_position_{};
};

}  // namespace zv
