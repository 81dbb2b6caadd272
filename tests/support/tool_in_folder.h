// The built tool run with batch options in a temporary folder, for the tests that read back
// what a batch job writes: its statuses, its standard output and error, and its files.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/support/temp_tree.h"

namespace zv::test {

struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

class ToolInFolder : public ::testing::Test {
  protected:
    // Runs the tool in the temporary folder with `arguments` (shell words), bounded in time
    // so that a hang fails the test instead of holding it. A redirection among `arguments`
    // wins over the capture.
    Ran tool(const std::string& arguments) {
        const std::string command = "cd '" + tree_.root().string() + "' && timeout 60 '" +
                                    ZV_BINARY + "' >.out 2>.err " + arguments;
        const int status = std::system(command.c_str());
        Ran ran;
        ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ran.out = tree_.read(".out");
        ran.err = tree_.read(".err");
        return ran;
    }
    std::string path(const std::string& name) const { return tree_.path(name).string(); }

    TempTree tree_{"batch"};
};

}  // namespace zv::test
