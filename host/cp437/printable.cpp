#include "host/cp437/printable.h"

#include "host/cp437/utf8.h"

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
        if (b < 0x20 || b == 0x7F || (escape_backslash && b == '\\')) {
            escape(b);
        } else if (b < 0x80) {
            out += static_cast<char>(b);
        } else if (const auto character = decode_utf8_character(text.substr(i))) {
            if (character->code_point <= 0x9F) {
                escape(static_cast<unsigned char>(character->code_point));  // a C1 control
            } else {
                out.append(text.substr(i, character->length));
            }
            i += character->length - 1;
        } else {
            // Not UTF-8: shown by its value, so that a report stays valid UTF-8 and a
            // terminal is never handed half a character.
            escape(b);
        }
    }
    return out;
}

}  // namespace zv::host
