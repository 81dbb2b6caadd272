// The progress line of a long run: drawn on a terminal only, once the run has passed a
// second, redrawn as the share done grows, and erased at the end; never on a pipe, never
// with --quiet, and never changing what goes to standard output. The clock is the test's,
// so that a run of a few milliseconds can pass for a long one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "batch/progress.h"
#include "host/imaging/demo_volume.h"
#include "tests/support/temp_tree.h"

namespace zv::batch {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Both ends of a pseudo-terminal, closed at the end.
struct Pty {
    int master = -1;
    int slave = -1;
    Pty() {
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) master = slave = -1;
        if (master >= 0) ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
    // Everything written to the terminal since the last call.
    std::string written() const {
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<size_t>(got));
        }
        return text;
    }
};

struct Pipe {
    int ends[2] = {-1, -1};
    Pipe() {
        if (::pipe(ends) == 0) ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    }
    ~Pipe() {
        for (const int end : ends) {
            if (end >= 0) ::close(end);
        }
    }
    std::string written() const {
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<size_t>(got));
        }
        return text;
    }
};

constexpr const char* kErase = "\r\x1b[K";

TEST(ProgressLine, ShowsAfterASecondRedrawsOnChangeAndErasesAtTheEnd) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    Clock::time_point now{};
    ProgressLine line(pty.slave, true, "zv: disk.img", [&] { return now; });

    line.show("reading the FATs", 0, 200);
    now += 900ms;
    line.show("reading the FATs", 20, 200);
    EXPECT_EQ(pty.written(), "") << "a run shorter than a second shows nothing";

    now += 200ms;
    line.show("reading the FATs", 50, 200);
    EXPECT_EQ(pty.written(), std::string(kErase) + "zv: disk.img: reading the FATs 25%");
    line.show("reading the FATs", 51, 200);
    EXPECT_EQ(pty.written(), "") << "the same percent is not drawn again";
    line.show("walking the directories", 1, 3);
    EXPECT_EQ(pty.written(), std::string(kErase) + "zv: disk.img: walking the directories 33%");
    line.show("walking the directories", 7, 0);
    EXPECT_EQ(pty.written(), std::string(kErase) + "zv: disk.img: walking the directories 100%");

    line.clear();
    EXPECT_EQ(pty.written(), kErase);
    line.clear();
    EXPECT_EQ(pty.written(), "") << "a line is erased once";
}

TEST(ProgressLine, NeverOnAPipeNorWhenNotWanted) {
    Pipe pipe;
    Pty pty;
    ASSERT_GE(pipe.ends[1], 0);
    ASSERT_GE(pty.master, 0);
    Clock::time_point now{};
    {
        ProgressLine on_pipe(pipe.ends[1], true, "zv", [&] { return now; });
        ProgressLine unwanted(pty.slave, false, "zv", [&] { return now; });
        for (uint64_t done = 0; done <= 10; ++done) {
            now += 1s;
            on_pipe.show("reading the FATs", done, 10);
            unwanted.show("reading the FATs", done, 10);
        }
    }
    EXPECT_EQ(pipe.written(), "");
    EXPECT_EQ(pty.written(), "");
}

TEST(ProgressLine, ALineWiderThanTheTerminalLosesTheStartOfItsLabel) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    const winsize narrow{24, 19, 0, 0};  // rows, columns
    ASSERT_EQ(::ioctl(pty.slave, TIOCSWINSZ, &narrow), 0);
    Clock::time_point now{};
    ProgressLine line(pty.slave, true, "zv: \xC3\xA9t\xC3\xA9.img", [&] { return now; });
    now += 2s;
    line.show("walking", 1, 2);
    // "zv: été.img: walking 50%" is 26 bytes; 18 are left, from the end, and the cut
    // falls inside the second "é", which goes whole.
    EXPECT_EQ(pty.written(), std::string(kErase) + ".img: walking 50%");
}

TEST(ProgressLine, GoingOutOfScopeErasesAShowingLine) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    Clock::time_point now{};
    {
        ProgressLine line(pty.slave, true, "zv", [&] { return now; });
        now += 2s;
        line.show("looking for lost chains", 1, 2);
    }
    EXPECT_EQ(pty.written(), std::string(kErase) + "zv: looking for lost chains 50%" + kErase);
}

// --check, --mark-faults and --owner of the demo volume through the front end, with standard error
// on `error_fd` and a clock on which every look takes a second.
struct Ran {
    int status = -1;
    std::string out;
};

// `written_file`, when given, is read in place of standard output.
Ran run_slowly(const std::vector<std::string>& arguments, int error_fd,
               const std::string& written_file = {}) {
    const BatchParse parsed = parse_batch_options(arguments);
    EXPECT_EQ(parsed.action, BatchAction::Run) << parsed.error;
    test::TempTree tree("progress");
    const std::string out_path = tree.path("out").string();
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(out, 0);
    BatchHost host{"zanthorvexillian", host::demo_volume_source, out, error_fd,
                   [now = Clock::time_point{}]() mutable { return now += 1s; }};
    Ran ran;
    ran.status = run_batch(parsed.options, host);  // closes `out`
    ran.out = tree.read("out");
    if (!written_file.empty()) {
        std::ifstream written(written_file, std::ios::binary);
        ran.out.assign(std::istreambuf_iterator<char>(written), {});
    }
    return ran;
}

