#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "host/dos/drive.h"

namespace zv::test {

// A drive with nothing on it: no directory, file or volume answers. Tests that only need a
// drive to exist, to be told apart by `origin`, or to claim a host file as its image use it.
class InertDrive : public host::Drive {
  public:
    explicit InertDrive(std::string origin = "",
                        std::optional<host::FileIdentity> identity = std::nullopt)
        : origin(std::move(origin)), identity_(identity) {}

    uint16_t check_directory(const host::DosPath&) override { return 3; }
    host::OpenedFile open(const host::DosPath&) override { return {2, nullptr}; }
    host::OpenedFile create(const host::DosPath&) override { return {5, nullptr}; }
    uint8_t find_first(const host::DosPath&, const std::array<uint8_t, 11>&,
                       std::array<uint8_t, 32>&) override {
        return 0x12;
    }
    uint16_t device_parameters(DeviceParameterBlock&) override { return 0x0F; }
    uint16_t read_sectors(uint32_t, uint16_t, std::span<uint8_t>) override { return 0x0C; }
    std::optional<host::FileIdentity> image_identity() const override { return identity_; }

    std::string origin;

  private:
    std::optional<host::FileIdentity> identity_;
};

}  // namespace zv::test
