// A volume's up-case table: how its names compare and hash. exFAT stores it in the heap,
// compressed (FFFFh followed by a count of units that map to themselves).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zv::host {

// The table checksum of `raw`, the table's bytes as stored.
uint32_t up_case_checksum(std::span<const uint8_t> raw);

class UpCaseTable {
  public:
    // Every unit maps to its ASCII upper case only: a volume whose table cannot be read
    // still compares names as the format's smallest table would.
    UpCaseTable();
    // The table stored as `raw`. Units that it does not reach map to themselves.
    explicit UpCaseTable(std::span<const uint8_t> raw);
    // Becomes the table stored as `raw`, in the room it has: a second table of 128 KiB is
    // never made beside it.
    void load(std::span<const uint8_t> raw);

    uint16_t upper(uint16_t unit) const { return map_[unit]; }
    std::vector<uint16_t> upper(std::span<const uint16_t> units) const;

  private:
    std::vector<uint16_t> map_;  // 65,536 entries
};

// The NameHash of `name` (UTF-16 units as stored), taken over its up-cased units.
uint16_t exfat_name_hash(std::span<const uint16_t> name, const UpCaseTable& table);

// The UTF-16 units of `utf8`, or nothing when it is not valid UTF-8.
std::vector<uint16_t> utf16_units(const std::string& utf8, bool& valid);

}  // namespace zv::host
