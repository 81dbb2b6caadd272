// Every batch command line keeps its reading, its status and its message: a record of many
// lines, good and bad, each against what the tool made of it. "%" stands for a folder that
// holds disk.img, a FIFO, a directory and symbolic links to nothing, the FIFO and disk.img.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "tests/support/temp_tree.h"

namespace zv::batch {
namespace {

// Replaces each `from` in its own copy of the text, so the table's strings stay as written. `from`
// must not be empty: find() matches an empty string at any position, and the loop would never end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, not at its start, so a `to` that itself
    // contains `from` is not replaced again. With "%" and "/t", "--output=%/a=b" becomes
    // "--output=/t/a=b", and the next search starts at the second slash.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The whole reading of a command line as one line of text, so that a row shows at a glance
// what differs.
std::string reading(const BatchParse& parsed) {
    // There is no default case, so a compiler that warns of unhandled enumerators can point here
    // when an action is added. Four of the actions return their text at once; only Run goes on to
    // the options below.
    switch (parsed.action) {
        // Such a line gives this text alone; whatever else the parse result holds is not compared.
        case BatchAction::NotBatch:
            return "not batch";
        // Help has no options to show. The row with --print, --check and --help therefore proves
        // that help won over the clash of the two commands, and nothing about how far they were
        // read.
        case BatchAction::Help:
            return "help";
        case BatchAction::Version:
            return "version";
        // Status and message share one string, so a row pins both, down to the option named and
        // the wording. Status 2 with the error "--start: given twice" reads "status 2: --start:
        // given twice".
        case BatchAction::Fail:
            return "status " + std::to_string(parsed.status) + ": " + parsed.error;
        // Only a run has options worth showing. Its status is left out of the text, so the rows
        // for good lines do not check it.
        case BatchAction::Run:
            break;
    }
    // From here on the action is Run, so the options describe a command line that passed the
    // parser's rules.
    const BatchOptions& o = parsed.options;
    // The command comes first, as it decides which of the later parts can appear. Recover carries
    // its number, so "--recover=3" reads "recover 3". A command without an arm of its own falls
    // through to "check"; give a new one its arm before adding rows for it.
    std::string text = o.command == BatchCommand::Print     ? "print"
                       : o.command == BatchCommand::Picture ? "picture"
                       : o.command == BatchCommand::Deleted ? "deleted"
                       : o.command == BatchCommand::Recover ? "recover " + std::to_string(o.recover)
                       : o.command == BatchCommand::Explore ? "explore"
                                                            : "check";
    // The parts follow the order of these lines, not that of the arguments: "--json --check
    // %/disk.img" reads "check source=%/disk.img start=0 json". An empty source is left out, which
    // is how a row with --demo or --saved looks.
    if (!o.source.empty()) text += " source=" + o.source;
    // Tested apart from the source, not as its alternative: a result that wrongly held both inputs
    // would show both and fail its row.
    if (o.demo) text += " demo";
    // An empty name can stand for "not given" because the parser refuses "--saved=" before any
    // run.
    if (!o.saved.empty()) text += " saved=" + o.saved;
    // Here the flag decides, not the text, since an empty path is a valid value: "--highlight="
    // reads " highlight=" with nothing after it, while a line without the option shows no such
    // part.
    if (o.highlight) text += " highlight=" + o.highlight_path;
    // Shown for each run, given or not, so an explicit "--start 0" and a missing --start read
    // alike. A row can tell them apart only where the option itself is refused, as with --explore.
    text += " start=" + std::to_string(o.start);
    // "-" is kept as it was typed, so the text shows "output=-" and not a file name or a
    // descriptor for standard output.
    if (!o.output.empty()) text += " output=" + o.output;
    // The command and its file are separate fields, so a picture row names both, as in "picture
    // demo start=0 picture=-". If the file went missing while the command was right, the row would
    // still fail.
    if (!o.picture.empty()) text += " picture=" + o.picture;
    // A switch appears only when set, so one that is wrongly turned on adds a word and fails the
    // row just as a lost one does.
    if (o.json) text += " json";
    if (o.mark_faults) text += " mark-faults";
    // Last in the text wherever it was typed: the row that gives --mark-deleted before
    // --mark-faults reads "mark-faults mark-deleted".
    if (o.mark_deleted) text += " mark-deleted";
    return text;
}

// Sets up the folder and the descriptor first, then passes each row through the parser and
// compares texts. The parser looks at the files that a line names, so the folder has to be
// complete before the first row. No command is carried out: a row ends with its parse result.
TEST(BatchCommandLines, EachLineKeepsItsReadingStatusAndMessage) {
    // Declared ahead of everything that uses its paths, and in scope until the last row has been
    // parsed.
    zv::test::TempTree tree{"batch-lines"};
    // The content does not matter, as no row reads a FAT from it. It has to exist as a regular
    // file, so that naming it both as input and as output can be recognised.
    tree.write("disk.img", "x");
    // For the row that gives a directory as the picture's file.
    tree.make_directory("dir");
    // Used in both directions: it takes the place of "%" in the arguments, and "%" takes its place
    // again in the result.
    const std::string root = tree.root().string();
    // The standard library's file functions cannot make a FIFO, hence the POSIX call. Opening a
    // FIFO for writing normally waits for a reader, so the refusal has to come at parsing, before
    // a run could hang on it. A failure here stops the test, since the FIFO rows would otherwise
    // fail for a misleading reason.
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
    // The target is relative, so it is looked up beside the link, where nothing has that name.
    // This overload throws on failure, so a link that could not be made ends the test here.
    std::filesystem::create_symlink("nowhere", tree.path("dangling"));
    // The expected message names the link as it was typed but the kind of its target: "--picture
    // %/to-fifo: is a FIFO". The check must therefore follow links.
    std::filesystem::create_symlink("fifo", tree.path("to-fifo"));
    // A second name for the image. Comparing path texts would miss that "%/to-disk.img" and
    // "%/disk.img" are one file, and the picture would overwrite its own input; the row with both
    // expects the refusal.
    std::filesystem::create_symlink("disk.img", tree.path("to-disk.img"));
    // Standard output as a pipe would be, neither a terminal nor a file that a row reads.
    const int standard_output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // open() gives -1 on failure, and the rows would then be parsed with an invalid descriptor.
    // One descriptor serves the whole table.
    ASSERT_GE(standard_output, 0);

    // The rows are independent, so one can be added, moved or dropped without touching the rest.
    // Where a line breaks several rules, its row also pins which fault is reported first: --check,
    // --picture and --print together name --picture and --print, not --check.
    const struct {
        // Without the program's name: the first row's empty list is a command line with no
        // arguments at all.
        std::vector<std::string> arguments;
        // What reading() must give, with the folder written as "%". A control byte in an argument
        // is expected in its visible form: the single byte 1 in "--co\x01lour" comes back as the
        // four characters \x01.
        std::string reading;
    } rows[] = {
        // Which command lines are batch ones at all.
        {{}, "not batch"},
        {{"--demo"}, "not batch"},
        {{"--demo", "--keys", "--print"}, "not batch"},
        {{"--demo", "--", "--print"}, "not batch"},
        {{"--headless", "name", "--print", "--demo"},
         "status 2: --headless: cannot be combined with --print (a batch run starts no screen)"},
        {{"--keys=X", "--print", "--demo"},
         "status 2: --keys: cannot be combined with --print (a batch run starts no screen)"},
        {{"--print=x"}, "status 2: --print=x: takes no value"},
        {{"--frob", "--print"}, "status 2: --frob: unknown option"},
        {{"--mount", "1=x", "--frob", "--print"}, "status 2: --frob: unknown option"},
        {{"--print", "--demo", "--colour"}, "status 2: --colour: unknown option"},
        {{"-x", "--print"}, "status 2: -x: unknown option"},
        {{"--print", "--demo", "--co\x01lour"}, "status 2: --co\\x01lour: unknown option"},
        {{"-", "--print"}, "print source=- start=0"},
        {{"--print", ""},
         "status 2: --print: needs a SOURCE (an image, a block device, "
         "IMAGE@N or --demo)"},
        // Values: after "=" or as the next argument, and what each may be.
        {{"--print", "--demo", "--output"}, "status 2: --output: needs a value"},
        {{"--print", "--mount"}, "status 2: --mount: needs a value"},
        {{"--print", "--demo", "--output="}, "status 2: --output: needs a file name"},
        {{"--print", "--saved="}, "status 2: --saved: needs a file name"},
        {{"--picture="}, "status 2: --picture: needs a file name"},
        {{"--print", "--demo", "--highlight="}, "print demo highlight= start=0"},
        {{"--print", "--demo", "--start", "2"}, "status 2: --start 2: expected 0 or 1"},
        {{"--print", "--demo", "--start=1"}, "print demo start=1"},
        {{"--print", "--demo", "--output=%/a=b"}, "print demo start=0 output=%/a=b"},
        {{"--print", "--demo", "--json=yes"}, "status 2: --json=yes: takes no value"},
        {{"--print", "--demo", "-h=1"}, "status 2: -h=1: takes no value"},
        {{"--print", "--keys", "--check", "--demo"},
         "status 2: --keys: cannot be combined with --print (a batch run starts no screen)"},
        // Repeats.
        {{"--print", "--demo", "--start", "0", "--start", "0"}, "status 2: --start: given twice"},
        {{"--print", "--print", "--demo"}, "status 2: --print: given twice"},
        {{"--print", "--demo", "--demo"}, "status 2: --demo: given twice"},
        {{"--print", "--demo", "--output", "a", "--output="}, "status 2: --output: given twice"},
        {{"--print", "--demo", "--mount", "D=x", "--mount", "E=y"},
         "status 2: --mount: cannot be combined with --print (a batch run starts no screen)"},
        // --help and --version win over every rule of combination, not over a fault of form.
        {{"--print", "--demo", "--help", "--help"}, "help"},
        {{"--print", "--check", "--help"}, "help"},
        {{"--version", "--print", "--check"}, "version"},
        {{"--print", "--version", "--help"}, "help"},
        {{"--print", "-h"}, "help"},
        {{"--help", "--print", "--colour"}, "status 2: --colour: unknown option"},
        {{"--help", "--print", "--start", "3"}, "status 2: --start 3: expected 0 or 1"},
        // The command.
        {{"--output", "x", "--demo"}, "status 2: --output: needs --print or --recover"},
        {{"--demo", "--json"}, "status 2: --json: needs --check, --owner, --deleted or --compare"},
        {{"--json"}, "status 2: --json: needs --check, --owner, --deleted or --compare"},
        {{"--saved", "f"}, "status 2: --saved: needs --print"},
        {{"--demo", "--mark-faults"}, "status 2: --mark-faults: needs --print or --picture"},
        {{"--highlight", "A", "--start", "1"}, "status 2: --start: needs --print"},
        {{"--highlight", "A", "--demo"},
         "status 2: --highlight: needs --print, --picture or --explore"},
        // The explorer takes a first highlight and no option of the batch outputs.
        {{"--explore", "--demo", "--highlight", "A"}, "explore demo highlight=A start=0"},
        {{"--explore", "img"}, "explore source=img start=0"},
        {{"--explore"},
         "status 2: --explore: needs a SOURCE (an image, a block device, IMAGE@N or --demo)"},
        {{"--explore", "--demo", "--json"},
         "status 2: --json: needs --check, --owner, --deleted or --compare"},
        {{"--explore", "--demo", "--start", "0"}, "status 2: --start: needs --print"},
        {{"--explore", "--demo", "--output", "x"},
         "status 2: --output: needs --print or --recover"},
        {{"--explore", "--demo", "--mark-faults"},
         "status 2: --mark-faults: needs --print or --picture"},
        {{"--explore", "--print", "--demo"},
         "status 2: --explore: cannot be combined with --print"},
        {{"--explore", "--demo", "--keys", "q"},
         "status 2: --keys: cannot be combined with --explore (the explorer takes a SOURCE, as "
         "batch use does)"},
        {{"--print", "--picture", "p.png", "--demo"},
         "status 2: --picture: cannot be combined with --print"},
        {{"--check", "--print", "--demo"}, "status 2: --check: cannot be combined with --print"},
        {{"--check", "--picture", "p.png", "--demo"},
         "status 2: --check: cannot be combined with --picture"},
        {{"--check", "--picture", "p.png", "--print", "--demo"},
         "status 2: --picture: cannot be combined with --print"},
        {{"--print", "--check", "--mount", "x"},
         "status 2: --check: cannot be combined with --print"},
        {{"--headless", "--keys", "X", "--print", "--demo"},
         "status 2: --headless: cannot be combined with --print (a batch run starts no screen)"},
        {{"--print", "--demo", "--screen", "s"},
         "status 2: --screen: cannot be combined with --print (a batch run starts no screen)"},
        {{"--picture", "p.png", "--demo", "--saved", "f", "--mount", "x"},
         "status 2: --mount: cannot be combined with --picture (a batch run starts no screen)"},
        // What --picture takes.
        {{"--picture", "p.png", "--demo", "--saved", "f"}, "status 2: --saved: needs --print"},
        {{"--picture", "p.png", "--demo", "--output", "o", "--start", "0"},
         "status 2: --start: needs --print"},
        {{"--picture", "p.png", "--demo", "--output", "o"},
         "status 2: --output: needs --print or --recover"},
        {{"--picture", "p.png", "--demo", "--json", "--output", "o"},
         "status 2: --output: needs --print or --recover"},
        {{"--picture", "p.png", "--demo", "--json"},
         "status 2: --json: cannot be combined with --picture"},
        {{"--picture", "p.png", "--demo", "--highlight", "A", "--mark-faults"},
         "picture demo highlight=A start=0 picture=p.png mark-faults"},
        // What --check takes.
        {{"--check", "--demo", "--mark-faults", "--saved", "f"},
         "status 2: --saved: cannot be combined with --check"},
        {{"--check", "--demo", "--output", "x", "--highlight", "A"},
         "status 2: --highlight: cannot be combined with --check"},
        {{"--check", "--demo", "--start", "1"},
         "status 2: --start: cannot be combined with --check"},
        {{"--check", "--demo", "--output", "x"},
         "status 2: --output: cannot be combined with --check"},
        {{"--check", "--demo", "--mark-faults"},
         "status 2: --mark-faults: cannot be combined with --check"},
        {{"--check", "--demo", "--json"}, "check demo start=0 json"},
        {{"--json", "--check", "%/disk.img"}, "check source=%/disk.img start=0 json"},
        // What --print takes.
        {{"--print", "--demo", "--json"}, "status 2: --json: cannot be combined with --print"},
        {{"--print", "--saved", "f", "--mark-faults", "--highlight", "A"},
         "status 2: --mark-faults: cannot be combined with --saved (a saved FAT has no files)"},
        {{"--print", "--saved", "f", "--highlight", "A", "--start", "1"},
         "status 2: --highlight: cannot be combined with --saved (a saved FAT has no files)"},
        {{"--print", "--demo", "--start", "1", "--highlight", "A"},
         "status 2: --start 1: cannot be combined with --highlight (a HighLight map is numbered "
         "from 0)"},
        {{"--print", "--demo", "--start", "0", "--highlight", "A"},
         "print demo highlight=A start=0"},
        {{"--highlight", "A\\B.TXT", "--mark-faults", "--demo", "--print"},
         "print demo highlight=A\\B.TXT start=0 mark-faults"},
        {{"--print", "--saved", "f", "--start", "1"}, "print saved=f start=1"},
        // One input: SOURCE, --demo or --saved.
        {{"--print", "%/disk.img", "%/disk.img"},
         "status 2: %/disk.img: unexpected argument (--print reads one SOURCE)"},
        {{"--print", "--demo", "x"}, "status 2: x: unexpected argument (--print reads one SOURCE)"},
        {{"--print", "--demo", "--saved", "f", "x"},
         "status 2: x: unexpected argument (--print reads one SOURCE)"},
        {{"--print", "--demo", "--saved", "f"},
         "status 2: --demo: cannot be combined with --saved"},
        {{"--check"},
         "status 2: --check: needs a SOURCE (an image, a block device, IMAGE@N or --demo)"},
        {{"--picture", "p.png"},
         "status 2: --picture: needs a SOURCE (an image, a block device, IMAGE@N or --demo)"},
        {{"--print", "--demo", "--", "TAIL"},
         "status 2: TAIL: unexpected argument (--print reads one SOURCE)"},
        {{"--print", "--", "--check"}, "print source=--check start=0"},
        {{"x", "--print"}, "print source=x start=0"},
        {{"--print", "/no/such.img@2"}, "print source=/no/such.img@2 start=0"},
        // The files written: never what the run reads, nor anything but a regular file.
        {{"--print", "%/disk.img", "--output", "%/disk.img"},
         "status 2: --output %/disk.img: is a mounted image"},
        {{"--print", "%/disk.img@2", "--output", "%/disk.img"},
         "status 2: --output %/disk.img: is a mounted image"},
        {{"--print", "--saved", "%/disk.img", "--output", "%/disk.img"},
         "status 2: --output %/disk.img: is a mounted image"},
        {{"--picture", "%/disk.img", "%/disk.img"},
         "status 2: --picture %/disk.img: is a mounted image"},
        {{"--print", "--demo", "--output", "/dev/null"},
         "status 2: --output /dev/null: is a device"},
        {{"--picture", "%/fifo", "--demo"}, "status 2: --picture %/fifo: is a FIFO"},
        {{"--picture", "%/dir", "--demo"}, "status 2: --picture %/dir: is a directory"},
        {{"--print", "%/disk.img", "--output", "%/map.txt"},
         "print source=%/disk.img start=0 output=%/map.txt"},
        {{"--print", "--demo", "--output", "%/dangling"},
         "status 2: --output %/dangling: is a dangling symbolic link"},
        {{"--picture", "%/to-fifo", "--demo"}, "status 2: --picture %/to-fifo: is a FIFO"},
        {{"--picture", "%/to-disk.img", "%/disk.img"},
         "status 2: --picture %/to-disk.img: is a mounted image"},
        // "-" is standard output, for the map file and the picture alike.
        {{"--print", "--demo", "--output", "-"}, "print demo start=0 output=-"},
        {{"--print", "--demo", "--output=-"}, "print demo start=0 output=-"},
        {{"--picture", "-", "--demo"}, "picture demo start=0 picture=-"},
        {{"--picture", "-", "%/disk.img", "--mark-faults"},
         "picture source=%/disk.img start=0 picture=- mark-faults"},
        // What --deleted and --recover take, and where --mark-deleted goes.
        {{"--deleted", "%/disk.img", "--json"}, "deleted source=%/disk.img start=0 json"},
        {{"--deleted", "--demo", "--output", "x"},
         "status 2: --output: cannot be combined with --deleted"},
        {{"--deleted", "--print", "--demo"},
         "status 2: --deleted: cannot be combined with --print"},
        {{"--deleted", "--demo", "x"},
         "status 2: x: unexpected argument (--deleted reads one SOURCE)"},
        {{"--recover", "12", "--demo", "--output", "%/r.bin"},
         "recover 12 demo start=0 output=%/r.bin"},
        {{"--recover=3", "--demo", "--output", "-"}, "recover 3 demo start=0 output=-"},
        {{"--recover", "1", "--demo"},
         "status 2: --recover: needs --output (the recovered bytes go to a file, or to - for a "
         "pipe)"},
        {{"--recover", "1", "--demo", "--output", "x", "--json"},
         "status 2: --json: cannot be combined with --recover"},
        {{"--recover", "1", "--deleted", "--demo"},
         "status 2: --recover: cannot be combined with --deleted"},
        {{"--recover", "1", "--output", "x"},
         "status 2: --recover: needs a SOURCE (an image, a block device, IMAGE@N or --demo)"},
        {{"--recover", "%/disk.img", "--output", "%/disk.img"},
         "status 2: --recover %/disk.img: expected the number that --deleted gives an entry"},
        {{"--recover", "1", "%/disk.img", "--output", "%/disk.img"},
         "status 2: --output %/disk.img: is a mounted image"},
        {{"--recover", "01", "--demo", "--output", "x"},
         "status 2: --recover 01: expected the number that --deleted gives an entry"},
        {{"--recover", "0", "--demo", "--output", "x"},
         "status 2: --recover 0: expected the number that --deleted gives an entry"},
        {{"--recover", "99999999999999999999", "--demo", "--output", "x"},
         "status 2: --recover 99999999999999999999: expected the number that --deleted gives an "
         "entry"},
        {{"--print", "--demo", "--mark-deleted", "--mark-faults"},
         "print demo start=0 mark-faults mark-deleted"},
        {{"--picture", "-", "--demo", "--mark-deleted"},
         "picture demo start=0 picture=- mark-deleted"},
        {{"--deleted", "--demo", "--mark-deleted"},
         "status 2: --mark-deleted: needs --print or --picture"},
        {{"--print", "--saved", "f", "--mark-deleted"},
         "status 2: --mark-deleted: cannot be combined with --saved (a saved FAT has no files)"},
    };
    // The expectation in the loop does not stop the test, so one run shows all the rows that
    // differ.
    for (const auto& row : rows) {
        // Made anew for each row, so nothing carries over from the row before.
        std::vector<std::string> arguments;
        // Collects the line for the failure message with "%" left in place, so that it can be
        // searched for in the table.
        std::string shown;
        // The order is kept, as the results can depend on it: what follows "--" is taken as an
        // argument even if it looks like an option.
        for (const std::string& argument : row.arguments) {
            // The mark is replaced wherever it stands, so it works inside "--output=%/a=b" as well
            // as at the start of "%/disk.img". An argument without it passes unchanged.
            arguments.push_back(replaced(argument, "%", root));
            // The blank goes in front, which also parts the first argument from the label. An
            // empty argument shows only as that blank.
            shown += " " + argument;
        }
        // Turning the folder back into "%" keeps the expected texts independent of where the
        // folder was made. With the root "/t", "status 2: --picture /t/fifo: is a FIFO" becomes
        // "status 2: --picture %/fifo: is a FIFO". The replacement covers the messages and the
        // options of a run alike, since both are in the one text.
        EXPECT_EQ(replaced(reading(parse_batch_options(arguments, standard_output)), root, "%"),
                  row.reading)
            << "command line:" << shown;
    }
    ::close(standard_output);
}

}  // namespace
}  // namespace zv::batch
