#include "map_form/map_form.h"

namespace zv {

namespace {
constexpr uint8_t kCaseBit = 0x20;
}  // namespace

uint8_t classify_entry(uint16_t value) {
    if (value == 0) return map_char::kFree;
    if (value == fat16::kBad) return map_char::kBad;
    if (value >= fat16::kFirstEndOfChain) return map_char::kEndOfChain;
    return map_char::kPointing;
}

uint8_t export_char(uint8_t c) {
    if (!(c & map_char::kMarked)) return c;
    const uint8_t plain = c & ~map_char::kMarked;
    if (plain == map_char::kFree) return 'o';
    return static_cast<uint8_t>(plain + kCaseBit);
}

size_t append_export_line(uint8_t* out, const uint8_t* line, size_t length) {
    size_t p = 0;
    for (size_t k = 0; k < length; ++k) out[p++] = export_char(line[k]);
    out[p++] = '\r';
    out[p++] = '\n';
    return p;
}

}  // namespace zv
