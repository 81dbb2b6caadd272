// The words of a command line as options, their values and plain words, for both readers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/command_line/option_table.h"

namespace zv::host {

// Which command line is read, and so which options it knows and where they end.
enum class CommandLineReader {
    // Only the options of the PC program; they end at "--" or at the first word, and
    // every argument from there on is a word of the command tail.
    Program,
    // Every option of the tool, so that a PC option can be refused by its name; words may
    // stand among the options, and only "--" ends them.
    Batch,
};

struct CommandLineToken {
    enum class Kind { Option, Word, Fault };
    Kind kind = Kind::Word;
    // With Option, and with a Fault about a known option: that option.
    const CommandLineOption* option = nullptr;
    std::string name;                  // Option and Fault: the name as written, before any "="
    std::optional<std::string> value;  // Option: its value, when it takes one
    // Word: the word. Fault: the message without the program's name, such as
    // "--mount: needs a value".
    std::string text;
};

// One token for each argument, or for an option and the argument that is its value. A
// value follows "=" or is the next argument, whatever that holds. A fault (an unknown
// option, a missing value, a value for a flag) does not end the reading: a reader that
// takes values stops at its first fault, while one that only asks which options are
// there sees them all.
std::vector<CommandLineToken> tokenize(const std::vector<std::string>& arguments,
                                       CommandLineReader reader);

}  // namespace zv::host
