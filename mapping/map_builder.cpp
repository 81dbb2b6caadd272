#include "mapping/map_builder.h"

#include <algorithm>

#include "console/decimal.h"
#include "mapping/map_store.h"
#include "shell/failure.h"
#include "texts/map_texts.h"

namespace zv {

namespace {

constexpr uint8_t kCarriageReturn = 0x0D;
constexpr size_t kRawLineBytes = 128;
constexpr size_t kEntriesPerLine = kMapCharsPerLine;

constexpr uint8_t kNoticeRow = 11;
constexpr uint8_t kCutNoticeRow = 13;
constexpr uint8_t kStandbyRow = 18;
constexpr uint8_t kStandbyColumn = 30;

}  // namespace

MapBuilder::MapBuilder(Program& program) : program_(program), reader_(program) {}

void MapBuilder::start_line_reference() {
    if (program_.start_reference == 0) {
        line_reference_ = 0;
    } else if (program_.session.map_source == MapSource::Highlight) {
        program_.screen.set_cursor(kNoticeRow, 0);
        report_failure(program_, texts::kHighlightReferenceNotice.data());
        line_reference_ = 0;
    } else {
        line_reference_ = program_.start_reference;
    }
}

void MapBuilder::start() {
    reader_.start_fat_read();
    // When no chunk comes, the reader has set its last-chunk flag and the first line
    // finds no byte: an empty map.
    reader_.read_next_chunk();
    chain_cursor_ = 0;
    program_.session.cluster_counter = 0;
    counter_wrapped_ = false;
}

std::span<const uint8_t> MapBuilder::next_raw_line() {
    const std::span<const uint8_t> in_chunk =
        reader_.take_fat_bytes(static_cast<uint16_t>(kRawLineBytes));
    if (in_chunk.size() == kRawLineBytes) return in_chunk;
    // The chunk ends inside the line. The next chunk is read only now, when the line
    // needs it, so that a read error keeps exactly the lines completed before it.
    std::copy(in_chunk.begin(), in_chunk.end(), raw_line_.begin());
    size_t count = in_chunk.size();
    while (count < kRawLineBytes && !reader_.last_chunk() && reader_.read_next_chunk()) {
        const auto more = reader_.take_fat_bytes(static_cast<uint16_t>(kRawLineBytes - count));
        std::copy(more.begin(), more.end(), raw_line_.begin() + static_cast<std::ptrdiff_t>(count));
        count += more.size();
    }
    return std::span<const uint8_t>(raw_line_).first(count);
}

void MapBuilder::format_map_line(std::span<const uint8_t> raw, uint8_t* text) {
    auto& session = program_.session;
    session.console.eight_digit_mode = 1;
    format_decimal(line_reference_, program_.screen, session.console, program_.line);
    std::copy_n(program_.line.begin() + kEightDigitFieldOffset, kReferenceDigits, text);
    text[8] = ':';
    text[9] = ' ';
    line_reference_ += kEntriesPerLine;

    // A lone last byte is half an entry: it shows as no entry, like the positions after
    // the data.
    const size_t entries = raw.size() / 2;
    const uint8_t* bytes = raw.data();
    uint8_t* chars = text + kFirstMapCharOffset;
    if (session.map_source == MapSource::Highlight) {
        for (size_t j = 0; j < entries; ++j) {
            const auto value = static_cast<uint16_t>(bytes[2 * j] | bytes[2 * j + 1] << 8);
            chars[j] = classify_entry(value);
            if (follow_chain(value)) chars[j] |= map_char::kMarked;
        }
    } else {
        for (size_t j = 0; j < entries; ++j) {
            chars[j] = classify_entry(static_cast<uint16_t>(bytes[2 * j] | bytes[2 * j + 1] << 8));
        }
    }
    std::fill(chars + entries, chars + kEntriesPerLine, map_char::kNoEntry);
    text[kLineEndOffset] = kCarriageReturn;
}

bool MapBuilder::follow_chain(uint16_t value) {
    auto& counter = program_.session.cluster_counter;
    const uint16_t n = counter++;
    // Entries past number 65,535 are no FAT16 clusters; a 16-bit counter that came round
    // again would mark the chain a second time.
    if (counter_wrapped_) return false;
    if (counter == 0) counter_wrapped_ = true;

    if (chain_cursor_ == 0) {
        if (n != program_.start_cluster) return false;
    } else if (chain_cursor_ >= fat16::kBad || n != chain_cursor_) {
        return false;
    }
    chain_cursor_ = value;
    return true;
}

void build_map(Program& program) {
    auto& session = program.session;
    MapBuilder builder(program);
    clear_map_store(program);
    builder.start_line_reference();
    program.screen.set_cursor(kStandbyRow, kStandbyColumn);
    program.screen.print_text(texts::kStandby.data());
    builder.start();
    session.write_slot = 0;
    session.write_offset = 0;
    session.view_started = 0;

    bool cut = false;
    std::array<uint8_t, kMapLineLength> text{};
    for (auto raw = builder.next_raw_line(); !raw.empty(); raw = builder.next_raw_line()) {
        if (session.write_slot >= kSlotCount) {
            cut = true;
            break;
        }
        builder.format_map_line(raw, text.data());
        append_map_line(program, text.data());
    }
    if (cut) {
        program.screen.set_cursor(kCutNoticeRow, 0);
        report_failure(program, texts::kMapCutNotice.data());
    }
    mark_map_end(program);
    if (program.map_viewer != nullptr) program.map_viewer(program);
    return_to_menu();
}

}  // namespace zv
