// The map as text: the export's lines, with LF ends for standard output or CR LF for the
// export's own file.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace zv::batch {

enum class LineEnd { Lf, CrLf };

// Hands `chars` (map characters, one per position) to `sink` as lines of 64, numbered
// from `first_reference` up by 64, every reference of the width that the largest needs,
// in pieces of whole lines of about 64 KiB.
void write_map_text(std::span<const uint8_t> chars, uint32_t first_reference, LineEnd end,
                    const std::function<void(std::span<const uint8_t>)>& sink);

// The whole text at once.
std::vector<uint8_t> map_text(std::span<const uint8_t> chars, uint32_t first_reference,
                              LineEnd end);

}  // namespace zv::batch
