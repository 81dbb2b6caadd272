#include "host/cp437/printable.h"

namespace zv::host {

std::string printable(std::string_view text, bool escape_backslash) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    auto escape = [&](unsigned char b) {
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (b < 0x20 || b == 0x7F || (escape_backslash && b == '\\')) {
            escape(b);
        } else if (b == 0xC2 && next >= 0x80 && next <= 0x9F) {
            escape(next);  // a C1 control, U+0080 to U+009F
            ++i;
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

}  // namespace zv::host
