// A screen built from a layout, to compare with the fake machine's cell by cell.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/support/fake_machine.h"

namespace zv::test {

class ExpectedScreen {
  public:
    explicit ExpectedScreen(uint8_t blank_attribute = 0x07) {
        for (auto& row : characters_) row.assign(kScreenColumns, ' ');
        for (auto& row : attributes_) row.assign(kScreenColumns, blank_attribute);
    }

    // Writes `text` in `attribute` from (row, column) on and gives the column behind it.
    int put(int row, int column, uint8_t attribute, const std::string& text) {
        for (const char c : text) {
            characters_[row][column] = c;
            attributes_[row][column] = attribute;
            ++column;
        }
        return column;
    }

    // Compares every row, characters and attributes, naming the first row that differs.
    void expect_matches(const FakeMachine& machine) const {
        for (int row = 0; row < kScreenRows; ++row) {
            EXPECT_EQ(machine.text(row), characters_[row]) << "characters of row " << row;
            EXPECT_EQ(machine.attributes(row), attributes_[row]) << "attributes of row " << row;
        }
    }

  private:
    std::array<std::string, kScreenRows> characters_;
    std::array<std::vector<uint8_t>, kScreenRows> attributes_;
};

}  // namespace zv::test
