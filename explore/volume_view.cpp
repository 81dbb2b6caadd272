#include "explore/volume_view.h"

#include <algorithm>

namespace zv::explore {

std::string place_text(bool directory, uint64_t size, uint64_t place, uint64_t cluster_bytes) {
    const uint64_t first = place * cluster_bytes;
    std::string text = "place " + std::to_string(place + 1);
    if (directory) {
        return text + ", bytes " + std::to_string(first) + "-" +
               std::to_string(first + cluster_bytes - 1);
    }
    if (first >= size) return text + ", past its size";
    const uint64_t last = std::min<uint64_t>(first + cluster_bytes, size) - 1;
    return text + ", bytes " + std::to_string(first) + "-" + std::to_string(last);
}

}  // namespace zv::explore
