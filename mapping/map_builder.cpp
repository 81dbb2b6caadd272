#include "mapping/map_builder.h"

#include <algorithm>

#include "console/decimal.h"
#include "mapping/map_store.h"
#include "shell/failure.h"
#include "texts/map_texts.h"

namespace zv {

namespace {

constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint16_t kRawLineBytes = 128;
constexpr uint32_t kEntriesPerLine = kMapCharsPerLine;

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
    assembly_count_ = 0;
    handing_out_ = false;
}

bool MapBuilder::assemble_line() {
    while (assembly_count_ < kRawLineBytes) {
        if (const auto byte = reader_.next_fat_byte()) {
            raw_line_[assembly_count_++] = *byte;
            continue;
        }
        if (!reader_.last_chunk() && reader_.read_next_chunk()) continue;
        return assembly_count_ != 0;
    }
    return true;
}

std::optional<uint8_t> MapBuilder::next_map_char() {
    for (;;) {
        if (!handing_out_) {
            if (!assemble_line()) return std::nullopt;
            format_map_line();
            handing_out_ = true;
            text_position_ = 0;
        }
        const uint8_t c = text_line_[text_position_++];
        if (c != 0) return c;
        handing_out_ = false;
        assembly_count_ = 0;
    }
}

void MapBuilder::format_map_line() {
    auto& session = program_.session;
    session.console.eight_digit_mode = 1;
    format_decimal(line_reference_, program_.screen, session.console, program_.line);
    std::copy_n(program_.line.begin() + kEightDigitFieldOffset, 8, text_line_.begin());
    text_line_[8] = ':';
    text_line_[9] = ' ';
    line_reference_ += kEntriesPerLine;

    const bool highlight = session.map_source == MapSource::Highlight;
    for (int position = 0; position < static_cast<int>(kEntriesPerLine); ++position) {
        uint8_t c = map_char::kNoEntry;
        // A lone last byte is half an entry: it shows as no entry.
        if (2 * position + 1 < assembly_count_) {
            const auto value =
                static_cast<uint16_t>(raw_line_[2 * position] | (raw_line_[2 * position + 1] << 8));
            c = classify_entry(value);
            if (highlight && follow_chain(value)) c |= map_char::kMarked;
        }
        text_line_[kFirstMapCharOffset + position] = c;
    }
    text_line_[kLineEndOffset] = kCarriageReturn;
    text_line_[kLineEndOffset + 1] = 0;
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
    while (const auto c = builder.next_map_char()) {
        if (session.write_slot >= kSlotCount) {
            cut = true;
            break;
        }
        append_map_char(program, *c);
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
