/*
 * Formats map characters as numbered lines in one buffer and hands that buffer to the sink each
 * time it fills. put() first completes a line left over from the call before, then formats whole
 * lines straight from the caller's memory and keeps the rest; finish() writes that rest. Text
 * stays in the buffer until a flush, so finish() has to be the last call. Once the sink gives
 * false, nothing more reaches it.
 */
#include "map_text/map_text.h"

#include <algorithm>
#include <cstring>

#include "map_form/map_form.h"

namespace zv::batch {

namespace {

constexpr size_t kPieceBytes = 65536;
// The 66 are the colon, the blank and 64 map characters; the 2 are CR LF.
constexpr size_t kLongestLine = 20 + 66 + 2;  // 20 digits hold any 64-bit reference
constexpr size_t kPerLine = kMapCharsPerLine;

// ORs all bytes together and tests once at the end, as a mark in any one of them survives the OR.
bool any_marked(const uint8_t* chars, size_t count) {
    uint8_t seen = 0;
    for (size_t k = 0; k < count; ++k) seen |= chars[k];
    return (seen & map_char::kMarked) != 0;
}

}  // namespace

MapTextWriter::MapTextWriter(uint64_t positions, uint32_t first_reference, LineEnd end,
                             TextSink sink)
    : first_reference_(first_reference), end_(end), sink_(std::move(sink)) {
    // 130 characters from reference 2 round up to 3 lines, the last numbered 2 + 64 * 2 = 130, and
    // that number sets the width. With no positions, the first reference does.
    const uint64_t lines = (positions + kPerLine - 1) / kPerLine;
    digits_ = reference_digits(first_reference + kPerLine * (lines == 0 ? 0 : lines - 1));
    piece_.resize(kPieceBytes + kLongestLine);
    partial_.reserve(kPerLine);
}

// Appends at filled_ without checking for room, so callers flush as soon as kPieceBytes is
// reached. `count` must not exceed kPerLine.
void MapTextWriter::line(const uint8_t* chars, size_t count) {
    uint8_t* out = piece_.data() + filled_;
    uint64_t reference = first_reference_ + kPerLine * line_;
    // Filled from the right, so a short reference gets leading zeros: 66 at width 4 becomes 0066.
    for (int k = digits_ - 1; k >= 0; --k) {
        out[k] = static_cast<uint8_t>('0' + reference % 10);
        reference /= 10;
    }
    size_t p = static_cast<size_t>(digits_);
    out[p++] = ':';
    out[p++] = ' ';
    uint8_t* cells = out + p;
    // Only the clusters of one file's chain are marked, so a line is copied whole, and
    // converted character by character only where it holds a marked one.
    std::memcpy(cells, chars, count);
    if (any_marked(chars, count)) {
        for (size_t k = 0; k < count; ++k) cells[k] = export_char(chars[k]);
    }
    std::memset(cells + count, map_char::kNoEntry, kPerLine - count);
    // The reserved entries head the map whatever they hold.
    if (line_ == 0) std::memset(cells, map_char::kReserved, kReservedEntries);
    p += kPerLine;
    if (end_ == LineEnd::CrLf) out[p++] = '\r';
    out[p++] = '\n';
    filled_ += p;
    ++line_;
}

bool MapTextWriter::flush() {
    // An empty piece is not handed over, so a map of no characters never calls the sink.
    if (filled_ != 0 && !stopped_) stopped_ = !sink_({piece_.data(), filled_});
    filled_ = 0;
    return !stopped_;
}

bool MapTextWriter::put(const uint8_t* chars, size_t count) {
    if (stopped_) return false;
    // With 40 characters held and 100 handed in, 24 complete the held line, 64 make the next one
    // and 12 are held again.
    if (!partial_.empty()) {
        const size_t take = std::min(count, kPerLine - partial_.size());
        partial_.insert(partial_.end(), chars, chars + take);
        chars += take;
        count -= take;
        if (partial_.size() < kPerLine) return true;
        line(partial_.data(), kPerLine);
        partial_.clear();
        // The piece has room for one line past kPieceBytes, no more.
        if (filled_ >= kPieceBytes && !flush()) return false;
    }
    for (; count >= kPerLine; chars += kPerLine, count -= kPerLine) {
        line(chars, kPerLine);
        if (filled_ >= kPieceBytes && !flush()) return false;
    }
    partial_.assign(chars, chars + count);
    return true;
}

bool MapTextWriter::finish() {
    if (stopped_) return false;
    if (!partial_.empty()) line(partial_.data(), partial_.size());
    partial_.clear();
    return flush();
}

void write_map_text(std::span<const uint8_t> chars, uint32_t first_reference, LineEnd end,
                    const std::function<void(std::span<const uint8_t>)>& sink) {
    // This sink cannot refuse a piece, so the results of put() and finish() carry nothing to
    // check.
    MapTextWriter writer(chars.size(), first_reference, end, [&](std::span<const uint8_t> piece) {
        sink(piece);
        return true;
    });
    writer.put(chars.data(), chars.size());
    writer.finish();
}

std::vector<uint8_t> map_text(std::span<const uint8_t> chars, uint32_t first_reference,
                              LineEnd end) {
    std::vector<uint8_t> text;
    write_map_text(chars, first_reference, end, [&](std::span<const uint8_t> piece) {
        // The piece has to be copied here, as the writer fills the same buffer again after each
        // call.
        text.insert(text.end(), piece.begin(), piece.end());
    });
    return text;
}

}  // namespace zv::batch
