/*
 * Splits command line arguments into words, options with their values, and faults, in the order
 * given. A fault is a token like the others and does not stop the reading, so the caller sees what
 * follows it too. The reader decides which options are known and whether the first word ends them.
 */
#include "host/command_line/tokens.h"

namespace zv::host {

namespace {

// The batch reader also knows the Program options, so they come out as options that a combination
// rule can name; the program's reader treats Batch ones as unknown.
bool known_to(const CommandLineOption& option, CommandLineReader reader) {
    return reader == CommandLineReader::Batch || option.mode != OptionMode::Batch;
}

CommandLineToken word(const std::string& text) {
    return {CommandLineToken::Kind::Word, nullptr, {}, std::nullopt, text};
}

CommandLineToken fault(const CommandLineOption* option, const std::string& name,
                       const std::string& message) {
    return {CommandLineToken::Kind::Fault, option, name, std::nullopt, message};
}

}  // namespace

std::vector<CommandLineToken> tokenize(const std::vector<std::string>& arguments,
                                       CommandLineReader reader) {
    std::vector<CommandLineToken> tokens;
    bool options_ended = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Tested before "--", so a second "--" comes out as a word.
        if (options_ended) {
            tokens.push_back(word(argument));
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        // "-" alone is a word, as it is to most tools.
        if (argument.size() < 2 || argument[0] != '-') {
            tokens.push_back(word(argument));
            if (reader == CommandLineReader::Program) options_ended = true;
            continue;
        }
        // The cut is at the first '=': "--highlight=a=b" has the value "a=b". Without one, npos
        // makes substr take the whole argument.
        const size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        std::optional<std::string> value;
        if (equals != std::string::npos) value = argument.substr(equals + 1);
        const CommandLineOption* option = find_option(name);
        if (option != nullptr && !known_to(*option, reader)) option = nullptr;
        const bool takes_value = option != nullptr && option->value != OptionValue::None;
        if (takes_value && !value) {
            if (i + 1 == arguments.size()) {
                tokens.push_back(fault(option, name, name + ": needs a value"));
                continue;
            }
            // The next argument is consumed whatever it looks like: "--output --json" gives
            // --output the value "--json", and no --json token follows.
            value = arguments[++i];
        } else if (!takes_value && value) {
            tokens.push_back(fault(option, name, argument + ": takes no value"));
            continue;
        }
        if (option == nullptr) {
            tokens.push_back(fault(nullptr, name, argument + ": unknown option"));
            continue;
        }
        tokens.push_back({CommandLineToken::Kind::Option, option, name, value, {}});
    }
    return tokens;
}

}  // namespace zv::host
