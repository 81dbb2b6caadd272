// The keys of --keys: typed ahead of the keyboard, as if a user had typed them.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "console/machine.h"

namespace zv::host {

// <C-C> in a script: the run ends as it does when Ctrl+C is pressed.
struct ScriptedInterrupt {
    bool operator==(const ScriptedInterrupt&) const = default;
};
using ScriptedKey = std::variant<BiosKey, ScriptedInterrupt>;

struct KeyScript {
    std::vector<ScriptedKey> keys;
    std::string error;  // the problem, when the script could not be read
};

// Characters stand for themselves (UTF-8 as their code page 437 byte); <Name> stands for
// a named key (<Enter>, <F1>, <C-A>, ..., names in any case); << types "<". Bytes that are
// not UTF-8 are an error that names the offset of the first of them.
KeyScript parse_key_script(const std::string& text);

}  // namespace zv::host
