/*
 * Text gathers in one buffer that the section calls share, and reaches the stream in large pieces,
 * whether the report is text or JSON. A section is one begin_section, then a section_line for each
 * record, then end_section, with in_section_ telling the first record from later ones. The first
 * failed write is kept and later text is dropped, so write_error_ must be looked at after the last
 * flush_buffer.
 */
#include "check/compare_writer.h"

#include <cerrno>

namespace zv::batch {

const char* kind_name(ValueKind kind) {
    switch (kind) {
        case ValueKind::Free:
            return "free";
        case ValueKind::Bad:
            return "bad";
        case ValueKind::EndOfChain:
            return "end of chain";
        case ValueKind::Next:
            return "next";
        case ValueKind::Link:
            return "link";
        case ValueKind::Reserved:
            return "reserved";
        case ValueKind::OutOfRange:
            return "out of range";
    }
    return "";
}

void CompareWriter::write(const std::string& text) {
    buffer_ += text;
    if (buffer_.size() >= (1 << 16)) flush_buffer();
}

void CompareWriter::flush_buffer() {
    if (!buffer_.empty() && write_error_ == 0 &&
        std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size()) {
        note_failure();
    }
    // Emptied after a failure too, so that a report whose stream has failed does not pile up in
    // memory.
    buffer_.clear();
}

void CompareWriter::note_failure() {
    if (write_error_ == 0) write_error_ = errno != 0 ? errno : EIO;
}

std::string CompareWriter::dump(const json& value) {
    // Bytes that are not valid UTF-8 are replaced; the library's default handler would throw on
    // them.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string CompareWriter::span_text(uint64_t first, uint64_t last) {
    return first == last ? std::to_string(first)
                         : std::to_string(first) + "-" + std::to_string(last);
}

void CompareWriter::begin_section(const char* key, const std::string& heading) {
    in_section_ = 0;
    // The leading comma needs a JSON object that is still open and already holds a field.
    write(json_ ? ",\n\"" + std::string(key) + "\": [" : heading + "\n");
}

void CompareWriter::section_line(const json& record, const std::string& text) {
    write(json_ ? (in_section_ == 0 ? "\n" : ",\n") + dump(record) : "  " + text + "\n");
    ++in_section_;
}

void CompareWriter::end_section(const std::string& key, uint64_t count) {
    if (json_) {
        // The count is the caller's, since one line may stand for a run: entries 38-45 make one
        // record but count 8.
        const std::string count_key = key == "fat_entries"     ? "fat_entry_count"
                                      : key == "bitmap_bits"   ? "bitmap_bit_count"
                                      : key == "data_clusters" ? "data_cluster_count"
                                                               : "entry_count";
        write(std::string(in_section_ == 0 ? "]" : "\n]") + ",\n\"" + count_key +
              "\": " + std::to_string(count));
    } else if (in_section_ == 0) {
        write("  none\n");
    }
}

}  // namespace zv::batch
