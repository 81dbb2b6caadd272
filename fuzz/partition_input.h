// The input of a fuzzer of whole images: byte 0 chooses a partition, the rest is the image.
// Both fuzzers of images read it so, so that the seeds of one serve the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zv::fuzz {

// Calls `try_image(image, partition)` with partition 0 (the image as one volume), then,
// when byte 0 of `data` chooses another, with that one: 1 to 4 choose an MBR slot, up to
// 128 a GPT entry; a few beyond show the range check. An empty input tries nothing.
template <typename TryImage>
void try_partitions(const uint8_t* data, size_t size, TryImage&& try_image) {
    if (size == 0) return;
    const std::vector<uint8_t> image(data + 1, data + size);
    try_image(image, 0);
    const int partition = data[0] % 131;
    if (partition != 0) try_image(image, partition);
}

}  // namespace zv::fuzz
