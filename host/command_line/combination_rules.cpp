/*
 * Holds a table of rules against the options given and words a message for the first rule broken.
 * Each side of a rule is reduced to the first given option that matches it, by name, by list or by
 * a group read from the option table. The relation then decides whether finding or missing the
 * other side breaks the rule. The order of the rules therefore picks the message, and the order of
 * the command line picks the names in it.
 */
#include "host/command_line/combination_rules.h"

#include <algorithm>
#include <vector>

namespace zv::host {

namespace {

// Named and AnyOf give false because no table entry can answer for them; matches settles both
// before it gets here. BatchOptions takes in the commands and --demo, whose mode is Both, while
// --help drops out by its role.
bool in_group(const CommandLineOption& option, OptionGroup group) {
    switch (group) {
        case OptionGroup::Named:
        case OptionGroup::AnyOf:
            return false;
        case OptionGroup::BatchCommands:
            return option.role == OptionRole::Command;
        case OptionGroup::ProgramOptions:
            return option.mode == OptionMode::Program;
        case OptionGroup::BatchOptions:
            return option.mode != OptionMode::Program && option.role != OptionRole::Answer;
    }
    return false;
}

bool matches(const RuleParty& party, const GivenOption& given) {
    if (party.group == OptionGroup::Named) {
        // An empty party value accepts whatever value was given. Otherwise the texts must be
        // equal: a party of "--start" with "1" matches "1" but not "01".
        return given.name == party.name && (party.value.empty() || given.value == party.value);
    }
    if (party.group == OptionGroup::AnyOf) {
        return std::find(party.names.begin(), party.names.end(), given.name) != party.names.end();
    }
    const CommandLineOption* option = find_option(given.name);
    return option != nullptr && in_group(*option, party.group);
}

// How a message names the party: the first of it given.
std::optional<std::string> first_given(const RuleParty& party, std::span<const GivenOption> given) {
    for (const GivenOption& option : given) {
        if (!matches(party, option)) continue;
        std::string shown(option.name);
        if (!party.value.empty()) shown += " " + std::string(party.value);
        return shown;
    }
    return std::nullopt;
}

// What the subject needs, as a list: "--print, --check or --picture".
std::string any_of(const RuleParty& party) {
    if (party.group == OptionGroup::Named) return std::string(party.name);
    // One of the two sources stays empty: a group party lists no names, and in_group is false
    // throughout for AnyOf.
    std::vector<std::string_view> names(party.names.begin(), party.names.end());
    for (const CommandLineOption& option : all_options()) {
        if (in_group(option, party.group)) names.push_back(option.name);
    }
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        // Of three names, the second gets ", " before it and the last " or ".
        if (i > 0) list += i + 1 == names.size() ? " or " : ", ";
        list += names[i];
    }
    return list;
}

}  // namespace

std::optional<std::string> broken_rule(std::span<const CombinationRule> rules,
                                       std::span<const GivenOption> given) {
    for (const CombinationRule& rule : rules) {
        const std::optional<std::string> subject = first_given(rule.subject, given);
        if (!subject) continue;
        // Each side is searched on its own, so the parties of an Excludes rule must share no
        // option: a single one given would count as both.
        const std::optional<std::string> other = first_given(rule.other, given);
        std::string message;
        if (rule.relation == Relation::Needs && !other) {
            message = *subject + ": needs " + any_of(rule.other);
        } else if (rule.relation == Relation::Excludes && other) {
            message = *subject + ": cannot be combined with " + *other;
        } else {
            continue;
        }
        if (!rule.reason.empty()) message += " (" + std::string(rule.reason) + ")";
        return message;
    }
    return std::nullopt;
}

}  // namespace zv::host