TEST(ProgressLine, ALongCheckShowsItsPhasesOnATerminalOnly) {
    for (const std::vector<std::string>& job : {std::vector<std::string>{"--check", "--demo"},
                                                {"--check", "--demo", "--json"},
                                                {"--print", "--demo", "--mark-faults"},
                                                {"--owner", "--demo", "2-40"}}) {
        const std::string name = job[0] + " " + job.back();
        Pipe pipe;
        Pty pty;
        ASSERT_GE(pipe.ends[1], 0);
        ASSERT_GE(pty.master, 0);

        const Ran on_pipe = run_slowly(job, pipe.ends[1]);
        EXPECT_EQ(pipe.written(), "") << name;

        const Ran on_terminal = run_slowly(job, pty.slave);
        const std::string line = pty.written();
        EXPECT_EQ(line.rfind(kErase, 0), 0u) << name << ": " << line;
        for (const char* phase : {"zanthorvexillian: --demo: reading the FATs ",
                                  "zanthorvexillian: --demo: checking the FAT's entries ",
                                  "zanthorvexillian: --demo: walking the directories "}) {
            EXPECT_NE(line.find(phase), std::string::npos) << name << ": " << phase;
        }
        ASSERT_GE(line.size(), 4u);
        EXPECT_EQ(line.substr(line.size() - 4), kErase) << name << ": the line is erased";
        EXPECT_EQ(line.find('\n'), std::string::npos) << name << ": one line, redrawn in place";
        EXPECT_EQ(on_terminal.status, on_pipe.status) << name;
        EXPECT_EQ(on_terminal.out, on_pipe.out) << name;
        EXPECT_FALSE(on_pipe.out.empty()) << name;

        std::vector<std::string> quiet = job;
        quiet.push_back("--quiet");
        const Ran without_line = run_slowly(quiet, pty.slave);
        EXPECT_EQ(pty.written(), "") << name << " --quiet";
        EXPECT_EQ(without_line.out, on_pipe.out) << name << " --quiet";
    }
}

// The maps and the picture read the FAT a piece at a time and show the share read, on
// standard error only: what they write is the same with the line, on a pipe and quiet.
TEST(ProgressLine, ALongMapOrPictureShowsTheShareOfTheFatReadOnATerminalOnly) {
    test::TempTree tree("progress-maps");
    std::vector<uint8_t> saved = {0xF8, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0xFF, 0xFF};
    saved.resize(2 * 300, 0);
    tree.write("FAT.SAV", saved);
    const std::string saved_path = tree.path("FAT.SAV").string();
    const std::string map_path = tree.path("MAP.TXT").string();
    struct Job {
        std::vector<std::string> arguments;
        std::string label;         // what the line names
        std::string written_file;  // where the output goes, when not standard output
    };
    const std::vector<Job> jobs = {
        {{"--print", "--demo"}, "--demo", ""},
        {{"--print", "--demo", "--highlight", "FRAGMENT.DAT"}, "--demo", ""},
        {{"--print", "--demo", "--start", "1", "--output", "-"}, "--demo", ""},
        {{"--print", "--demo", "--output", "-"}, "--demo", ""},
        {{"--print", "--demo", "--output", map_path}, "--demo", map_path},
        {{"--print", "--saved", saved_path}, saved_path, ""},
        {{"--print", "--saved", saved_path, "--output", map_path}, saved_path, map_path},
        {{"--picture", "-", "--demo"}, "--demo", ""},
        {{"--picture", "-", "--demo", "--highlight", "FRAGMENT.DAT"}, "--demo", ""},
    };
    for (const Job& job : jobs) {
        std::string name;
        for (const std::string& argument : job.arguments) name += argument + " ";
        Pipe pipe;
        Pty pty;
        ASSERT_GE(pipe.ends[1], 0);
        ASSERT_GE(pty.master, 0);

        const Ran on_pipe = run_slowly(job.arguments, pipe.ends[1], job.written_file);
        EXPECT_EQ(on_pipe.status, 0) << name;
        EXPECT_EQ(pipe.written(), "") << name;
        EXPECT_FALSE(on_pipe.out.empty()) << name;

        const Ran on_terminal = run_slowly(job.arguments, pty.slave, job.written_file);
        const std::string head = "zanthorvexillian: " + job.label + ": reading the FAT ";
        EXPECT_EQ(pty.written(),
                  std::string(kErase) + head + "0%" + kErase + head + "100%" + kErase)
            << name;
        EXPECT_EQ(on_terminal.status, on_pipe.status) << name;
        EXPECT_EQ(on_terminal.out, on_pipe.out) << name;

        std::vector<std::string> quiet = job.arguments;
        quiet.push_back("--quiet");
        const Ran without_line = run_slowly(quiet, pty.slave, job.written_file);
        EXPECT_EQ(pty.written(), "") << name << "--quiet";
        EXPECT_EQ(without_line.out, on_pipe.out) << name << "--quiet";
    }
}

}  // namespace
}  // namespace zv::batch
