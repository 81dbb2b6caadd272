// What the batch options may be combined with, and the status of each refusal.
#include "batch/batch_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/temp_tree.h"

namespace zv::batch {
namespace {

// `parsed` is assigned afresh for each command line, and each block first asserts that the action
// is Run, with the parser's error in the message, before it looks at the options. The image holds
// the single byte "x" and is still accepted as a SOURCE: whether it contains a FAT volume is not
// decided while the options are read.
TEST(BatchOptions, TheSynopsisIsRead) {
    zv::test::TempTree tree{"batch-options"};
    const std::string image = tree.path("disk.img").string();
    tree.write("disk.img", "x");
    // The highlight path comes back just as it was written, backslash and all. --output is given
    // here in the form with an equals sign, whereas --highlight takes its value from the next
    // word.
    BatchParse parsed = parse_batch_options(
        {"--print", image, "--highlight", "A\\B.TXT", "--output=" + tree.path("map.txt").string()});
    ASSERT_EQ(parsed.action, BatchAction::Run) << parsed.error;
    EXPECT_EQ(parsed.options.command, BatchCommand::Print);
    EXPECT_EQ(parsed.options.source, image);
    EXPECT_EQ(parsed.options.highlight_path, "A\\B.TXT");

    // --saved takes the place of the SOURCE, so no further file is named. Start 1 is accepted
    // here, while the table of faults below refuses it together with --highlight.
    parsed = parse_batch_options({"--print", "--saved", image, "--start", "1"});
    ASSERT_EQ(parsed.action, BatchAction::Run) << parsed.error;
    EXPECT_EQ(parsed.options.saved, image);
    EXPECT_EQ(parsed.options.start, 1u);

    parsed = parse_batch_options({"--picture", "map.png", "--demo"});
    ASSERT_EQ(parsed.action, BatchAction::Run) << parsed.error;
    EXPECT_EQ(parsed.options.command, BatchCommand::Picture);
    EXPECT_TRUE(parsed.options.demo);

    parsed = parse_batch_options({"--check", image, "--json"});
    ASSERT_EQ(parsed.action, BatchAction::Run) << parsed.error;
    EXPECT_EQ(parsed.options.command, BatchCommand::Check);
    EXPECT_TRUE(parsed.options.json);

    parsed = parse_batch_options({"--print", "--demo", "--mark-faults"});
    ASSERT_EQ(parsed.action, BatchAction::Run) << parsed.error;
    EXPECT_TRUE(parsed.options.mark_faults);

    // --owner's LIST is every word after its SOURCE, wherever the options stand.
    parsed = parse_batch_options({"--owner", image, "26", "--json", "100-200", "26"});
    ASSERT_EQ(parsed.action, BatchAction::Run) << parsed.error;
    EXPECT_EQ(parsed.options.command, BatchCommand::Owner);
    EXPECT_EQ(parsed.options.source, image);
    EXPECT_EQ(parsed.options.owner_list, (std::vector<UnitRange>{{26, 26}, {100, 200}, {26, 26}}));
    // With --demo there is no SOURCE word, so the first bare word, 0-7, already belongs to the
    // list. With an image it would be the second bare word.
    parsed = parse_batch_options({"--sectors", "--owner", "--demo", "0-7"});
    ASSERT_EQ(parsed.action, BatchAction::Run) << parsed.error;
    EXPECT_TRUE(parsed.options.sectors);
    EXPECT_EQ(parsed.options.owner_list, (std::vector<UnitRange>{{0, 7}}));
    // A ddrescue map stands in for the LIST, which stays empty. Giving both is an error, and so is
    // giving neither.
    parsed = parse_batch_options({"--owner", image, "--ddrescue", "rescue.map"});
    ASSERT_EQ(parsed.action, BatchAction::Run) << parsed.error;
    EXPECT_EQ(parsed.options.ddrescue, "rescue.map");
    EXPECT_TRUE(parsed.options.owner_list.empty());

    // NotBatch means that the command line belongs to the interactive program. The word --print
    // alone does not make a batch run: here it is the value of --keys, and in the next case it
    // stands after "--", where words are no longer read as options.
    EXPECT_EQ(parse_batch_options({"--demo", "--keys", "--print"}).action, BatchAction::NotBatch)
        << "the value of --keys is no option";
    EXPECT_EQ(parse_batch_options({"--demo", "--", "--print"}).action, BatchAction::NotBatch);
    // Help wins although the SOURCE that --print needs is missing; without --help the same line
    // would be refused.
    EXPECT_EQ(parse_batch_options({"--print", "--help"}).action, BatchAction::Help);
}

// Covers refusals that depend on the words alone and those that depend on what a path names, such
// as an output that is also the input, a device, a FIFO or a directory. All of them come from
// parse_batch_options() itself, before any command is run.
TEST(BatchOptions, FaultsAreOptionErrors) {
    zv::test::TempTree tree{"batch-options"};
    const std::string image = tree.path("disk.img").string();
    tree.write("disk.img", "x");
    const std::string fifo = tree.path("fifo").string();
    // The FIFO has no reader, so opening it for writing in the ordinary way would block. The case
    // that names it as the picture has to be refused by the kind of file it is.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The messages are fragments to be found anywhere in the error, so some rows give just the
    // option and the start of the reason. Where two options clash, the fragment also fixes which
    // of them is blamed: --check with --print names --check, but --check with --highlight names
    // --highlight. 18446744073709551616 is 2 to the 64th, one more than 64 bits can hold. In
    // output_onto_source_partition the source carries "@2", and the output must still be
    // recognised as the same image file.
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {"unknown", {"--print", "--demo", "--colour"}, "--colour: unknown option"},
        {"check_and_print", {"--check", "--demo", "--print"}, "--check: cannot be combined"},
        {"check_and_picture", {"--check", "--demo", "--picture", "p.png"}, "--check: cannot"},
        {"check_with_highlight",
         {"--check", "--demo", "--highlight", "A"},
         "--highlight: cannot be combined with --check"},
        {"check_with_output", {"--check", "--demo", "--output", "x"}, "--output: cannot be"},
        {"check_marking", {"--check", "--demo", "--mark-faults"}, "--mark-faults: cannot be"},
        {"json_with_print",
         {"--print", "--demo", "--json"},
         "--json: cannot be combined with --print"},
        {"json_with_picture", {"--picture", "p.png", "--demo", "--json"}, "--json: cannot be"},
        {"owner_without_list",
         {"--owner", image},
         "--owner: needs a LIST of clusters or --ddrescue"},
        {"owner_sectors_without_list",
         {"--owner", "--demo", "--sectors"},
         "needs a LIST of sectors"},
        {"owner_list_and_ddrescue",
         {"--owner", image, "26", "--ddrescue", "m"},
         "--ddrescue: cannot be combined with a LIST (26)"},
        {"owner_sectors_and_ddrescue",
         {"--owner", image, "--sectors", "--ddrescue", "m"},
         "--sectors: cannot be combined with --ddrescue"},
        {"owner_backwards",
         {"--owner", image, "26", "200-100"},
         "--owner 200-100: the range is written backwards"},
        {"owner_not_a_number", {"--owner", image, "0x1A"}, "--owner 0x1A: not a number or a range"},
        {"owner_negative", {"--owner", image, "-5"}, "-5: unknown option"},
        {"owner_open_range", {"--owner", image, "5-"}, "--owner 5-: not a number"},
        {"owner_past_2_64", {"--owner", image, "18446744073709551616"}, "not a number"},
        {"owner_without_source", {"--owner"}, "--owner: needs a SOURCE"},
        {"owner_and_check",
         {"--owner", image, "2", "--check"},
         "--owner: cannot be combined with --check"},
        {"owner_highlight",
         {"--owner", image, "2", "--highlight", "A"},
         "--highlight: cannot be combined with --owner"},
        {"owner_output", {"--owner", image, "2", "--output", "x"}, "--output: needs --print"},
        {"sectors_without_owner", {"--check", image, "--sectors"}, "--sectors: needs --owner"},
        {"ddrescue_without_owner",
         {"--check", image, "--ddrescue", "m"},
         "--ddrescue: needs --owner"},
        {"mark_faults_saved",
         {"--print", "--saved", image, "--mark-faults"},
         "--mark-faults: cannot be combined with --saved"},
        {"missing_value", {"--print", "--demo", "--output"}, "--output: needs a value"},
        {"missing_source", {"--print"}, "--print: needs a SOURCE"},
        {"two_sources", {"--print", image, image}, "unexpected argument"},
        {"source_and_demo", {"--print", "--demo", image}, "unexpected argument"},
        {"bad_start", {"--print", "--demo", "--start", "2"}, "--start 2: expected 0 or 1"},
        {"start_1_highlight",
         {"--print", "--demo", "--start", "1", "--highlight", "A"},
         "a HighLight map is numbered from 0"},
        {"highlight_saved", {"--print", "--saved", image, "--highlight", "A"}, "--saved"},
        {"with_mount", {"--print", "--demo", "--mount", "D=x"}, "--mount: cannot be combined"},
        {"with_headless", {"--headless", "--print", "--demo"}, "--headless: cannot be combined"},
        {"with_keys", {"--print", "--demo", "--keys", "X"}, "--keys: cannot be combined"},
        {"with_screen", {"--print", "--demo", "--screen", "s"}, "--screen: cannot be combined"},
        {"with_tail", {"--print", "--demo", "--", "TAIL"}, "TAIL: unexpected argument"},
        {"print_and_picture", {"--print", "--demo", "--picture", "p.png"}, "--picture"},
        {"output_without_print", {"--output", "x", "--demo"}, "--output: needs --print"},
        {"output_with_picture",
         {"--picture", "p.png", "--demo", "--output", "x"},
         "--output: needs --print"},
        {"twice", {"--print", "--demo", "--start", "0", "--start", "0"}, "given twice"},
        {"output_onto_source", {"--print", image, "--output", image}, "is a mounted image"},
        {"output_onto_source_partition",
         {"--print", image + "@2", "--output", image},
         "is a mounted image"},
        {"output_onto_saved", {"--print", "--saved", image, "--output", image}, "mounted image"},
        {"output_onto_device", {"--print", "--demo", "--output", "/dev/null"}, "is a device"},
        {"picture_onto_fifo", {"--picture", fifo, "--demo"}, "is a FIFO"},
        {"picture_onto_directory", {"--picture", tree.root().string(), "--demo"}, "directory"},
    };
    // `name` appears in each failure message, because all rows share the same three checks. EXPECT
    // lets the remaining rows run after one has failed.
    for (const auto& c : cases) {
        const BatchParse parsed = parse_batch_options(c.arguments);
        EXPECT_EQ(parsed.action, BatchAction::Fail) << c.name;
        // Status 2 is for option errors, apart from the 1 with which the binary reports input that
        // it cannot use. A script can thus tell a wrong command line from a bad image.
        EXPECT_EQ(parsed.status, 2) << c.name;
        EXPECT_NE(parsed.error.find(c.message), std::string::npos)
            << c.name << ": " << parsed.error;
    }
}

}  // namespace
}  // namespace zv::batch
