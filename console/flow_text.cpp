#include "console/flow_text.h"

#include "console/codes/text_codes.h"

namespace zv {

namespace {

constexpr int kRowWidth = kScreenColumns;
// 38 word characters and the ending character; a longer run is written out in pieces.
constexpr int kLongestWord = 39;

bool is_word_character(uint8_t b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '"';
}

class Flow {
  public:
    explicit Flow(ScreenWriter& screen) : screen_(screen) {}

    void add(uint8_t b) { word_[length_++] = b; }
    bool full() const { return length_ == kLongestWord; }

    // Writes the collected word, on the next row when it would pass the row's end.
    void write_word() {
        if (length_ == 0) return;
        if (column_ + length_ > kRowWidth) {
            screen_.put_char(code::kNewline);
            column_ = 0;
        }
        for (int i = 0; i < length_; ++i) screen_.put_char(word_[i]);
        column_ += length_;
        length_ = 0;
        // Writing column 79 has already taken the cursor to the next row.
        if (column_ == kRowWidth) column_ = 0;
    }

    void new_line() {
        screen_.put_char(code::kNewline);
        column_ = 0;
    }

  private:
    ScreenWriter& screen_;
    int column_ = 0;
    uint8_t word_[kLongestWord] = {};
    int length_ = 0;
};

}  // namespace

void flow_text(ScreenWriter& screen, const uint8_t* text) {
    Flow flow(screen);
    for (;;) {
        const uint8_t b = *text++;
        if (b == code::kEnd) {
            // Letters still waiting are written rather than lost.
            flow.write_word();
            return;
        }
        if (b == code::kNewline) {
            flow.write_word();
            flow.new_line();
        } else if (b == code::kAttr) {
            const uint8_t attribute = *text++;
            screen.set_current_attribute(attribute);
        } else if (is_word_character(b)) {
            flow.add(b);
            if (flow.full()) flow.write_word();
        } else {
            flow.add(b);
            flow.write_word();
        }
    }
}

}  // namespace zv
