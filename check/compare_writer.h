// The output of the two compare reports, FAT's and exFAT's: sections of lines as text or
// of records as JSON, buffered and written 64 KiB at a time.
#pragma once
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace zv::batch {

// What a FAT entry's value says, as both reports group them.
enum class ValueKind { Free, Bad, EndOfChain, Next, Link, Reserved, OutOfRange };

// The kind's name in the reports: "free", "end of chain", "out of range" ...
const char* kind_name(ValueKind kind);

class CompareWriter {
  protected:
    using json = nlohmann::ordered_json;

    CompareWriter(bool json, std::FILE* out) : json_(json), out_(out) {}

    // Adds `text` to the buffer, written out once it holds 64 KiB.
    void write(const std::string& text);
    // Writes what the buffer holds; a failure is kept in write_error_.
    void flush_buffer();
    // Keeps errno (EIO when it names none) as the first write error.
    void note_failure();

    static std::string dump(const json& value);
    static std::string span_text(uint64_t first, uint64_t last);

    // Opens a section: its heading, or its JSON array `key`.
    void begin_section(const char* key, const std::string& heading);
    // One record of the open section, or its line of text.
    void section_line(const json& record, const std::string& text);
    // Closes section `key`: "none" in text when it is empty; in JSON, its count follows.
    void end_section(const std::string& key, uint64_t count);

    bool json_;
    std::FILE* out_;
    uint64_t in_section_ = 0;  // lines written in the open section
    std::string buffer_;
    int write_error_ = 0;
};

}  // namespace zv::batch
