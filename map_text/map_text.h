// The map as text: the export's lines, with LF ends for standard output or CR LF for the
// export's own file.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace zv::batch {

enum class LineEnd { Lf, CrLf };

// Takes the text a piece at a time; false stops the writer (a write that failed).
using TextSink = std::function<bool(std::span<const uint8_t>)>;

// Writes map characters as lines of 64, numbered from `first_reference` up by 64, every
// reference of the width that the largest needs, to `sink` in pieces of whole lines of
// about 64 KiB. The line count, and so the width, comes from `positions`, the count of
// characters that put() will be handed in all.
class MapTextWriter {
  public:
    MapTextWriter(uint64_t positions, uint32_t first_reference, LineEnd end, TextSink sink);
    // The next `count` characters of the map, in order. False once the sink has stopped.
    bool put(const uint8_t* chars, size_t count);
    // Writes the last line, blanks after its last character, and what is held back.
    bool finish();

  private:
    void line(const uint8_t* chars, size_t count);
    bool flush();

    uint32_t first_reference_;
    LineEnd end_;
    TextSink sink_;
    int digits_ = 0;
    uint64_t line_ = 0;  // the number of the next line
    std::vector<uint8_t> piece_;
    size_t filled_ = 0;
    std::vector<uint8_t> partial_;  // characters of a line not yet whole
    bool stopped_ = false;
};

// Hands `chars` (map characters, one per position) to `sink` as a MapTextWriter does.
void write_map_text(std::span<const uint8_t> chars, uint32_t first_reference, LineEnd end,
                    const std::function<void(std::span<const uint8_t>)>& sink);

// The whole text at once.
std::vector<uint8_t> map_text(std::span<const uint8_t> chars, uint32_t first_reference,
                              LineEnd end);

}  // namespace zv::batch
