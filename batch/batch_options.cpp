/*
 * Turns a command line that holds a batch option into a checked BatchOptions, or into one refusal.
 * The arguments become tokens, read_values gathers them in a Reading, and the steps after it each
 * add to the options or stop with a message, so the first fault met is the one reported. The order
 * counts: the combination rules must pass before command_of picks the command, input_refusal needs
 * that command to place the words, and output_refusal needs the sources that input_refusal stored.
 * The run later calls writes_standard_output and input_identities on the same options, to decide
 * how to treat descriptors and which files its outputs must spare.
 */
#include "batch/batch_options.h"

#include <optional>
#include <string_view>
#include <utility>

#include "batch/owner_list.h"
#include "console/exit_status.h"
#include "host/command_line/combination_rules.h"
#include "host/command_line/tokens.h"
#include "host/cp437/printable.h"
#include "host/fat/volume_choice.h"
#include "host/files/file_identity.h"
#include "host/files/output_file.h"
#include "host/files/standard_output.h"

namespace zv::batch {

namespace {

using enum host::Relation;
using Group = host::OptionGroup;

// One entry of a list has to be enough for a Needs rule, since the rules below let no two of these
// commands stand together.
constexpr std::string_view kMapCommands[] = {"--print", "--picture"};
constexpr std::string_view kReportCommands[] = {"--check", "--owner", "--deleted", "--compare"};
constexpr std::string_view kOutputCommands[] = {"--print", "--recover"};
// The commands that take a first highlight.
constexpr std::string_view kHighlightCommands[] = {"--print", "--picture", "--explore"};

// In this order: the first rule broken is the one reported. An option that only some
// commands take names them, before the catch-all that lists every command.
constexpr host::CombinationRule kCombinations[] = {
    {"--picture", Excludes, "--print"},
    {"--check", Excludes, "--print"},
    {"--check", Excludes, "--picture"},
    {"--owner", Excludes, "--print"},
    {"--owner", Excludes, "--check"},
    {"--owner", Excludes, "--picture"},
    {"--deleted", Excludes, "--print"},
    {"--deleted", Excludes, "--check"},
    {"--deleted", Excludes, "--picture"},
    {"--deleted", Excludes, "--owner"},
    {"--recover", Excludes, "--print"},
    {"--recover", Excludes, "--check"},
    {"--recover", Excludes, "--picture"},
    {"--recover", Excludes, "--owner"},
    {"--recover", Excludes, "--deleted"},
    {"--compare", Excludes, "--print"},
    {"--compare", Excludes, "--check"},
    {"--compare", Excludes, "--picture"},
    {"--compare", Excludes, "--owner"},
    {"--compare", Excludes, "--deleted"},
    {"--compare", Excludes, "--recover"},
    {"--explore", Excludes, "--print"},
    {"--explore", Excludes, "--check"},
    {"--explore", Excludes, "--picture"},
    {"--explore", Excludes, "--owner"},
    {"--explore", Excludes, "--deleted"},
    {"--explore", Excludes, "--recover"},
    {"--explore", Excludes, "--compare"},
    {Group::ProgramOptions, Excludes, "--explore",
     "the explorer takes a SOURCE, as batch use does"},
    {Group::ProgramOptions, Excludes, Group::BatchCommands, "a batch run starts no screen"},
    {"--saved", Excludes, "--check"},
    {"--highlight", Excludes, "--check"},
    {"--start", Excludes, "--check"},
    {"--output", Excludes, "--check"},
    {"--mark-faults", Excludes, "--check"},
    {"--highlight", Excludes, "--owner"},
    {"--mark-faults", Excludes, "--owner"},
    {"--output", Excludes, "--deleted"},
    {"--json", Excludes, "--recover"},
    {"--recover", Needs, "--output", "the recovered bytes go to a file, or to - for a pipe"},
    {"--highlight", Excludes, "--compare"},
    {"--mark-faults", Excludes, "--compare"},
    {"--saved", Needs, "--print"},
    {"--start", Needs, "--print"},
    {"--output", Needs, kOutputCommands},
    {"--json", Excludes, "--print"},
    {"--json", Excludes, "--picture"},
    {"--json", Needs, kReportCommands},
    {"--highlight", Needs, kHighlightCommands},
    {"--mark-faults", Needs, kMapCommands},
    {"--mark-deleted", Needs, kMapCommands},
    {"--sectors", Needs, "--owner"},
    {"--ddrescue", Needs, "--owner"},
    {"--sectors", Excludes, "--ddrescue", "a ddrescue map counts bytes"},
    {Group::BatchOptions, Needs, Group::BatchCommands},
    {"--mark-faults", Excludes, "--saved", "a saved FAT has no files"},
    {"--mark-deleted", Excludes, "--saved", "a saved FAT has no files"},
    {"--highlight", Excludes, "--saved", "a saved FAT has no files"},
    {{"--start", "1"}, Excludes, "--highlight", "a HighLight map is numbered from 0"},
};

// A deleted entry's number as --deleted writes it: decimal, from 1.
bool parse_entry_number(const std::string& text, uint64_t& number) {
    // Nineteen digits are the most that fit whatever they are: 9999999999999999999 is below 2^64,
    // while twenty digits could overflow the sum below. Refusing a leading 0 rules out 0 itself
    // and second spellings such as 007.
    if (text.empty() || text.size() > 19 || text.front() == '0') return false;
    number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        // "42" gives 0 * 10 + 4 = 4, then 4 * 10 + 2 = 42. A bad character further on leaves the
        // part read so far in `number`, so a caller must not use it after false.
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// The refusals in parse_batch_options all end here, so the helpers may quote an argument's raw
// bytes in their messages: they are made printable once, at this point. The options of the result
// stay at their defaults.
BatchParse failure(const std::string& text) {
    BatchParse parsed;
    parsed.action = BatchAction::Fail;
    parsed.error = host::printable(text);
    parsed.status = exit_status::kOptionError;
    return parsed;
}

// One batch option anywhere claims the whole line, its words and other options included. `option`
// may be null in a token, so it is tested before its mode is read.
bool holds_batch_option(const std::vector<host::CommandLineToken>& tokens) {
    for (const host::CommandLineToken& token : tokens) {
        if (token.option != nullptr && token.option->mode == host::OptionMode::Batch) return true;
    }
    return false;
}

// What the command line gave, before any rule of combination.
struct Reading {
    BatchOptions options;
    // Both the combination rules and command_of work from this list, so an option left out of it
    // is invisible to them.
    std::vector<host::GivenOption> given;  // in the order of the command line
    std::vector<std::string> words;
    // Matters to --compare, where 0 means that the demo volume is A and 1 that it is B.
    size_t words_before_demo = 0;  // where --demo stands among the words
    bool help = false;
    bool version = false;
};

// Each value into `reading`; the first fault of form, or nothing.
std::optional<std::string> read_values(const std::vector<host::CommandLineToken>& tokens,
                                       Reading& reading) {
    BatchOptions& options = reading.options;
    for (const host::CommandLineToken& token : tokens) {
        // A fault ends the reading at once, so a --help further along the line is not reached and
        // the fault is what the user sees.
        if (token.kind == host::CommandLineToken::Kind::Fault) return token.text;
        if (token.kind == host::CommandLineToken::Kind::Word) {
            reading.words.push_back(token.text);
            continue;
        }
        const std::string& name = token.name;
        // From here on a missing value and an empty one look the same; the file name test below
        // refuses both.
        const std::string value = token.value.value_or("");
        // Answers skip `given`, so they may be repeated and no combination rule sees them.
        if (token.option->role == host::OptionRole::Answer) {
            (name == "--version" ? reading.version : reading.help) = true;
            continue;
        }
        // A PC option is refused by a rule, whose message names the command beside it.
        if (token.option->mode != host::OptionMode::Program) {
            // The search covers what stands before this option, so the second use is the one
            // refused, whatever its value.
            for (const host::GivenOption& earlier : reading.given) {
                if (earlier.name == name) return name + ": given twice";
            }
            // In BatchOptions an empty file name means that the option was not given, so an empty
            // one let in here would be taken for a missing option.
            if (token.option->value == host::OptionValue::FileName && value.empty()) {
                return name + ": needs a file name";
            }
        }
        // Recorded before the value is examined, and for options that the chain below does not
        // mention: --print, --check, --owner, --deleted, --compare and --explore set no field, and
        // command_of finds them in this list.
        reading.given.push_back({token.option->name, value});
        if (name == "--json") {
            options.json = true;
        } else if (name == "--mark-faults") {
            options.mark_faults = true;
        } else if (name == "--mark-deleted") {
            options.mark_deleted = true;
        } else if (name == "--recover") {
            if (!parse_entry_number(value, options.recover)) {
                return "--recover " + value + ": expected the number that --deleted gives an entry";
            }
        } else if (name == "--quiet") {
            options.quiet = true;
        } else if (name == "--picture") {
            options.picture = value;
        } else if (name == "--demo") {
            options.demo = true;
            // With "--compare a.img --demo" one word has been read by now, so this is 1; with
            // "--compare --demo a.img" it is 0.
            reading.words_before_demo = reading.words.size();
        } else if (name == "--saved") {
            options.saved = value;
        } else if (name == "--highlight") {
            options.highlight = true;
            options.highlight_path = value;
        } else if (name == "--start") {
            // The text itself is compared, so "01" or an empty value is refused, and the HighLight
            // rule on --start can rely on the one spelling "1".
            if (value != "0" && value != "1") return "--start " + value + ": expected 0 or 1";
            options.start = value == "1" ? 1 : 0;
        } else if (name == "--output") {
            options.output = value;
        } else if (name == "--sectors") {
            options.sectors = true;
        } else if (name == "--ddrescue") {
            options.ddrescue = value;
        }
    }
    return std::nullopt;
}

// Call it after the combination rules: they exclude every pair of commands, so at most one can be
// found here and the order of the tests does not matter.
BatchCommand command_of(const std::vector<host::GivenOption>& given) {
    for (const host::GivenOption& option : given) {
        if (option.name == "--check") return BatchCommand::Check;
        if (option.name == "--picture") return BatchCommand::Picture;
        if (option.name == "--owner") return BatchCommand::Owner;
        if (option.name == "--deleted") return BatchCommand::Deleted;
        if (option.name == "--recover") return BatchCommand::Recover;
        if (option.name == "--compare") return BatchCommand::Compare;
        if (option.name == "--explore") return BatchCommand::Explore;
    }
    // --print is not looked for: it is what remains when no other command was given.
    return BatchCommand::Print;
}

// The spelling for messages, which should match the option names that command_of tests. A new
// command needs a case in both.
const char* command_name(BatchCommand command) {
    switch (command) {
        case BatchCommand::Print:
            return "--print";
        case BatchCommand::Check:
            return "--check";
        case BatchCommand::Picture:
            return "--picture";
        case BatchCommand::Owner:
            return "--owner";
        case BatchCommand::Deleted:
            return "--deleted";
        case BatchCommand::Recover:
            return "--recover";
        case BatchCommand::Compare:
            return "--compare";
        case BatchCommand::Explore:
            return "--explore";
    }
    return "";
}

// --owner asks about the words after its SOURCE: a LIST, or else a ddrescue map.
std::optional<std::string> owner_list_refusal(std::vector<std::string>& words,
                                              BatchOptions& options) {
    // With --demo no word is the SOURCE, so the LIST starts at the first word. "--owner disk.img 5
    // 9" gives source_words 1, the list {5, 9} and the words {disk.img}.
    const size_t source_words = options.demo ? 0 : 1;
    std::vector<std::string> list;
    if (words.size() > source_words) {
        list.assign(words.begin() + static_cast<std::ptrdiff_t>(source_words), words.end());
        // The LIST is cut off the caller's words, so that input_refusal then counts the SOURCE
        // alone and does not call the LIST unexpected.
        words.resize(source_words);
    }
    // The map file takes the place of the LIST, so owner_list stays empty; a LIST beside it is
    // refused by its first word.
    if (!options.ddrescue.empty()) {
        if (!list.empty()) {
            return "--ddrescue: cannot be combined with a LIST (" + list.front() + ")";
        }
        return std::nullopt;
    }
    // The size test keeps this message for a line that has its SOURCE, or --demo, and nothing
    // after it. With no words and no --demo the sizes are 0 and 1, and the missing thing is the
    // SOURCE, not the LIST.
    if (list.empty() && words.size() == source_words) {
        return options.sectors ? "--owner: needs a LIST of sectors"
                               : "--owner: needs a LIST of clusters or --ddrescue MAPFILE";
    }
    OwnerList parsed = parse_owner_list(list);
    if (!parsed.error.empty()) return "--owner " + parsed.error;
    options.owner_list = std::move(parsed.ranges);
    return std::nullopt;
}

// --compare reads two SOURCEs, A and B in the order written, --demo one of them.
std::optional<std::string> compare_refusal(const std::vector<std::string>& words,
                                           size_t words_before_demo, BatchOptions& options) {
    // --demo stands for one of the two volumes and leaves one word to give. The first word past
    // the count is the one named: with three words and no --demo, words[2].
    const size_t wanted = options.demo ? 1 : 2;
    if (words.size() > wanted) {
        return words[wanted] + ": unexpected argument (--compare reads two SOURCEs)";
    }
    if (words.size() < wanted) {
        return "--compare: needs two SOURCEs (images, block devices, IMAGE@N or --demo)";
    }
    // The field left empty is how the run knows which side is the demo volume. "--compare --demo
    // b.img" fills `compared` and leaves A empty; "--compare a.img --demo" fills `source` and
    // leaves B empty.
    if (!options.demo) {
        options.source = words[0];
        options.compared = words[1];
    } else if (words_before_demo == 0) {
        options.compared = words[0];
    } else {
        options.source = words[0];
    }
    return std::nullopt;
}

// A run reads one input: the one word SOURCE, --demo or --saved; --compare two. Takes the
// SOURCE into `options`.
std::optional<std::string> input_refusal(std::vector<std::string> words, size_t words_before_demo,
                                         BatchOptions& options) {
    const std::string command = command_name(options.command);
    // Leaves before the checks below, which hold for a single input.
    if (options.command == BatchCommand::Compare) {
        return compare_refusal(words, words_before_demo, options);
    }
    // Must come before the words are counted, as it takes the LIST out of them. `words` is a copy,
    // so the caller's Reading keeps the full line.
    if (options.command == BatchCommand::Owner) {
        if (auto refused = owner_list_refusal(words, options)) return refused;
    }
    const bool has_input = options.demo || !options.saved.empty();
    // --demo or --saved already is the input, so no word may follow; otherwise one may. "--print
    // a.img b.img" names b.img, and "--print --demo a.img" names a.img.
    if (words.size() > (has_input ? 0u : 1u)) {
        return words[has_input ? 0 : 1] + ": unexpected argument (" + command +
               " reads one SOURCE)";
    }
    if (!words.empty()) options.source = words.front();
    if (options.demo && !options.saved.empty()) return "--demo: cannot be combined with --saved";
    // Testing the text and not the count of words also refuses a SOURCE given as an empty
    // argument.
    if (!has_input && options.source.empty()) {
        return command + ": needs a SOURCE (an image, a block device, IMAGE@N or --demo)";
    }
    return std::nullopt;
}

// What the run writes must not be what it reads, nor anything but a regular file; nor
// may standard output, whatever the command, be a file that the run reads or a block
// device. `standard_output` is the descriptor of standard output.
std::optional<std::string> output_refusal(const BatchOptions& options, int standard_output) {
    // Reads `source`, `compared` and `saved`, so the input must have been settled first; otherwise
    // an output could name the source and go unnoticed.
    const std::vector<host::FileIdentity> inputs = input_identities(options);
    for (const auto& [option, file] :
         {std::pair{"--output", options.output}, std::pair{"--picture", options.picture}}) {
        // A "-" names no file to examine here; the descriptor behind it is examined below.
        if (file.empty() || file == kStandardOutput) continue;
        if (auto refused = host::output_file_refusal(file, inputs)) {
            return std::string(option) + " " + file + ": " + *refused;
        }
    }
    // A PNG or a recovered file is no text for a terminal; the map file's CR LF lines are.
    const bool refuse_terminal =
        options.picture == kStandardOutput ||
        (options.command == BatchCommand::Recover && options.output == kStandardOutput);
    if (auto refused = host::standard_output_refusal(standard_output, inputs, refuse_terminal)) {
        return "standard output: " + *refused;
    }
    return std::nullopt;
}

}  // namespace

// Worked out when the line is parsed and again when the run replaces a file, so the second time
// reflects the files as they are then. "disk.img@2" counts as disk.img: the whole image is
// protected, not one partition.
std::vector<host::FileIdentity> input_identities(const BatchOptions& options) {
    std::vector<host::FileIdentity> identities;
    for (const std::string& path :
         {host::split_volume_path(options.source).path,
          host::split_volume_path(options.compared).path, options.saved}) {
        // Empty stands for the demo volume or an input that was not given.
        if (path.empty()) continue;
        // A path without an identity is left out silently, and so is an error in the split:
        // reporting a source that cannot be read is left to the run that opens it.
        if (auto identity = host::identity_of(path)) identities.push_back(*identity);
    }
    return identities;
}

// The run asks this twice: before it opens a file, to test the descriptor, and at its end, to
// close it and check the close. The answer must therefore depend on the options alone and stay the
// same throughout.
bool writes_standard_output(const BatchOptions& options) {
    switch (options.command) {
        case BatchCommand::Check:
        case BatchCommand::Owner:
        case BatchCommand::Deleted:
        case BatchCommand::Compare:
            return true;
        case BatchCommand::Explore:
            return false;  // the terminal, which the explorer checks for itself
        case BatchCommand::Print:
            return options.output.empty() || options.output == kStandardOutput;
        case BatchCommand::Recover:
            // No test for an empty name, unlike --print: the rules refuse --recover without
            // --output.
            return options.output == kStandardOutput;
        case BatchCommand::Picture:
            return options.picture == kStandardOutput;
    }
    return true;
}

BatchParse parse_batch_options(const std::vector<std::string>& arguments, int standard_output) {
    const std::vector<host::CommandLineToken> tokens =
        host::tokenize(arguments, host::CommandLineReader::Batch);
    // The default result says NotBatch, and main then hands the same arguments to the other
    // parser.
    if (!holds_batch_option(tokens)) return {};

    Reading reading;
    if (auto fault = read_values(tokens, reading)) return failure(*fault);
    BatchParse parsed;
    // Ahead of the combination rules, so "--print --check --help" gets the help and not a refusal.
    // When both are given, help wins over version.
    if (reading.help || reading.version) {
        parsed.action = reading.help ? BatchAction::Help : BatchAction::Version;
        return parsed;
    }
    if (auto broken = host::broken_rule(kCombinations, reading.given)) return failure(*broken);
    BatchOptions& options = reading.options;
    options.command = command_of(reading.given);
    if (auto refused = input_refusal(reading.words, reading.words_before_demo, options)) {
        return failure(*refused);
    }
    // Last of the checks, so files are looked at only for a line whose form has passed, and before
    // the move below empties `options`.
    if (auto refused = output_refusal(options, standard_output)) return failure(*refused);
    parsed.action = BatchAction::Run;
    parsed.options = std::move(options);
    return parsed;
}

}  // namespace zv::batch
