/*
 * Rewrites control bytes as visible escapes, 0Ah becoming \x0A, and copies the rest unchanged.
 */
#include "batch/printable.h"

namespace zv::batch {

std::string printable(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes would otherwise be negative and count as below 20h.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace zv::batch
