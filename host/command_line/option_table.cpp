/*
 * Keeps the options in one constant table, handed out whole in its order or searched for one exact
 * name.
 */
#include "host/command_line/option_table.h"

namespace zv::host {

namespace {

using enum OptionMode;
using enum OptionValue;

// The order shows in messages, since any_of lists a group as it stands here. Names must be unique,
// because find_option stops at the first match. "-h" is an entry of its own, so a rule that names
// "--help" does not match it.
constexpr CommandLineOption kOptions[] = {
    // The PC program's screens.
    {"--mount", Text, Program},
    {"--keys", Text, Program},
    {"--headless", None, Program},
    {"--screen", FileName, Program},
    // Drive D: for the screens, the input of a batch run.
    {"--demo", None, Both},
    {"--help", None, Both, OptionRole::Answer},
    {"-h", None, Both, OptionRole::Answer},
    {"--version", None, Both, OptionRole::Answer},
    // Batch use.
    {"--print", None, Batch, OptionRole::Command},
    {"--check", None, Batch, OptionRole::Command},
    {"--picture", FileName, Batch, OptionRole::Command},
    {"--owner", None, Batch, OptionRole::Command},
    {"--deleted", None, Batch, OptionRole::Command},
    {"--recover", Text, Batch, OptionRole::Command},
    {"--compare", None, Batch, OptionRole::Command},
    {"--explore", None, Batch, OptionRole::Command},
    {"--saved", FileName, Batch},
    {"--highlight", Text, Batch},
    {"--start", Text, Batch},
    {"--output", FileName, Batch},
    {"--json", None, Batch},
    {"--mark-faults", None, Batch},
    {"--mark-deleted", None, Batch},
    {"--quiet", None, Batch},
    {"--sectors", None, Batch},
    {"--ddrescue", FileName, Batch},
};

}  // namespace

std::span<const CommandLineOption> all_options() {
    return kOptions;
}

// The result points into the constant table, so it stays valid and can be kept in tokens. The name
// must come without "=value", which tokenize cuts off first.
const CommandLineOption* find_option(std::string_view name) {
    for (const CommandLineOption& option : kOptions) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

}  // namespace zv::host
