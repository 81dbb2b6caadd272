// Every option of the tool, for the PC program's command line and the batch one alike, so
// that both readers agree on which options exist and which take a value.
#pragma once

#include <span>
#include <string_view>

namespace zv::host {

// The command line that an option belongs to.
enum class OptionMode { Program, Batch, Both };

// What an option is to its command line: a setting; the one batch command that a run
// performs; or an answer (--help, --version) given in place of any run.
enum class OptionRole { Setting, Command, Answer };

enum class OptionValue {
    None,      // a flag; "--flag=x" is refused
    Text,      // any text, empty included
    FileName,  // a file's name, never empty
};

struct CommandLineOption {
    std::string_view name;
    OptionValue value;
    OptionMode mode;
    OptionRole role = OptionRole::Setting;
};

// In the order that messages list them: the batch commands as "--print, --check or
// --picture".
std::span<const CommandLineOption> all_options();

// The option called `name` exactly, or null.
const CommandLineOption* find_option(std::string_view name);

}  // namespace zv::host
