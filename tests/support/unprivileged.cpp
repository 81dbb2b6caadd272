/*
 * Calls a function directly or, when the process is root, in a forked child that first gives up
 * its privileges. The result travels back as an exit status, so only its low eight bits survive.
 */
#include "tests/support/unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace zv::test {

namespace {
constexpr uid_t kNobody = 65534;
constexpr int kCouldNotDrop = 255;
}  // namespace

int as_unprivileged(const std::function<int()>& body,
                    const std::vector<std::filesystem::path>& open_up) {
    if (::geteuid() != 0) return body();
    const pid_t child = ::fork();
    if (child < 0) return kCouldNotDrop;
    if (child == 0) {
        for (const auto& dir : open_up) {
            std::error_code ignored;
            std::filesystem::permissions(dir, std::filesystem::perms::all,
                                         std::filesystem::perm_options::add, ignored);
        }
        // The user id goes last: once setuid has dropped root, the process may no longer change
        // its groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            std::_Exit(kCouldNotDrop);
        }
        // Stays at the failure value when `body` throws.
        int result = kCouldNotDrop;
        try {
            result = body();
        } catch (...) {
        }
        // No exit handlers: they belong to the parent's test run.
        std::_Exit(result);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return kCouldNotDrop;
    return WEXITSTATUS(status);
}

}  // namespace zv::test
