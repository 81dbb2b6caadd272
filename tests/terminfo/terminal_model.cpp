/*
 * Replays terminal output into a grid of cells stored row by row. feed cuts the bytes into escape
 * sequences, control characters and UTF-8 characters; CSI sequences go to control_sequence, which
 * hands SGR on to select_graphic, and characters go to put. These share the cursor, the scrolling
 * region, the pen and the pending wrap, so the result depends on the order of the bytes. A
 * sequence or character cut off at the end of a feed waits in pending_ for the next one, and what
 * is not understood is noted in error_ while the replay goes on.
 */
#include "tests/terminfo/terminal_model.h"

#include <algorithm>
#include <charconv>

#include "host/cp437/utf8.h"

namespace zv::test {

namespace {

// Splits at semicolons and keeps omitted parameters as -1, so that positions hold: "5;;7" gives 5,
// -1, 7. The loop runs while `at` equals the size too, so an empty string gives a single -1 and a
// trailing semicolon one more.
std::vector<int> numbers_of(std::string_view parameters) {
    std::vector<int> numbers;
    size_t at = 0;
    while (at <= parameters.size()) {
        const size_t end = std::min(parameters.find(';', at), parameters.size());
        int value = -1;  // omitted
        if (end > at) std::from_chars(parameters.data() + at, parameters.data() + end, value);
        numbers.push_back(value);
        at = end + 1;
    }
    return numbers;
}

// Zero counts as omitted, as in xterm: both ESC [ C and ESC [ 0 C move one column.
int or_default(const std::vector<int>& numbers, size_t index, int fallback) {
    return index < numbers.size() && numbers[index] > 0 ? numbers[index] : fallback;
}

}  // namespace

bool looks_the_same(const ModelCell& shown, const ModelCell& wanted) {
    if (shown.glyph != wanted.glyph) return false;
    // The glyphs are equal by now, so testing `wanted` for a space covers `shown` as well.
    // Backgrounds are compared as text: "40" and "49" differ even on a theme whose default
    // background is black.
    if (wanted.glyph == U' ' && !wanted.underline && !wanted.reverse) {
        return !shown.underline && !shown.reverse && shown.background == wanted.background;
    }
    return shown.foreground == wanted.foreground && shown.background == wanted.background &&
           shown.bold == wanted.bold && shown.blink == wanted.blink &&
           shown.underline == wanted.underline && shown.reverse == wanted.reverse;
}

TerminalModel::TerminalModel(int columns, int rows, bool erases_in_colour)
    : columns_(columns),
      rows_(rows),
      erases_in_colour_(erases_in_colour),
      cells_(static_cast<size_t>(columns * rows)),
      bottom_(rows - 1) {}

// The pen gives at most its background; flags and foreground stay at their defaults, so an erase
// under an underlined pen leaves no underline.
ModelCell TerminalModel::blank() const {
    ModelCell cell;
    if (erases_in_colour_) cell.background = pen_.background;
    return cell;
}

// `to` may lie past the right margin: with 80 columns, erasing 10 from column 78 clears 78 and 79.
void TerminalModel::erase(int row, int from, int to) {
    for (int column = from; column < std::min(to, columns_); ++column) {
        cells_[row * columns_ + column] = blank();
    }
}

// Both rows are inclusive. Copying runs from the top down, so that a row is read before it is
// overwritten; scroll_down needs the opposite order for the same reason.
void TerminalModel::scroll_up(int top, int bottom) {
    for (int row = top; row < bottom; ++row) {
        std::copy_n(cells_.begin() + (row + 1) * columns_, columns_,
                    cells_.begin() + row * columns_);
    }
    erase(bottom, 0, columns_);
}

void TerminalModel::scroll_down(int top, int bottom) {
    for (int row = bottom; row > top; --row) {
        std::copy_n(cells_.begin() + (row - 1) * columns_, columns_,
                    cells_.begin() + row * columns_);
    }
    erase(top, 0, columns_);
}

void TerminalModel::put(char32_t glyph) {
    // The wrap is put off until the next glyph: with 80 columns the 80th glyph leaves the cursor
    // in column 79, and the 81st goes to column 0 of the next row. That lets the bottom right cell
    // be filled without scrolling.
    if (wrap_pending_ && auto_margins_) {
        column_ = 0;
        if (row_ == bottom_) {
            scroll_up(top_, bottom_);
        } else if (row_ < rows_ - 1) {
            ++row_;
        }
    }
    wrap_pending_ = false;
    ModelCell& cell = cells_[row_ * columns_ + column_];
    cell = pen_;
    cell.glyph = glyph;
    last_glyph_ = glyph;
    // Without automatic margins the cursor stays here with no wrap pending, so further glyphs
    // overwrite the last column.
    if (column_ == columns_ - 1) {
        wrap_pending_ = auto_margins_;
    } else {
        ++column_;
    }
}

void TerminalModel::select_graphic(std::string_view parameters) {
    const std::vector<int> n = numbers_of(parameters);
    for (size_t i = 0; i < n.size(); ++i) {
        // An omitted parameter is a reset, so a bare ESC [ m, which numbers_of turns into one -1,
        // clears the pen.
        const int code = n[i] < 0 ? 0 : n[i];
        if (code == 0) {
            pen_ = ModelCell{};
        } else if (code == 1) {
            pen_.bold = true;
        } else if (code == 4) {
            pen_.underline = true;
        } else if (code == 5) {
            pen_.blink = true;
        } else if (code == 7) {
            pen_.reverse = true;
        } else if (code == 22) {
            pen_.bold = false;
        } else if (code == 24) {
            pen_.underline = false;
        } else if (code == 25) {
            pen_.blink = false;
        } else if (code == 27) {
            pen_.reverse = false;
        } else if ((code >= 30 && code <= 37) || code == 39 || (code >= 90 && code <= 97)) {
            pen_.foreground = std::to_string(code);
        } else if ((code >= 40 && code <= 47) || code == 49 || (code >= 100 && code <= 107)) {
            pen_.background = std::to_string(code);
        } else if ((code == 38 || code == 48) && i + 2 < n.size() && n[i + 1] == 5) {
            (code == 38 ? pen_.foreground : pen_.background) =
                std::to_string(code) + ";5;" + std::to_string(n[i + 2]);
            // Steps over the colour's own parameters. In "38;5;248" the 5 would otherwise be read
            // again as blink.
            i += 2;
        } else if ((code == 38 || code == 48) && i + 4 < n.size() && n[i + 1] == 2) {
            (code == 38 ? pen_.foreground : pen_.background) =
                std::to_string(code) + ";2;" + std::to_string(n[i + 2]) + ";" +
                std::to_string(n[i + 3]) + ";" + std::to_string(n[i + 4]);
            i += 4;
        } else {
            error_ += "SGR " + std::to_string(code) + "; ";
        }
    }
}

void TerminalModel::control_sequence(std::string_view parameters, char final_byte,
                                     bool is_private) {
    const std::vector<int> n = numbers_of(parameters);
    if (is_private) {
        if (final_byte != 'h' && final_byte != 'l') error_ += "private CSI; ";
        // Mode 7 switches automatic margins; other private modes, such as the cursor's visibility,
        // pass without an effect on the cells.
        for (const int mode : n) {
            if (mode == 7) auto_margins_ = final_byte == 'h';
        }
        return;
    }
    const int count = or_default(n, 0, 1);
    switch (final_byte) {
        case 'H':
            // Parameters count from 1 and are clamped to the screen: "30;90" on 25 rows of 80
            // columns gives row 24, column 79.
            row_ = std::min(or_default(n, 0, 1), rows_) - 1;
            column_ = std::min(or_default(n, 1, 1), columns_) - 1;
            wrap_pending_ = false;
            break;
        case 'C':
            column_ = std::min(column_ + count, columns_ - 1);
            wrap_pending_ = false;
            break;
        case 'K':
            if (or_default(n, 0, 0) != 0) error_ += "el other than to the end; ";
            erase(row_, column_, columns_);
            wrap_pending_ = false;
            break;
        case 'X':
            erase(row_, column_, column_ + count);
            wrap_pending_ = false;
            break;
        case 'b':
            // Repeats go through put, so they wrap and scroll like typed glyphs and take the pen
            // in effect now.
            for (int i = 0; i < count; ++i) put(last_glyph_);
            break;
        case 'r':
            // Turns 1-based inclusive rows into 0-based ones: "5;20" gives 4 and 19, and no
            // parameters give the whole screen. Setting the region also sends the cursor home.
            top_ = or_default(n, 0, 1) - 1;
            bottom_ = std::min(or_default(n, 1, rows_), rows_) - 1;
            row_ = column_ = 0;
            wrap_pending_ = false;
            break;
        case 'L':
        case 'M':
            // Inserting and deleting lines shift the rows from the cursor to the region's bottom;
            // outside the region no row moves.
            if (row_ >= top_ && row_ <= bottom_) {
                for (int i = 0; i < count; ++i) {
                    final_byte == 'L' ? scroll_down(row_, bottom_) : scroll_up(row_, bottom_);
                }
            }
            column_ = 0;
            wrap_pending_ = false;
            break;
        case 'm':
            select_graphic(parameters);
            break;
        default:
            error_ += std::string("CSI ") + final_byte + "; ";
    }
}

void TerminalModel::feed(std::string_view more) {
    // Joining the kept tail to the new bytes makes a split feed act like a whole one: "ESC [ 3"
    // and then "1m" still sets the foreground to 31.
    const std::string bytes = pending_ + std::string(more);
    pending_.clear();
    size_t at = 0;
    while (at < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte == 0x1B) {
            if (at + 1 >= bytes.size()) {
                pending_ = bytes.substr(at);
                return;
            }
            const char kind = bytes[at + 1];
            if (kind == '[') {
                size_t end = at + 2;
                while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7E)) ++end;
                if (end >= bytes.size()) {
                    pending_ = bytes.substr(at);
                    return;
                }
                std::string_view parameters(bytes.data() + at + 2, end - at - 2);
                const bool is_private = !parameters.empty() && parameters[0] == '?';
                if (is_private) parameters.remove_prefix(1);
                control_sequence(parameters, bytes[end], is_private);
                at = end + 1;
            } else if (kind == '(') {
                at += 3;  // a character set: the model knows only ASCII's
            } else if (kind == 'M') {
                // Reverse index: at the region's top the region moves down and the cursor stays.
                if (row_ == top_) {
                    scroll_down(top_, bottom_);
                } else if (row_ > 0) {
                    --row_;
                }
                wrap_pending_ = false;
                at += 2;
            } else {
                error_ += std::string("ESC ") + kind + "; ";
                at += 2;
            }
            continue;
        }
        // A line feed keeps the column; returning to column 0 takes a carriage return.
        if (byte == '\n') {
            if (row_ == bottom_) {
                scroll_up(top_, bottom_);
            } else if (row_ < rows_ - 1) {
                ++row_;
            }
            wrap_pending_ = false;
            ++at;
            continue;
        }
        if (byte == '\r') {
            column_ = 0;
            wrap_pending_ = false;
            ++at;
            continue;
        }
        if (byte == 0x0F || byte == 0x0E || byte == 0x07) {
            ++at;
            continue;
        }
        if (byte < 0x20 || byte == 0x7F) {
            error_ += "control " + std::to_string(byte) + "; ";
            ++at;
            continue;
        }
        const size_t length = host::utf8_length(byte);
        if (length == 0) {
            error_ += "bad UTF-8; ";
            ++at;
            continue;
        }
        if (at + length > bytes.size()) {
            pending_ = bytes.substr(at);
            return;
        }
        const auto character =
            host::decode_utf8_character(std::string_view(bytes.data() + at, length));
        if (!character) error_ += "bad UTF-8; ";
        // A character that cannot be decoded still fills a cell, so that what follows on the row
        // keeps its column.
        put(character ? character->code_point : U'?');
        at += length;
    }
}

// The throwaway model starts from the default pen, so nothing set earlier can leak into the
// result.
ModelCell TerminalModel::pen_of(std::string_view sgr) {
    TerminalModel model(1, 1, false);
    model.feed(sgr);
    return model.pen_;
}

}  // namespace zv::test
