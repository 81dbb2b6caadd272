#include "view/map_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/dos/mounts.h"
#include "tests/support/fake_machine.h"
#include "tests/support/temp_tree.h"
#include "tests/support/unprivileged.h"
#include "tests/view/stored_map.h"

namespace zv::test {
namespace {

namespace fs = std::filesystem;

// ---- Maps that a test command leaves in the store, as a finished build would ----

template <int Lines, uint32_t Start>
void plain_map(Program& program) {
    store_map(program, Lines, Start);
}

const std::string kHighlightChars =
    std::string("\xC5\xD0") + "\xD0\xD0\xC5" + "PE0B" + "\xC2\xB0" + std::string(64 - 11, 'P');
const std::string kHighlightExported =
    "SS" + std::string("ppe") + "PE0B" + "bo" + std::string(64 - 11, 'P');

void highlight_map(Program& program) {
    store_map(program, 0);
    store_line(program, 0, 0, kHighlightChars);
    store_line(program, 1, 64, std::string(64, 'E'));
}

// A FAT whose data ends one entry into the second line.
void partial_map(Program& program) {
    store_map(program, 1, 1);
    store_line(program, 1, 65, "E");
}

// Every slot of the store holds a line, and the 48 bytes behind the last one begin like a
// line: nothing past slot 1637 may be taken for one.
void full_store_map(Program& program) {
    store_map(program, kSlotCount, 1);
    std::fill(program.map_store.begin() + kSlotCount * kSlotSize, program.map_store.end(), '0');
}

class MapExportTest : public ::testing::Test {
  protected:
    // A program with drive C: on the test directory and the map commands of the test.
    struct Run {
        explicit Run(const fs::path& dir) : machine(drives(dir)), program(machine, commands()) {}
        static host::DriveTable drives(const fs::path& dir) {
            host::DriveTable table;
            table[2] = host::mount_directory(dir.string()).drive;
            return table;
        }
        static CommandTable commands() {
            return {{'M', plain_map<2, 1>},   {'Z', plain_map<2, 0>},   {'H', highlight_map},
                    {'P', partial_map},       {'4', plain_map<4, 1>},   {'0', plain_map<10, 1>},
                    {'7', plain_map<790, 1>}, {'8', plain_map<791, 1>}, {'K', plain_map<1024, 1>},
                    {'F', full_store_map},    {'S', save_map_command}};
        }
        // Runs the script to its end; it must reach the menu's X.
        void to_exit() { EXPECT_EQ(program.run(), 0); }
        // Runs until the script runs out, at the wait that the test looks at.
        void until_keys_run_out() { EXPECT_THROW(program.run(), KeyScriptExhausted); }

        FakeMachine machine;
        Program program;
    };

    // DOS names are upper case on the host too, whatever case the user typed.
    std::string file(const char* name) const { return tree.read(name); }

