/*
 * Turns the command line into drives and run settings, or into one error line with an exit status.
 * The work has two stages: read_syntax() checks the form and collects requests in a Syntax,
 * touching no disk; parse_options() then checks option combinations, mounts the requests and the
 * demo volume, checks the screen file and mounts the working directory last. Faults travel as an
 * optional Fault, empty for success, and failure() turns the first one into the result. The
 * mounting functions are passed in, so the same path works with other ways of making drives.
 */
#include "host/linux/options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>

#include "console/exit_status.h"
#include "host/command_line/combination_rules.h"
#include "host/command_line/tokens.h"
#include "host/fat/volume_choice.h"
#include "host/imaging/demo_volume.h"
#include "host/linux/screen_file.h"

namespace zv::host {

namespace {

struct MountRequest {
    std::string option;  // as the user wrote it, for messages: "--mount D=disk.img"
    // Counted from zero: 0 is A:, 3 is D:. It is used directly as the index into the drive table.
    uint8_t drive = 0;
    // Everything after the "=", with a partition suffix such as "@1" still on it; mount() splits
    // it off.
    std::string path;
};

// What the first stage collects. Nothing in it has been checked against the file system yet.
struct Syntax {
    std::vector<MountRequest> mounts;
    // Set when --demo was given, and holds the option's name for messages about it.
    std::optional<std::string> demo_option;
    bool help = false;
    bool version = false;
    RunSettings settings;
    std::vector<GivenOption> given;  // in the order of the command line
};

// What a reading of the command line refuses: the option as the user wrote it, and the
// problem. A fault of form comes whole as `option`, with no problem.
struct Fault {
    std::string option;
    std::string problem;
};

// --screen alone is refused because the machine writes the file for headless runs only. The rule
// is checked after the whole line has been read, so the order of the two options does not matter.
constexpr CombinationRule kCombinations[] = {
    {"--screen", Relation::Needs, "--headless"},
};

// Lowers the first letter so that the text reads on after "option: ", as in "--mount D=x.img: no
// such file or directory". The cast to unsigned char is needed because tolower() is undefined for
// negative values.
std::string system_problem(int error) {
    std::string text = std::strerror(error);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// Checks one "L=PATH" value and appends it to the mounts; on a fault nothing is appended.
// "d=disk.img@1" becomes drive 3 with the path "disk.img@1". Whether the path exists is left to
// mount().
std::optional<Fault> read_mount(const std::string& option, const std::string& value,
                                Syntax& syntax) {
    const size_t equals = value.find('=');
    // Requiring "=" at index 1 refuses an empty value, a missing "=" and a longer drive name in
    // one test. It also guarantees that value[0] exists when the second half reads it.
    if (equals != 1 || !std::isalpha(static_cast<unsigned char>(value[0]))) {
        return Fault{option, "expected L=PATH with a drive letter L from A to Z"};
    }
    const auto letter = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
    // isalpha() follows the locale and may accept letters outside A to Z, which would give a drive
    // number outside the 26 letters.
    if (letter < 'A' || letter > 'Z') {
        return Fault{option, "expected L=PATH with a drive letter L from A to Z"};
    }
    if (letter == 'C') return Fault{option, "drive C: is the working directory"};
    const auto drive = static_cast<uint8_t>(letter - 'A');
    // A drive letter may be mounted once. The message quotes the earlier option as typed, so the
    // user sees both sides of the clash.
    for (const auto& earlier : syntax.mounts) {
        if (earlier.drive == drive) {
            return Fault{option, std::string("drive ") + letter + ": is already mounted by " +
                                     earlier.option};
        }
    }
    // This catches --demo before --mount D=...; the --demo branch of read_syntax() catches the
    // other order. Both tests are needed, as each sees only the options read so far.
    if (drive == kDemoDrive && syntax.demo_option) {
        return Fault{option, "drive D: is the demo volume of --demo"};
    }
    // Two characters are the letter and the "=" alone. The test comes after the drive checks, so
    // "C=" is reported as the working directory and not as a missing path.
    if (value.size() == 2) return Fault{option, "no path after the \"=\""};
    syntax.mounts.push_back({option, drive, value.substr(2)});
    return std::nullopt;
}

// Reads the value of each option into `syntax`; the first fault of form, or nothing.
std::optional<Fault> read_syntax(const std::vector<std::string>& arguments, Syntax& syntax) {
    for (const CommandLineToken& token : tokenize(arguments, CommandLineReader::Program)) {
        // The tokenizer's text is already the complete message, so the problem stays empty and
        // failure() adds no colon.
        if (token.kind == CommandLineToken::Kind::Fault) return Fault{token.text, {}};
        // Words that are not options become the command tail, in the order given, wherever they
        // stand among the options.
        if (token.kind == CommandLineToken::Kind::Word) {
            syntax.settings.tail_words.push_back(token.text);
            continue;
        }
        const std::string& name = token.name;
        // A missing value and an empty one look the same from here on; the file name check below
        // refuses both.
        const std::string value = token.value.value_or("");
        if (token.option->value == OptionValue::FileName && value.empty()) {
            return Fault{name, "needs a file name"};
        }
        // Recorded under the option table's name, for broken_rule() to compare with the names in
        // kCombinations.
        syntax.given.push_back({token.option->name, value});
        if (name == "--mount") {
            if (auto fault = read_mount(name + " " + value, value, syntax)) return fault;
        } else if (name == "--keys") {
            // Repeated --keys options add up: the keys of the second follow those of the first. An
            // error in the key text refuses the whole option, and none of its keys are kept.
            KeyScript script = parse_key_script(value);
            if (!script.error.empty()) return Fault{name + " " + value, script.error};
            auto& keys = syntax.settings.keys;
            keys.insert(keys.end(), script.keys.begin(), script.keys.end());
        } else if (name == "--screen") {
            // A repeated --screen replaces the earlier name, so the last one counts.
            syntax.settings.screen_file = value;
        } else if (name == "--headless") {
            syntax.settings.headless = true;
        } else if (name == "--demo") {
            // The reverse order of the check in read_mount(): here the mount of D: came first.
            for (const auto& mount : syntax.mounts) {
                if (mount.drive == kDemoDrive) {
                    return Fault{name, "drive D: is already mounted by " + mount.option};
                }
            }
            syntax.demo_option = name;
        } else if (name == "--version") {
            syntax.version = true;
        } else {
            // This branch takes whatever the tests above leave over. An option added to the
            // tokenizer's table for this reader needs its own branch, or it will print the help.
            syntax.help = true;  // --help or -h
        }
    }
    return std::nullopt;
}

// Makes the drive for one request and stores it in the table, which stays unchanged on a fault.
// The path decides the kind: a directory goes to one mounter, whatever else exists to the other,
// with its partition number.
std::optional<Fault> mount(const MountRequest& request, const Mounters& mounters,
                           DriveTable& drives) {
    const VolumePath split = split_volume_path(request.path);
    if (!split.error.empty()) return Fault{request.option, split.error};
    const std::string& path = split.path;
    const int partition = split.partition;
    struct stat info {};
    // stat() follows symbolic links, so a link to a directory is mounted as a directory. errno is
    // read at once, before another call can change it.
    if (stat(path.c_str(), &info) != 0) return Fault{request.option, system_problem(errno)};
    // Tested for images and directories alike, so a path without read permission gets the system's
    // own message before a mounter sees it.
    if (access(path.c_str(), R_OK) != 0) return Fault{request.option, system_problem(errno)};
    MountResult result;
    if (S_ISDIR(info.st_mode)) {
        // Partition 0 means that none was named. "D=somedir@1" is refused here, when somedir is a
        // directory, where dropping the number would hide the mistake.
        if (partition != 0) return Fault{request.option, "a directory has no partitions"};
        result = mounters.directory(path);
    } else {
        result = mounters.image(path, partition);
    }
    // An empty drive is how a mounter reports failure; its error text is used only then.
    if (!result.drive) return Fault{request.option, result.error};
    drives[request.drive] = std::move(result.drive);
    return std::nullopt;
}

// Builds a fresh result, so drives mounted before the fault are released with the caller's own
// result and are not handed back.
ParsedOptions failure(const Fault& fault, int status) {
    ParsedOptions parsed;
    parsed.action = OptionsAction::Fail;
    // For example "--mount D=disk.img" and "no FAT volume found" become "--mount D=disk.img: no
    // FAT volume found". With no problem text the option stands alone as the whole message.
    parsed.error = fault.problem.empty() ? fault.option : fault.option + ": " + fault.problem;
    parsed.status = status;
    return parsed;
}

}  // namespace

Mounters standard_mounters() {
    // The order must follow the fields of Mounters: directory, image, demo. The demo volume's
    // source is made when the function is called, so a run without --demo does not build it.
    return {mount_directory, mount_image, [] { return mount_source(demo_volume_source()); }};
}

ParsedOptions parse_options(const std::vector<std::string>& arguments, const Mounters& mounters,
                            const std::string& working_directory) {
    Syntax syntax;
    // The whole line is read before anything else is decided, so a syntax fault is reported even
    // when --help is also given.
    if (auto fault = read_syntax(arguments, syntax)) {
        return failure(*fault, exit_status::kOptionError);
    }
    ParsedOptions parsed;
    // Help goes before version, and both go before the combination rules and the mounts. "--help
    // --screen x" therefore prints the help, although --screen lacks --headless.
    if (syntax.help) {
        parsed.action = OptionsAction::Help;
        return parsed;
    }
    if (syntax.version) {
        parsed.action = OptionsAction::Version;
        return parsed;
    }
    if (auto broken = broken_rule(kCombinations, syntax.given)) {
        return failure({*broken, {}}, exit_status::kOptionError);
    }
    // Mounted in command line order, and the first failure ends the parse. Such failures count as
    // option errors, since the user named the path.
    for (const auto& request : syntax.mounts) {
        if (auto fault = mount(request, mounters, parsed.drives)) {
            return failure(*fault, exit_status::kOptionError);
        }
    }
    if (syntax.demo_option) {
        // Cannot overwrite a drive the user mounted, because read_syntax() refuses D: together
        // with --demo. A failure here is the tool's own, hence the general failure status.
        MountResult demo = mounters.demo();
        if (!demo.drive) return failure({*syntax.demo_option, demo.error}, exit_status::kFailure);
        parsed.drives[kDemoDrive] = std::move(demo.drive);
    }
    if (!syntax.settings.screen_file.empty()) {
        const std::string& file = syntax.settings.screen_file;
        // Comes after the mounts because it needs the identities of the mounted images. A refused
        // name stops the tool here and not after the run has finished; write_screen_file() is
        // given the images again at the end.
        if (auto refused = screen_file_refusal(file, mounted_images(parsed.drives))) {
            return failure({"--screen " + file, *refused}, exit_status::kOptionError);
        }
    }
    // The path goes straight to the directory mounter, without split_volume_path(), so a working
    // directory whose name ends in "@1" is not taken for a partition.
    MountResult local = mounters.directory(working_directory);
    if (!local.drive) {
        return failure({"working directory " + working_directory, local.error},
                       exit_status::kFailure);
    }
    // The slot is still free: read_mount() refuses C:, and the demo volume has its own number.
    parsed.drives[kWorkingDirectoryDrive] = std::move(local.drive);
    // Moved last, since the screen file check above still reads from `syntax`.
    parsed.settings = std::move(syntax.settings);
    return parsed;
}

std::string version_text() {
    return std::string(kProgramName) + " " + kVersion + "\n";
}

std::string usage_text() {
    // A raw string: backslashes and quotes stand as printed, and the text ends at the first
    // closing parenthesis followed by a quote. The program name is written out here, so a change
    // of kProgramName has to be repeated in this text. Options and keys are described by hand too,
    // and must be kept in step with the code that reads them.
    return R"(Usage: zanthorvexillian [--mount L=PATH]... [--demo] [--keys KEYS]
                        [--headless [--screen FILE]] [--] [TAIL...]
       zanthorvexillian --print SOURCE [--highlight PATH] [--start 0|1]
                        [--mark-faults] [--mark-deleted] [--output FILE]
                        [--quiet]
       zanthorvexillian --print --saved FILE [--start 0|1] [--output FILE]
                        [--quiet]
       zanthorvexillian --check SOURCE [--json] [--quiet]
       zanthorvexillian --picture FILE.png SOURCE [--highlight PATH]
                        [--mark-faults] [--mark-deleted] [--quiet]
       zanthorvexillian --owner SOURCE [--sectors] LIST... [--json] [--quiet]
       zanthorvexillian --owner SOURCE --ddrescue MAPFILE [--json] [--quiet]
       zanthorvexillian --deleted SOURCE [--json] [--quiet]
       zanthorvexillian --recover N SOURCE --output FILE [--quiet]
       zanthorvexillian --compare SOURCE SOURCE [--json] [--quiet]
       zanthorvexillian --explore SOURCE [--highlight PATH] [--quiet]
       zanthorvexillian --help
       zanthorvexillian --version

Shows the first File Allocation Table of a FAT16 volume as a map of clusters,
one character per cluster, and writes the map to a text file on request.
Volumes are only ever read.

Options:
  --mount L=DIR        drive L: is the host directory DIR, readable and writable
  --mount L=IMAGE[@N]  drive L: is the FAT volume in IMAGE (a disk image or a
                       block device), read-only; @N takes partition N (MBR 1-4,
                       GPT 1-128)
  --demo               drive D: is a built-in FAT16 demo volume
  --keys KEYS          type KEYS ahead of the keyboard
  --headless           run without a terminal; the screen lives in memory
  --screen FILE        with --headless: write the last screen to FILE at the end
                       (UTF-8 text; for *.bin the 4,000 bytes of video memory)
  --help, --version    print this help or the version, then exit
  TAIL                 the command tail: its words become the default file name

Batch use, without the screens; SOURCE is IMAGE, a block device, IMAGE@N or
--demo, on FAT12, FAT16, FAT32 or exFAT:
  --print              the map on standard output, a line per 64 clusters
  --output FILE        the map file as S writes it instead (CR LF), whole;
                       - for standard output; with --recover, the bytes
  --saved FILE         map a saved FAT16 copy, as V does
  --highlight PATH     one file's whole chain in lower case (\ or /, any case)
  --start 0|1          number the lines from 0 (the default) or 1
  --picture FILE.png   the whole map as one picture, 4 x 4 pixels a cluster;
                       - for standard output (a pipe or a file, not a terminal)
  --check              report the volume: files, fragments and every fault
                       (on exFAT the bitmap's and the entry sets' too)
  --json               with --check, --owner, --deleted or --compare: the report
                       as one JSON document
  --mark-faults        the clusters that the check names as "!" on the map
  --mark-deleted       the free clusters that a deleted file would take back
                       as "d" on the map
  --owner              what holds each cluster of LIST: files and directories
                       with the place in their chain and the bytes they hold,
                       free, bad, reserved, a lost chain ($Bitmap, $UpCase and
                       lost on exFAT); LIST is numbers and ranges such as
                       26 100-200
  --sectors            with --owner: LIST counts 512-byte sectors from the
                       start of SOURCE (of the disk, for IMAGE@N)
  --ddrescue MAPFILE   with --owner: look up every area of a GNU ddrescue map
                       not marked finished (+), and the bytes of each file hit
  --deleted            every deleted entry that can still be read, numbered:
                       its path ("?" for a letter that FAT lost), size, start
                       cluster, dates, the clusters a recovery takes, what they
                       are now, and whether it can come back
  --recover N          write deleted entry N (as --deleted numbers it) to the
                       --output FILE, whole or not at all; - for a pipe
  --compare A B        what differs between two volumes of one geometry: FAT
                       entries and used clusters with their owners in each,
                       files added, removed, grown, shrunk, moved or changed;
                       boot sector, FSInfo and label apart (on exFAT also the
                       bitmap's bits; the boot region and label apart)
  --explore            the map of the whole volume (FAT or exFAT) on the whole
                       terminal, with zoom, and what holds the cluster under the
                       cursor
  --quiet              no progress line on standard error (a terminal shows one
                       once a run passes a second)

Drives:
  C:  the working directory, and the start-up drive
  D:  the demo volume, with --demo
  A: to Z: (not C:) as --mount makes them

Keys in KEYS: characters stand for themselves; <Enter> <Esc> <BS> <Tab> <S-Tab>
  <Up> <Down> <Left> <Right> <PgUp> <PgDn> <Home> <End> <Ins> <Del>
  <F1>..<F10> and <C-A>..<C-Z> stand for their keys; <C-C> ends the run as
  Ctrl+C does; << types <. With --headless, a run whose keys run out while it
  waits for a key ends with status 3.

Keys of the screens:
  main menu   F map of a drive's FAT, I information, S save the last map to a
              file, T toggle the start reference (0 or 1), V map a saved FAT16
              file, X exit
  F menu      1 map of a drive, 2 HighLight one file's clusters, Esc back
  prompts     type, Backspace erases, Enter accepts; Esc or an empty line: back
  map         Up/Down a line, PgUp/PgDn a page, Home first page, End last
              page, Esc back
  questions   Y replaces the file, N or Esc asks for another name

Keys of --explore:
  arrows a cell, PgUp/PgDn a page, Home/End the start/end, + - zoom in/out,
  g go to a cluster (s and a number: a sector), / find a path or name (Enter
  alone: the next match), n N next/previous fault, f F next/previous fragment
  of the highlighted file, Tab the file list, Enter the cell's details, d
  deleted marks, ? the keys, q or Esc leave

Keys of the terminal: Ctrl+C and Ctrl+\ end the tool at once; Ctrl+Z suspends;
  Ctrl+L draws the screen again.

Exit status: 0 when the tool ends by itself, 1 when it cannot start, 2 for a
faulty option, 3 when the keys of a headless run ran out, 128 + N after signal
N. Batch use: 0 done or clean; 4 when --check or --mark-faults found faults,
or when --recover took clusters that another file holds now or was cut at the
last cluster; 1 when SOURCE cannot be read, --highlight or --recover N finds no
such entry, --recover N has no start cluster, a ddrescue map
cannot be read or parsed, a write fails, or an output file holds a disk or
volume image (remove it first); 2 for a faulty option or LIST, or standard
output that is a file the run reads, a block device, or a terminal for
--picture - or --recover; a gone reader ends it
(SIGPIPE). Outputs replace a regular file whole, through a symbolic link its
target; a dangling link is refused.

Examples:
  zanthorvexillian --demo
  zanthorvexillian --mount D=disk.img
  zanthorvexillian --mount E=/dev/sdb@1
  zanthorvexillian --headless --mount D=disk.img \
                   --keys 'F1D<Enter><Esc>SMAP.TXT<Enter>X'
  zanthorvexillian --print --demo --highlight DOCS/NOTES.TXT | less
  zanthorvexillian --print disk.img --output MAP.TXT
  zanthorvexillian --picture map.png sdcard.img@1
  zanthorvexillian --picture - --demo | display
  zanthorvexillian --check sdcard.img --json
  zanthorvexillian --owner sdcard.img 26 100-200
  zanthorvexillian --owner disk.img@1 --sectors 123456
  zanthorvexillian --owner disk.img@1 --ddrescue rescue.map --json
  zanthorvexillian --deleted sdcard.img
  zanthorvexillian --recover 3 sdcard.img --output saved.jpg
  zanthorvexillian --explore sdcard.img --highlight DCIM/IMG_0001.JPG
)";
}

}  // namespace zv::host
