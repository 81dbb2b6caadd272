/*
 * Decoding takes one character at a time off the front of a view, and one bad character makes
 * decode_utf8 drop the whole text. Encoding goes through append_utf8, which picks the form by the
 * size of the value alone, so utf16_to_utf8 pairs or replaces surrogates before calling it.
 */
#include "host/cp437/utf8.h"

namespace zv::host {

namespace {

constexpr uint8_t kContinuationMask = 0xC0;
constexpr uint8_t kContinuationMark = 0x80;
constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr char32_t kFirstSurrogate = 0xD800;
constexpr char32_t kLastSurrogate = 0xDFFF;

bool is_continuation(uint8_t byte) {
    return (byte & kContinuationMask) == kContinuationMark;
}

}  // namespace

size_t utf8_length(uint8_t lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xC2) return 0;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead < 0xF5) return 4;
    return 0;
}

std::optional<Utf8Character> decode_utf8_character(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    const auto lead = static_cast<uint8_t>(bytes[0]);
    const size_t length = utf8_length(lead);
    // A character cut off by the end of `bytes` is refused here, which also keeps the loop below
    // within bounds.
    if (length == 0 || length > bytes.size()) return std::nullopt;
    // The bits that the lead byte carries: 7, 5, 4 or 3 of them.
    constexpr uint8_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t code_point = lead & kLeadBits[length];
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<uint8_t>(bytes[k]);
        if (!is_continuation(next)) return std::nullopt;
        // Each continuation byte adds six low bits: E2h 82h ACh grows from 2h to 82h to 20ACh.
        code_point = (code_point << 6) | (next & 0x3F);
    }
    // Each length has a smallest value; below it the same value has a shorter form.
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // The lead byte alone cannot rule these out: E0h 80h AFh gives 2Fh, below 800h; EDh A0h 80h
    // gives D800h; F4h 90h 80h 80h gives 110000h.
    if (code_point < kSmallest[length] || code_point > kLastCodePoint ||
        (code_point >= kFirstSurrogate && code_point <= kLastSurrogate)) {
        return std::nullopt;
    }
    return Utf8Character{code_point, length};
}

std::optional<std::u32string> decode_utf8(std::string_view utf8) {
    std::u32string out;
    while (!utf8.empty()) {
        const auto character = decode_utf8_character(utf8);
        if (!character) return std::nullopt;
        out.push_back(character->code_point);
        // The length is at least 1 here, so the loop always ends.
        utf8.remove_prefix(character->length);
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string utf16_to_utf8(std::span<const uint16_t> units) {
    constexpr char32_t kReplacement = 0xFFFD;
    // Most names begin in ASCII, or are ASCII: those units become bytes one for one.
    size_t ascii = 0;
    while (ascii < units.size() && units[ascii] != 0 && units[ascii] < 0x80) ++ascii;
    std::string out(ascii, '\0');
    for (size_t i = 0; i < ascii; ++i) out[i] = static_cast<char>(units[i]);
    // Goes on where the ASCII run stopped; if a 0 unit stopped it, this loop ends at once.
    for (size_t i = ascii; i < units.size() && units[i] != 0; ++i) {
        const uint16_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
                // Each half carries ten bits: D83Dh DE00h gives 10000h + F400h + 200h = 1F600h.
                append_utf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) +
                                     (char32_t{units[i + 1]} - 0xDC00));
                // Skips the low half, which would otherwise be met again as a lone surrogate.
                ++i;
            } else {
                // Only the high half is used up, so D800h 0041h becomes U+FFFD and then "A".
                append_utf8(out, kReplacement);
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            append_utf8(out, kReplacement);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

}  // namespace zv::host
