// A small model of a terminal of the xterm family, so that tests can replay the bytes that
// the tool sends and compare what the screen would show, cell by cell. It knows what the
// tool's strings use on xterm, screen and vt100 (cup, cuf, el, ech, rep, csr, ind, ri, il,
// dl, SGR, automatic margins, the cursor's modes); any other sequence is an error, so that
// a test sees it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zv::test {

// One cell's look: its character and its SGR state, colours as their SGR parameters
// ("39" and "49" for the defaults, "38;5;248", "41", ...).
struct ModelCell {
    char32_t glyph = U' ';
    std::string foreground = "39";
    std::string background = "49";
    bool bold = false;
    bool blink = false;
    bool underline = false;
    bool reverse = false;
};

// Whether a person would see `shown` as `wanted`: the same character, and the same colours
// and flags, except that a space that is neither underlined nor reversed shows only its
// background.
bool looks_the_same(const ModelCell& shown, const ModelCell& wanted);

class TerminalModel {
  public:
    // A blank terminal of `columns` × `rows`; `erases_in_colour` is bce.
    TerminalModel(int columns, int rows, bool erases_in_colour);

    // Acts on `bytes` as the terminal would.
    void feed(std::string_view bytes);

    const ModelCell& cell(int row, int column) const { return cells_[row * columns_ + column]; }
    // The pen after `sgr` alone, from the defaults: the look that a cell written after it
    // takes.
    static ModelCell pen_of(std::string_view sgr);
    // What the model could not make sense of; "" when everything was known.
    const std::string& error() const { return error_; }

  private:
    void put(char32_t glyph);
    void erase(int row, int from, int to);  // columns [from, to)
    void scroll_up(int top, int bottom);
    void scroll_down(int top, int bottom);
    void control_sequence(std::string_view parameters, char final_byte, bool is_private);
    void select_graphic(std::string_view parameters);
    ModelCell blank() const;

    int columns_;
    int rows_;
    bool erases_in_colour_;
    std::vector<ModelCell> cells_;
    ModelCell pen_;
    int row_ = 0;
    int column_ = 0;
    bool wrap_pending_ = false;
    bool auto_margins_ = true;
    int top_ = 0;
    int bottom_ = 0;
    char32_t last_glyph_ = U' ';
    std::string error_;
    std::string pending_;  // the start of a sequence or character cut at the end of a feed
};

}  // namespace zv::test
