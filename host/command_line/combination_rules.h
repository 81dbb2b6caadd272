// Which options go together: rules of "needs" and "cannot be combined with", held against
// the options a command line gave, in the order of the table.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/command_line/option_table.h"

namespace zv::host {

// The options that a rule may speak of as one: any of them given will do, and the message
// names the first given.
enum class OptionGroup {
    Named,           // just the option that the party names
    AnyOf,           // one of the options that the party lists
    BatchCommands,   // the role Command
    ProgramOptions,  // the PC program's own options, which a batch run refuses
    BatchOptions,    // every batch option and --demo, the answers aside
};

struct RuleParty {
    // An option by name; with `value`, only when it was given that value ("--start 1").
    constexpr RuleParty(const char* name, const char* value = "") : name(name), value(value) {}
    constexpr RuleParty(OptionGroup group) : group(group) {}
    // Any of `names`, which the message lists in their order: "--print or --picture".
    template <size_t N>
    constexpr RuleParty(const std::string_view (&names)[N])
        : names(names), group(OptionGroup::AnyOf) {}

    std::string_view name;
    std::string_view value;
    std::span<const std::string_view> names;
    OptionGroup group = OptionGroup::Named;
};

enum class Relation {
    Needs,     // the subject given, none of `other`: "--json: needs --check"
    Excludes,  // both given: "--check: cannot be combined with --print"
};

struct CombinationRule {
    RuleParty subject;
    Relation relation;
    RuleParty other;
    std::string_view reason = {};  // after the message, in brackets
};

struct GivenOption {
    std::string_view name;
    std::string value;  // empty for a flag
};

// The message of the first rule in `rules` that `given` (in the order of the command
// line) breaks, such as "--mark-faults: cannot be combined with --saved (a saved FAT has
// no files)"; nothing when every rule holds.
std::optional<std::string> broken_rule(std::span<const CombinationRule> rules,
                                       std::span<const GivenOption> given);

}  // namespace zv::host
