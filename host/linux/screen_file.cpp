/*
 * Applies the shared output file rules to the screen file, by passing the path and the mounted
 * images' identities on to the general functions.
 */
#include "host/linux/screen_file.h"

#include <cstdint>

#include "host/files/output_file.h"

namespace zv::host {

std::optional<std::string> screen_file_refusal(const std::string& path,
                                               std::span<const FileIdentity> images) {
    return output_file_refusal(path, images);
}

std::string write_screen_file(const std::string& path, const std::string& content,
                              std::span<const FileIdentity> images) {
    // A view of the string's bytes, without a copy; `content` must outlive the call.
    const auto* bytes = reinterpret_cast<const uint8_t*>(content.data());
    return write_file_in_place(path, {bytes, content.size()}, images);
}

}  // namespace zv::host
