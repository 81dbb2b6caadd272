// Where a cluster lies in the walk of the exFAT holder that holds it, for the answers that
// name "place N": a holder's runs stand in the order of its walk, so the place of a
// cluster is the clusters of the runs before its own plus its distance into that run.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "check/exfat_check.h"

namespace zv::batch {

class ExfatPlaces {
  public:
    // `owners` must outlive this and keep its holders as they are.
    explicit ExfatPlaces(const ExfatOwners& owners) : owners_(owners) {}

    // The place (from 0) of `cluster` in holder `id`'s walk; 0 for a cluster before its
    // runs. Each holder's runs are sorted by cluster once, the first time it is asked about.
    uint64_t place_in(uint32_t id, uint32_t cluster);

  private:
    struct Piece {
        uint32_t first = 0;
        uint64_t place = 0;  // the place of `first` in the walk
    };

    const ExfatOwners& owners_;
    std::unordered_map<uint32_t, std::vector<Piece>> index_;
};

}  // namespace zv::batch
