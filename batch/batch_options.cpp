#include "batch/batch_options.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "host/cp437/printable.h"
#include "host/fat/file_identity.h"
#include "host/fat/volume_choice.h"
#include "host/files/output_file.h"

namespace zv::batch {

namespace {

// Options of the PC program: none of them goes with a batch option.
const std::vector<std::string> kProgramOptions = {"--mount", "--keys", "--headless", "--screen"};
const std::vector<std::string> kBatchOptions = {"--print",  "--check",     "--picture",
                                                "--saved",  "--highlight", "--start",
                                                "--output", "--json",      "--mark-faults"};
const std::vector<std::string> kValueOptions = {"--mount", "--keys",      "--screen", "--picture",
                                                "--saved", "--highlight", "--start",  "--output"};

bool one_of(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string option_name(const std::string& argument) {
    return argument.substr(0, argument.find('='));
}

BatchParse failure(const std::string& text) {
    BatchParse parsed;
    parsed.action = BatchAction::Fail;
    parsed.error = host::printable(text);
    parsed.status = kBatchOptionError;
    return parsed;
}

bool holds_batch_option(const std::vector<std::string>& arguments) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") return false;
        const std::string name = option_name(argument);
        if (one_of(kBatchOptions, name)) return true;
        // The value of a PC option, such as --keys --print, is no option.
        if (one_of(kValueOptions, name) && argument.find('=') == std::string::npos) ++i;
    }
    return false;
}

}  // namespace

BatchParse parse_batch_options(const std::vector<std::string>& arguments) {
    if (!holds_batch_option(arguments)) return {};

    BatchOptions options;
    bool print = false;
    bool picture = false;
    bool check = false;
    bool start_given = false;
    std::vector<std::string> seen;
    std::vector<std::string> positional;
    std::optional<std::string> program_option;
    bool help = false;
    bool version = false;
    bool after_dashes = false;

    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (after_dashes || argument.size() < 2 || argument[0] != '-') {
            positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            after_dashes = true;
            continue;
        }
        const std::string name = option_name(argument);
        std::optional<std::string> value;
        if (argument.find('=') != std::string::npos) value = argument.substr(name.size() + 1);
        const bool takes_value = one_of(kValueOptions, name);
        if (takes_value && !value) {
            if (i + 1 == arguments.size()) return failure(name + ": needs a value");
            value = arguments[++i];
        } else if (!takes_value && value) {
            return failure(argument + ": takes no value");
        }
        if (name == "--help" || name == "-h") {
            help = true;
            continue;
        }
        if (name == "--version") {
            version = true;
            continue;
        }
        if (one_of(kProgramOptions, name)) {
            if (!program_option) program_option = name;
            continue;
        }
        if (name != "--demo" && !one_of(kBatchOptions, name)) {
            return failure(argument + ": unknown option");
        }
        if (one_of(seen, name)) return failure(name + ": given twice");
        seen.push_back(name);
        if ((name == "--saved" || name == "--output" || name == "--picture") && value->empty()) {
            return failure(name + ": needs a file name");
        }
        if (name == "--print") {
            print = true;
        } else if (name == "--check") {
            check = true;
        } else if (name == "--json") {
            options.json = true;
        } else if (name == "--mark-faults") {
            options.mark_faults = true;
        } else if (name == "--picture") {
            picture = true;
            options.picture = *value;
        } else if (name == "--demo") {
            options.demo = true;
        } else if (name == "--saved") {
            options.saved = *value;
        } else if (name == "--highlight") {
            options.highlight = true;
            options.highlight_path = *value;
        } else if (name == "--start") {
            if (*value != "0" && *value != "1") {
                return failure("--start " + *value + ": expected 0 or 1");
            }
            start_given = true;
            options.start = *value == "1" ? 1 : 0;
        } else if (name == "--output") {
            options.output = *value;
        }
    }

    BatchParse parsed;
    if (help || version) {
        parsed.action = help ? BatchAction::Help : BatchAction::Version;
        return parsed;
    }
    const char* command = print ? "--print" : check ? "--check" : "--picture";
    if (!print && !picture && !check) {
        return failure(seen.front() + ": needs --print, --check or --picture");
    }
    if (print + picture + check > 1) {
        return failure(std::string(print && picture ? "--picture" : "--check") +
                       ": cannot be combined with " + (print ? "--print" : "--picture"));
    }
    if (program_option) {
        return failure(*program_option + ": cannot be combined with " + command +
                       " (a batch run starts no screen)");
    }
    if (picture) {
        for (const char* print_only : {"--saved", "--start", "--output"}) {
            if (one_of(seen, print_only))
                return failure(std::string(print_only) + ": needs --print");
        }
    }
    if (check) {
        for (const char* not_with_check :
             {"--saved", "--highlight", "--start", "--output", "--mark-faults"}) {
            if (one_of(seen, not_with_check)) {
                return failure(std::string(not_with_check) + ": cannot be combined with --check");
            }
        }
    }
    if (options.json && !check) return failure("--json: needs --check");
    if (options.mark_faults && !options.saved.empty()) {
        return failure("--mark-faults: cannot be combined with --saved (a saved FAT has no files)");
    }
    if (!options.saved.empty() && options.highlight) {
        return failure("--highlight: cannot be combined with --saved (a saved FAT has no files)");
    }
    if (options.highlight && start_given && options.start == 1) {
        return failure(
            "--start 1: cannot be combined with --highlight (a HighLight map is "
            "numbered from 0)");
    }
    const bool has_input = options.demo || !options.saved.empty();
    if (positional.size() > (has_input ? 0u : 1u)) {
        const std::string& extra = positional[has_input ? 0 : 1];
        return failure(extra + ": unexpected argument (" + command + " reads one SOURCE)");
    }
    if (!positional.empty()) options.source = positional.front();
    if (options.demo && !options.saved.empty()) {
        return failure("--demo: cannot be combined with --saved");
    }
    if (!has_input && options.source.empty()) {
        return failure(std::string(command) +
                       ": needs a SOURCE (an image, a block device, "
                       "IMAGE@N or --demo)");
    }
    options.command = print   ? BatchCommand::Print
                      : check ? BatchCommand::Check
                              : BatchCommand::Picture;

    // What the run reads must not be what it writes.
    std::vector<host::FileIdentity> inputs;
    if (!options.source.empty()) {
        if (auto identity = host::identity_of(host::split_volume_path(options.source).path)) {
            inputs.push_back(*identity);
        }
    }
    if (!options.saved.empty()) {
        if (auto identity = host::identity_of(options.saved)) inputs.push_back(*identity);
    }
    for (const auto& [option, file] :
         {std::pair{"--output", options.output}, std::pair{"--picture", options.picture}}) {
        if (file.empty()) continue;
        if (auto refused = host::output_file_refusal(file, inputs)) {
            return failure(std::string(option) + " " + file + ": " + *refused);
        }
    }
    parsed.action = BatchAction::Run;
    parsed.options = std::move(options);
    return parsed;
}

}  // namespace zv::batch
