// The one UTF-8 decoder: each character in its one valid form only, by hand at the edges
// of each length and against the C library's own reading for every lead byte.
#include "host/cp437/utf8.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cwchar>
#include <string>

namespace zv::host {
namespace {

// Each row gives the bytes, and the character and length expected from the front of them. Valid
// rows sit at both ends of the one-, two-, three- and four-byte ranges; refused rows lie just
// outside, such as E0 9F BF, which would spell 7FFh in three bytes where DF BF does it in two.
TEST(Utf8, DecodesEachCharacterInItsOneValidFormOnly) {
    const struct {
        const char* name;
        // A std::string carries its own size, so the nul row holds one byte and differs from the
        // empty row. Where a literal "A" follows an escape, the literal is split: "\xC3A" would be
        // read as one long hex escape.
        std::string bytes;
        char32_t code_point;  // with `length` 0: no character
        size_t length;
    } cases[] = {
        {"nul", std::string(1, '\0'), 0x00, 1},
        {"ascii", "A", 'A', 1},
        {"ascii_before_more", "ab", 'a', 1},
        {"last_one_byte", "\x7F", 0x7F, 1},
        {"first_two_bytes", "\xC2\x80", 0x80, 2},
        {"e_acute", "\xC3\xA9", 0xE9, 2},
        {"last_two_bytes", "\xDF\xBF", 0x7FF, 2},
        {"first_three_bytes", "\xE0\xA0\x80", 0x800, 3},
        {"before_the_surrogates", "\xED\x9F\xBF", 0xD7FF, 3},
        {"after_the_surrogates", "\xEE\x80\x80", 0xE000, 3},
        {"noncharacter_fffe_is_a_value", "\xEF\xBF\xBE", 0xFFFE, 3},
        {"first_four_bytes", "\xF0\x90\x80\x80", 0x10000, 4},
        {"last_value", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},

        {"overlong_nul", "\xC0\x80", 0, 0},
        {"overlong_a", "\xC1\x81", 0, 0},
        {"overlong_three_byte_a", "\xE0\x81\x81", 0, 0},
        {"overlong_three_byte_e_acute", "\xE0\x83\xA9", 0, 0},
        {"overlong_three_byte_7ff", "\xE0\x9F\xBF", 0, 0},
        {"overlong_four_byte_a", "\xF0\x80\x81\x81", 0, 0},
        {"overlong_four_byte_ffff", "\xF0\x8F\xBF\xBF", 0, 0},
        {"first_surrogate", "\xED\xA0\x80", 0, 0},
        {"last_surrogate", "\xED\xBF\xBF", 0, 0},
        {"past_10ffff", "\xF4\x90\x80\x80", 0, 0},
        {"lead_f5", "\xF5\x80\x80\x80", 0, 0},
        {"old_five_byte_form", "\xF8\x88\x80\x80\x80", 0, 0},
        {"lead_ff", "\xFF", 0, 0},
        {"stray_continuation", "\x80", 0, 0},
        {"cut_off_two", "\xC3", 0, 0},
        {"cut_off_three", "\xE2\x82", 0, 0},
        {"cut_off_four", "\xF0\x9F\x98", 0, 0},
        {"continuation_missing",
         "\xC3"
         "A",
         0, 0},
        {"continuation_missing_last",
         "\xE2\x82"
         "A",
         0, 0},
        {"empty", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode_utf8_character(c.bytes);
        // Length 0 marks a refused row. The loop moves on here because there is no decoded value
        // to look into.
        if (c.length == 0) {
            EXPECT_FALSE(decoded);
            continue;
        }
        ASSERT_TRUE(decoded);
        EXPECT_EQ(static_cast<uint32_t>(decoded->code_point), static_cast<uint32_t>(c.code_point));
        // The length is what the character used, not what was passed in: "ab" gives 1.
        EXPECT_EQ(decoded->length, c.length);
    }
}

// glibc's mbrtowc in C.UTF-8 refuses overlong forms, surrogates and cut-off sequences as
// we do, but still reads values past 10FFFFh (the old five- and six-byte forms among them)
// that RFC 3629 took out of UTF-8; those are refused by hand above.
TEST(Utf8, AgreesWithTheCLibraryOnEveryLeadByte) {
    const locale_t utf8 = ::newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
    ASSERT_NE(utf8, static_cast<locale_t>(0)) << "no C.UTF-8 locale";
    // mbrtowc reads by the calling thread's locale, so the new one must be in force before the
    // loop. The previous one has to go back before utf8 is freed, since freeing a locale in use is
    // undefined.
    const locale_t previous = ::uselocale(utf8);
    // These stand on both sides of every limit on a second byte: 80 to BF in general, from A0
    // after E0, up to 9F after ED, from 90 after F0, up to 8F after F4.
    const unsigned char seconds[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90,
                                     0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
    const unsigned char laters[] = {0x80, 0xBF, 0x41};
    size_t valid = 0;
    for (int lead = 0; lead < 0x100; ++lead) {
        for (const unsigned char second : seconds) {
            for (const unsigned char later : laters) {
                const std::string whole = {static_cast<char>(lead), static_cast<char>(second),
                                           static_cast<char>(later), static_cast<char>(later)};
                // Every prefix is tried, so one sequence is seen cut short, whole and with bytes
                // left over: C3 80 80 80 is refused at size 1 and gives a two-byte character at
                // sizes 2 to 4.
                for (size_t size = 1; size <= whole.size(); ++size) {
                    const std::string bytes = whole.substr(0, size);
                    // A fresh state for each call, or a sequence cut short would be continued by
                    // the next call's bytes.
                    std::mbstate_t state{};
                    wchar_t wide = 0;
                    const size_t read = std::mbrtowc(&wide, bytes.data(), bytes.size(), &state);
                    // mbrtowc reports invalid and incomplete input as (size_t)-1 and (size_t)-2,
                    // both far above any size here, so one comparison rules out both. The second
                    // test drops values such as F4 90 80 80, which is 110000h.
                    const bool glibc_valid = read <= bytes.size() && wide <= 0x10FFFF;
                    const auto decoded = decode_utf8_character(bytes);
                    ASSERT_EQ(decoded.has_value(), glibc_valid)
                        << std::hex << lead << " " << int{second} << " " << int{later} << " size "
                        << size;
                    if (!decoded) continue;
                    ++valid;
                    EXPECT_EQ(static_cast<uint32_t>(decoded->code_point),
                              static_cast<uint32_t>(wide));
                    EXPECT_EQ(decoded->length, read == 0 ? 1 : read);  // 0: it read a nul
                }
            }
        }
    }
    ::uselocale(previous);
    ::freelocale(utf8);
    // Agreement on refusals alone would prove little, so some sequences must have been accepted by
    // both.
    EXPECT_GT(valid, 0u);
}

TEST(Utf8, AWholeTextDecodesOnlyWhenEveryPartIsValid) {
    EXPECT_EQ(decode_utf8("caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80"),
              std::u32string(U"caf\u00E9 \u20AC\U0001F600"));
    // An empty text is valid and decodes to an empty string, though the single-character decoder
    // refuses empty input.
    EXPECT_EQ(decode_utf8(""), std::u32string());
    // The fault lies at the start, after a valid letter or at the very end; each time the whole
    // text is refused, with no part of it returned.
    for (const char* broken : {"\xC1\x81.TXT", "A\xED\xA0\x80", "end\xC3", "\x80start"}) {
        EXPECT_FALSE(decode_utf8(broken)) << broken;
    }
}

// The values are the first and last of each encoded length, and the neighbours of the surrogates.
TEST(Utf8, EncodingThenDecodingGivesTheValueBack) {
    for (const char32_t code_point : {char32_t{0}, char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF},
                                      char32_t{0x800}, char32_t{0xD7FF}, char32_t{0xE000},
                                      char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
        std::string bytes;
        append_utf8(bytes, code_point);
        const auto decoded = decode_utf8_character(bytes);
        ASSERT_TRUE(decoded) << std::hex << static_cast<uint32_t>(code_point);
        EXPECT_EQ(static_cast<uint32_t>(decoded->code_point), static_cast<uint32_t>(code_point));
        // The decoder must use up all that was appended; as it takes only the shortest form, an
        // encoder writing too many bytes would fail here too.
        EXPECT_EQ(decoded->length, bytes.size());
    }
}

}  // namespace
}  // namespace zv::host
