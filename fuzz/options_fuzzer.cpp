// Arbitrary command lines through the option parser, with mounters that only note what
// they are asked for: the parser must end, and either fail with a message and status 2
// having mounted nothing, or answer --help or --version having mounted nothing, or run
// with C: on the working directory and exactly the drives that its options asked for,
// keys no more than were written, --screen only with --headless, and a command tail of
// the words that follow the options, cut at 127 characters.
//
// Input: the arguments, each ended by 00h. "%/" in an argument stands for a scratch folder
// that holds "d" (a directory), "i" (an image) and "bad" (a file that holds no volume), so
// that "--mount E=%/i@2" gets past the parser's checks of the path to the mounters.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "console/exit_status.h"
#include "host/dos/command_tail.h"
#include "host/linux/options.h"
#include "tests/support/inert_drive.h"

namespace {

using namespace zv::host;
using zv::test::InertDrive;

constexpr size_t kMostArguments = 32;
const char* const kWorkingDirectory = "/working/directory";

[[noreturn]] void fail(const std::string& what, const std::vector<std::string>& arguments) {
    std::fprintf(stderr, "options: %s; arguments:", what.c_str());
    for (const auto& argument : arguments) std::fprintf(stderr, " [%s]", argument.c_str());
    std::fprintf(stderr, "\n");
    std::abort();
}

std::filesystem::path scratch;

void remove_scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

struct Calls {
    int directories = 0;
    int images = 0;
    int demos = 0;
};

Mounters noting_mounters(Calls& calls) {
    Mounters mounters;
    mounters.directory = [&calls](const std::string& path) {
        ++calls.directories;
        return MountResult{std::make_unique<InertDrive>(path), ""};
    };
    mounters.image = [&calls](const std::string& path, int partition) {
        ++calls.images;
        if (partition < 0 || partition > 128) std::abort();
        if (std::filesystem::path(path).filename() == "bad")
            return MountResult{nullptr, "no FAT volume found"};
        struct stat info {};
        std::optional<FileIdentity> identity;
        if (stat(path.c_str(), &info) == 0)
            identity = FileIdentity{static_cast<uint64_t>(info.st_dev), info.st_ino};
        return MountResult{std::make_unique<InertDrive>(path, identity), ""};
    };
    mounters.demo = [&calls] {
        ++calls.demos;
        return MountResult{std::make_unique<InertDrive>("demo"), ""};
    };
    return mounters;
}

size_t mounted(const DriveTable& drives) {
    return static_cast<size_t>(
        std::count_if(drives.begin(), drives.end(), [](const auto& d) { return d != nullptr; }));
}

bool printable(const std::string& word) {
    return std::all_of(word.begin(), word.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Paths that exist, so that a mount gets past its stat and reaches the mounters.
    char name[] = "/tmp/zv-options-fuzzer-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    scratch = name;
    std::atexit(remove_scratch);
    std::filesystem::create_directory(scratch / "d");
    for (const char* name_of_file : {"i", "bad"}) {
        std::FILE* file = std::fopen((scratch / name_of_file).c_str(), "w");
        if (file == nullptr) std::abort();
        std::fclose(file);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> arguments;
    for (size_t at = 0; at < size && arguments.size() < kMostArguments;) {
        const auto* end = static_cast<const uint8_t*>(std::memchr(data + at, 0, size - at));
        const size_t length = end ? static_cast<size_t>(end - (data + at)) : size - at;
        std::string argument(reinterpret_cast<const char*>(data + at), length);
        for (size_t mark = argument.find("%/"); mark != std::string::npos;
             mark = argument.find("%/", mark + scratch.native().size() + 1)) {
            argument.replace(mark, 1, scratch.native());
        }
        arguments.push_back(std::move(argument));
        at += length + 1;
    }

    Calls calls;
    const ParsedOptions parsed =
        parse_options(arguments, noting_mounters(calls), kWorkingDirectory);
    const int calls_made = calls.directories + calls.images + calls.demos;
    switch (parsed.action) {
        case OptionsAction::Fail:
            if (parsed.error.empty()) fail("a failure without a message", arguments);
            if (parsed.status != zv::exit_status::kOptionError)
                fail("status " + std::to_string(parsed.status) + " with mounters that never fail",
                     arguments);
            if (mounted(parsed.drives) != 0) fail("a failure left drives mounted", arguments);
            return 0;
        case OptionsAction::Help:
        case OptionsAction::Version:
            if (calls_made != 0 || mounted(parsed.drives) != 0)
                fail("--help or --version mounted a drive", arguments);
            return 0;
        case OptionsAction::Run:
            break;
    }

    const auto* c = dynamic_cast<const InertDrive*>(parsed.drives[kWorkingDirectoryDrive].get());
    if (c == nullptr || c->origin != kWorkingDirectory)
        fail("C: is not the working directory", arguments);
    if (mounted(parsed.drives) != static_cast<size_t>(calls_made))
        fail("drives mounted other than those the mounters made", arguments);
    if (calls.demos != 0 && !parsed.drives[kDemoDrive]) fail("--demo is not D:", arguments);

    const RunSettings& settings = parsed.settings;
    if (!settings.screen_file.empty() && !settings.headless)
        fail("--screen without --headless", arguments);
    size_t written = 0;
    for (const auto& argument : arguments) written += argument.size();
    if (settings.keys.size() > written) fail("more keys than were written", arguments);

    // The tail is what follows the options, word for word.
    const auto& words = settings.tail_words;
    if (words.size() > arguments.size() ||
        !std::equal(words.begin(), words.end(), arguments.end() - words.size()))
        fail("the tail words are not the last arguments", arguments);
    const zv::CommandTail tail = make_command_tail(words);
    if (tail[0] > kLongestCommandTail) fail("a command tail over 127 characters", arguments);
    if (std::all_of(words.begin(), words.end(), printable)) {
        std::string text;
        for (const auto& word : words) text += " " + word;
        text.resize(std::min(text.size(), kLongestCommandTail));
        if (tail[0] != text.size() || !std::equal(text.begin(), text.end(), tail.begin() + 1))
            fail("the command tail is not the words", arguments);
        if (text.size() < kLongestCommandTail && tail[1 + text.size()] != '\r')
            fail("no CR after the command tail", arguments);
    }
    return 0;
}
