#include "map_text/map_text.h"

#include <algorithm>

#include "map_form/map_form.h"

namespace zv::batch {

namespace {

constexpr size_t kPieceBytes = 65536;
constexpr size_t kLongestLine = 20 + 66 + 2;  // 20 digits hold any 64-bit reference

}  // namespace

void write_map_text(std::span<const uint8_t> chars, uint32_t first_reference, LineEnd end,
                    const std::function<void(std::span<const uint8_t>)>& sink) {
    const size_t per_line = kMapCharsPerLine;
    const size_t lines = (chars.size() + per_line - 1) / per_line;
    if (lines == 0) return;
    const uint64_t largest = first_reference + uint64_t{per_line} * (lines - 1);
    const int digits = reference_digits(largest);

    std::vector<uint8_t> piece(kPieceBytes + kLongestLine);
    size_t p = 0;
    for (size_t line = 0; line < lines; ++line) {
        const size_t first = line * per_line;
        const size_t count = std::min(per_line, chars.size() - first);
        const uint64_t reference = first_reference + uint64_t{per_line} * line;
        p += append_map_line(piece.data() + p, reference, digits, chars.data() + first, count,
                             line == 0);
        if (end == LineEnd::CrLf) piece[p++] = '\r';
        piece[p++] = '\n';
        if (p >= kPieceBytes) {
            sink({piece.data(), p});
            p = 0;
        }
    }
    if (p != 0) sink({piece.data(), p});
}

std::vector<uint8_t> map_text(std::span<const uint8_t> chars, uint32_t first_reference,
                              LineEnd end) {
    std::vector<uint8_t> text;
    write_map_text(chars, first_reference, end, [&](std::span<const uint8_t> piece) {
        text.insert(text.end(), piece.begin(), piece.end());
    });
    return text;
}

}  // namespace zv::batch
