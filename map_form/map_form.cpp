#include "map_form/map_form.h"

#include <cstring>

namespace zv {

namespace {
constexpr uint64_t kMarkedInEveryByte = 0x8080808080808080u;
constexpr size_t kWord = sizeof(uint64_t);
}  // namespace

size_t append_export_line(uint8_t* out, const uint8_t* line, size_t length) {
    // Only the clusters of one file's chain are marked, so a line is copied whole, and
    // converted character by character only when a word of it holds a marked one.
    std::memcpy(out, line, length);
    uint64_t seen = 0;
    size_t k = 0;
    for (; k + kWord <= length; k += kWord) {
        uint64_t word;
        std::memcpy(&word, line + k, kWord);
        seen |= word;
    }
    for (; k < length; ++k) seen |= line[k];
    if (seen & kMarkedInEveryByte) {
        for (k = 0; k < length; ++k) out[k] = export_char(line[k]);
    }
    out[length] = '\r';
    out[length + 1] = '\n';
    return length + 2;
}

}  // namespace zv