    TempTree tree{"export"};
    const fs::path dir = tree.root();
};

// What a line of the file must hold: reference, ": ", the 64 characters, CR LF.
std::string file_line(uint32_t reference, const std::string& chars) {
    return eight_digits(reference) + ": " + chars + "\r\n";
}
std::string first_chars(int k) {
    return "SS" + varied_chars(k).substr(2);
}
// The attributes of cells `from` to `from` + `count` − 1 of `row` as hexadecimal pairs.
std::string attribute_run(const FakeMachine& machine, int row, int from, int count) {
    std::string out;
    for (int column = from; column < from + count; ++column) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", machine.attribute_at(row, column));
        out += pair;
    }
    return out;
}
std::string repeated(const char* pair, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += pair;
    return out;
}

TEST_F(MapExportTest, ExportsMatchTheTextLayoutByteForByte) {
    struct Case {
        const char* map;
        char command;
        std::string expected;
    };
    const Case cases[] = {
        {"plain, start reference 1", 'M',
         file_line(1, first_chars(0)) + file_line(65, varied_chars(1))},
        {"plain, start reference 0", 'Z',
         file_line(0, first_chars(0)) + file_line(64, varied_chars(1))},
        {"HighLight with entries 0 and 1 marked", 'H',
         file_line(0, kHighlightExported) + file_line(64, std::string(64, 'E'))},
        {"a partial last line", 'P',
         file_line(1, first_chars(0)) + file_line(65, "E" + std::string(63, ' '))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.map);
        fs::remove(dir / "OUT.TXT");
        Run run(dir);
        run.machine.type(std::string(1, c.command) + "SOUT.TXT\rX");
        run.to_exit();
        EXPECT_EQ(file("OUT.TXT"), c.expected);
        EXPECT_EQ(run.program.output.open, 0) << "the export file was left open";
    }
}

TEST_F(MapExportTest, WritesWholeLinesOnceSixtyThousandBytesAreCollected) {
    struct Case {
        char command;
        std::vector<size_t> writes;
    };
    const Case cases[] = {
        {'7', {60040}},
        {'8', {60040, 76}},
        {'F', {60040, 60040, 4408}},
        {'K', {60040, 17784}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        fs::remove(dir / "BIG.TXT");
        Run run(dir);
        run.machine.type(std::string(1, c.command) + "SBIG.TXT\rX");
        run.to_exit();
        std::vector<size_t> requested;
        for (const WriteRecord& w : run.machine.write_log()) {
            requested.push_back(w.requested);
            EXPECT_EQ(w.written, w.requested);
        }
        EXPECT_EQ(requested, c.writes);
        size_t total = 0;
        for (size_t w : c.writes) total += w;
        EXPECT_EQ(fs::file_size(dir / "BIG.TXT"), total);
    }
    // The last of them, a volume's largest map, line by line.
    const std::string big = file("BIG.TXT");
    ASSERT_EQ(big.size(), 77824u);
    EXPECT_EQ(big.substr(0, 76), file_line(1, first_chars(0)));
    EXPECT_EQ(big.substr(76 * 1023), file_line(1 + 64 * 1023, varied_chars(1023)));
}

TEST_F(MapExportTest, AShorterMapAfterALongerOneWritesOnlyItsOwnLines) {
    Run run(dir);
    run.machine.type("0SA.TXT\r4SB.TXT\rX");
    run.to_exit();
    EXPECT_EQ(file("A.TXT").size(), 10u * 76);
    const std::string b = file("B.TXT");
    ASSERT_EQ(b.size(), 4u * 76);
    EXPECT_EQ(b.substr(3 * 76), file_line(1 + 64 * 3, varied_chars(3)));
}

TEST_F(MapExportTest, NoMapYetIsRefusedWithoutAsking) {
    {
        Run run(dir);
        run.machine.type("S");
        run.until_keys_run_out();  // at the refusal's key wait
        const std::string refusal = "You must view \"Map\" (Fat or Fat file) first.  PRESS ANY KEY";
        EXPECT_EQ(run.machine.text(0).substr(0, refusal.size()), refusal);
        EXPECT_EQ(run.machine.attribute_at(0, 0), 0x0C);
        EXPECT_EQ(run.machine.bells(), 1);
    }
    Run run(dir);
    run.machine.type("S X");  // any key goes back to the menu, where X ends the run
    run.to_exit();
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(MapExportTest, TheReplaceQuestion) {
    struct Case {
        const char* answer;
        bool replaced;
        const char* waits_at;  // the start of row 0 when the script runs out
    };
    const Case cases[] = {
        {"y", true, nullptr},
        {"Y", true, nullptr},
        {"n", false, " Save \"MAP\" to a File "},
        {"\x1b", false, " Save \"MAP\" to a File "},
        {"Q", false, nullptr},  // the question still waits
    };
    const std::string exported = file_line(1, first_chars(0)) + file_line(65, varied_chars(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        std::ofstream(dir / "OLD.TXT") << "old content";
        Run run(dir);
        run.machine.type(std::string("MSold.txt\r") + c.answer);
        if (c.replaced) run.machine.type("X");
        if (c.replaced) {
            run.to_exit();
        } else {
            run.until_keys_run_out();
        }
        EXPECT_EQ(file("OLD.TXT"), c.replaced ? exported : "old content");
        if (!c.replaced && c.waits_at) {
            EXPECT_EQ(run.machine.text(0).substr(0, 22), c.waits_at);
            EXPECT_EQ(run.machine.text(6),
                      std::string(" Enter [path]filename > ") + std::string(56, ' '));
        }
        if (!c.replaced && !c.waits_at) {
            EXPECT_EQ(run.machine.text(9).substr(0, 34), " File exists, Replace it?     Y/N ");
        }
    }
}

// C1h 81h is an overlong form of "A", which no DOS name stands for: A.TXT is new, so
// nothing asks, and the Y meant for a question falls to the menu.
TEST_F(MapExportTest, ANameBesideOneThatIsNotUtf8IsANewFile) {
    const std::string overlong = "\xC1\x81.TXT";
    tree.write(overlong, "not a map");
    Run run(dir);
    run.machine.type("MSA.TXT\rYX");
    run.to_exit();
    EXPECT_EQ(file("A.TXT"), file_line(1, first_chars(0)) + file_line(65, varied_chars(1)));
    EXPECT_EQ(file(overlong.c_str()), "not a map");
}

TEST_F(MapExportTest, AMissingDirectoryGivesPathErrorThenTheSaveScreen) {
    {
        Run run(dir);
        run.machine.type("MSnodir\\map.txt\r");
        run.until_keys_run_out();
        EXPECT_EQ(run.machine.text(9).substr(0, 26), " Path error  PRESS ANY KEY");
        EXPECT_EQ(run.machine.attribute_at(9, 1), 0x0C);
    }
    Run run(dir);
    run.machine.type("MSnodir\\map.txt\r ");
    run.until_keys_run_out();
    EXPECT_EQ(run.machine.text(0).substr(0, 22), " Save \"MAP\" to a File ");
    EXPECT_EQ(run.machine.text(9), std::string(80, ' '));
}

// Opening these answers "access denied"; creating over them without asking would
// empty a file that the user may not even be able to read.
TEST_F(MapExportTest, ADirectoryOfTheNameIsAskedAboutThenRefused) {
    fs::create_directory(dir / "SUB");
    Run run(dir);
    run.machine.type("MSsub\ry");
    run.until_keys_run_out();  // the replace question came, and Y met the creation error
    EXPECT_EQ(run.machine.text(9).substr(0, 34), " File exists, Replace it?     Y/N ");
    EXPECT_EQ(run.machine.text(10).substr(0, 35), " Error creating file!  PRESS ANY KE");
    EXPECT_EQ(run.machine.bells(), 2);
}

TEST_F(MapExportTest, AWriteOnlyFileIsAskedAboutAndNLeavesIt) {
    // Creation would succeed here and empty the file: only the question protects it. The
    // file is made by the user who runs the program, since root could read it anyway.
    enum Outcome { kAsked, kFileNotMade, kNotAsked, kSaveScreenNotBack };
    const int outcome = as_unprivileged(
        [this] {
            std::ofstream(dir / "LOCKED.TXT") << "keep me";
            std::error_code error;
            fs::permissions(dir / "LOCKED.TXT", fs::perms::owner_write, error);
            if (error) return int{kFileNotMade};
            {
                Run run(dir);
                run.machine.type("MSlocked.txt\r");
                run.until_keys_run_out();
                if (run.machine.text(9).substr(0, 34) != " File exists, Replace it?     Y/N ") {
                    return int{kNotAsked};
                }
            }
            Run run(dir);
            run.machine.type("MSlocked.txt\rn");
            run.until_keys_run_out();
            if (run.machine.text(0).substr(0, 22) != " Save \"MAP\" to a File ") {
                return int{kSaveScreenNotBack};
            }
            return int{kAsked};
        },
        {dir});
    EXPECT_EQ(outcome, kAsked);
    fs::permissions(dir / "LOCKED.TXT", fs::perms::owner_read, fs::perm_options::add);
    EXPECT_EQ(file("LOCKED.TXT"), "keep me");
}

TEST_F(MapExportTest, AFailedWriteStopsTheExportAndKeepsWhatWasWritten) {
    using Write = std::pair<size_t, size_t>;  // bytes requested, bytes written
    struct Case {
        const char* shows;
        char command;
        int lines;
        size_t budget;  // the bytes that the disk takes in all
        std::vector<Write> writes;
    };
    const Case cases[] = {
        {"a short second write keeps the complete first one",
         'K',
         1024,
         60040 + 100,
         {{60040, 60040}, {17784, 100}}},
        {"a write that moves nothing is a failure too", '4', 4, 0, {{4 * 76, 0}}},
        {"a short first write", '4', 4, 10, {{4 * 76, 10}}},
    };
    const std::string error = "Error Writing to file (space or other problem) ";
    const std::string message = error + " PRESS ANY KEY";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shows);
        std::string whole;
        for (int k = 0; k < c.lines; ++k) {
            whole += file_line(1 + 64 * static_cast<uint32_t>(k),
                               k == 0 ? first_chars(0) : varied_chars(k));
        }
        const std::string command = std::string(1, c.command) + "SFULL.TXT\r";
        fs::remove(dir / "FULL.TXT");
        {
            Run run(dir);
            run.machine.limit_writes(c.budget);
            run.machine.type(command);
            run.until_keys_run_out();  // at the error's key wait
            // Two rows below the name, and nothing between.
            EXPECT_EQ(run.machine.text(8), std::string(80, ' '));
            EXPECT_EQ(run.machine.text(9).substr(0, message.size()), message);
            EXPECT_EQ(attribute_run(run.machine, 9, 0, static_cast<int>(error.size())),
                      repeated("0C", error.size()));
            EXPECT_EQ(run.machine.bells(), 1);
            std::vector<Write> writes;
            for (const WriteRecord& w : run.machine.write_log()) {
                writes.push_back({w.requested, w.written});
            }
            EXPECT_EQ(writes, c.writes) << "the writes up to the failed one, and none after it";
        }
        fs::remove(dir / "FULL.TXT");
        Run run(dir);
        run.machine.limit_writes(c.budget);
        run.machine.type(command + " X");  // a key, the menu, X
        run.to_exit();
        EXPECT_EQ(run.program.output.open, 0) << "the export file was left open";
        EXPECT_EQ(file("FULL.TXT"), whole.substr(0, c.budget));
    }
}

TEST_F(MapExportTest, TheSaveScreenAndTheReplaceQuestionAsDrawn) {
    struct Piece {
        int row;
        int column;
        std::string text;
        const char* attribute;
    };
    const Piece save_screen[] = {
        {0, 0, " Save \"MAP\" to a File ", "1F"},
        {0, 22, "   Esc aborts", "07"},
        {2, 0, "TIP: Use \"PAIRLOM\" (see \"LISTORA.DOC\") to compare two \"map\" files.", "0F"},
        {3, 0, "NOTE: If you \"HighLighted\" a file`s clusters (last \"map\" view),", "0E"},
        {4, 0, "the file`s clusters will be in lower case.", "0E"},
        {6, 0, " Enter [path]filename > ", "0B"},
    };
    const auto check = [](const FakeMachine& machine, const Piece& piece) {
        SCOPED_TRACE(piece.text);
        EXPECT_EQ(machine.text(piece.row).substr(piece.column, piece.text.size()), piece.text);
        EXPECT_EQ(
            attribute_run(machine, piece.row, piece.column, static_cast<int>(piece.text.size())),
            repeated(piece.attribute, piece.text.size()));
    };
    {
        Run run(dir);
        run.machine.type("MS");
        run.until_keys_run_out();  // at the name prompt
        for (const Piece& piece : save_screen) check(run.machine, piece);
        EXPECT_EQ(run.machine.text(1), std::string(80, ' '));
        EXPECT_EQ(run.machine.text(5), std::string(80, ' '));
        EXPECT_EQ(run.machine.hardware_cursor(), (CursorPosition{6, 24}));
    }
    std::ofstream(dir / "OLD.TXT") << "old content";
    Run run(dir);
    run.machine.type("MSold.txt\r");
    run.until_keys_run_out();  // at the question
    check(run.machine, {6, 24, "old.txt", "0F"});
    check(run.machine, {9, 0, " File exists, Replace it? ", "0C"});
    check(run.machine, {9, 26, "    Y/N ", "0F"});
    EXPECT_EQ(run.machine.hardware_cursor(), (CursorPosition{9, 34}));
    EXPECT_EQ(run.machine.bells(), 1);
}

// Records what the export does with its files, and the closing screen as it stands when
// the closing delay starts.
class WatchedMachine : public FakeMachine {
  public:
    using FakeMachine::FakeMachine;

    DosResult open_file(const std::string& path) override {
        const DosResult result = FakeMachine::open_file(path);
        if (result.ok()) open_handles.insert(result.value);
        return result;
    }
    DosResult create_file(const std::string& path, uint8_t attribute) override {
        const DosResult result = FakeMachine::create_file(path, attribute);
        if (result.ok()) open_handles.insert(result.value);
        create_attributes.push_back(attribute);
        return result;
    }
    uint16_t close_file(uint16_t handle) override {
        open_handles.erase(handle);
        return FakeMachine::close_file(handle);
    }
    uint16_t get_tick_count() override {
        const uint16_t now = FakeMachine::get_tick_count();
        if (!write_log().empty() && !back_at_menu) {
            if (closing_rows.empty()) {
                for (int row = 0; row < 25; ++row) {
                    closing_rows.push_back(text(row));
                    closing_attributes.push_back(attributes(row));
                }
                closing_cursor = hardware_cursor();
                first_tick = now;
            }
            last_tick = now;
        }
        return now;
    }
    void set_video_mode(uint8_t mode) override {
        if (!write_log().empty()) back_at_menu = true;
        FakeMachine::set_video_mode(mode);
    }

    std::set<uint16_t> open_handles;
    std::vector<uint8_t> create_attributes;
    std::vector<std::string> closing_rows;
    std::vector<std::vector<uint8_t>> closing_attributes;
    CursorPosition closing_cursor{};
    uint16_t first_tick = 0;
    uint16_t last_tick = 0;
    bool back_at_menu = false;
};

TEST_F(MapExportTest, ClosingMessageThenADelayAndEveryFileClosed) {
    std::ofstream(dir / "OLD.TXT") << "old content";
    WatchedMachine machine(Run::drives(dir));
    Program program(machine, Run::commands());
    // Declined once, then replaced: the handle of each existence test must be let go.
    machine.type("MSold.txt\rnold.txt\ryX");
    EXPECT_EQ(program.run(), 0);
    EXPECT_TRUE(machine.open_handles.empty()) << machine.open_handles.size() << " left open";
    EXPECT_EQ(machine.create_attributes, std::vector<uint8_t>{0x20});
    ASSERT_EQ(machine.closing_rows.size(), 25u);
    const std::string saved = "\"Map\" was saved";
    for (int row = 0; row < 25; ++row) {
        std::string expected(80, ' ');
        if (row == 12) expected.replace(32, saved.size(), saved);
        EXPECT_EQ(machine.closing_rows[row], expected) << row;
        EXPECT_EQ(machine.closing_attributes[row], std::vector<uint8_t>(80, 0x0F)) << row;
    }
    EXPECT_EQ(machine.closing_cursor.row, kParkedCursorRow);
    EXPECT_GE(static_cast<uint16_t>(machine.last_tick - machine.first_tick), 20);
}

// Marked characters in every part of a line, past the first line too: the ends of lines,
// where a line's text is no whole number of words, and a marked free cluster.
void marks_everywhere_map(Program& program) {
    store_map(program, 3, 0);
    std::string chars = varied_chars(1);
    for (const int j : {0, 7, 8, 55, 56, 62, 63}) chars[j] = static_cast<char>(chars[j] | 0x80);
    store_line(program, 1, 64, chars);
    store_line(program, 2, 128, std::string(63, 'P') + "\xB0");
}

TEST_F(MapExportTest, MarkedCharactersAreLowerCaseWhereverTheyStand) {
    std::string expected_1 = varied_chars(1);
    for (const int j : {0, 7, 8, 55, 56, 62, 63}) {
        expected_1[j] = expected_1[j] == '0' ? 'o' : static_cast<char>(expected_1[j] + 0x20);
    }
    FakeMachine machine(Run::drives(dir));
    Program program(machine, {{'L', marks_everywhere_map}, {'S', save_map_command}});
    machine.type("LSMARKS.TXT\rX");
    EXPECT_EQ(program.run(), 0);
    EXPECT_EQ(file("MARKS.TXT"), file_line(0, first_chars(0)) + file_line(64, expected_1) +
                                     file_line(128, std::string(63, 'P') + "o"));
}

}  // namespace
}  // namespace zv::test
