// Runs a piece of a test as an ordinary user, so that permission checks mean something
// when the tests run as root (as CI does): root reads every file whatever its mode.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace zv::test {

// Runs `body` and gives its result (0 to 255). As root, `body` runs in a child process
// that has dropped to the user and group "nobody" (65534) after making each directory of
// `open_up` searchable and writable by everyone; the result then comes back as the
// child's exit status, and 255 means the child could not drop its privileges or ended
// abnormally. Otherwise `body` runs in this process.
int as_unprivileged(const std::function<int()>& body,
                    const std::vector<std::filesystem::path>& open_up);

}  // namespace zv::test
