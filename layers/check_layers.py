#!/usr/bin/env python3
"""Holds the tree to its layering: which folder may use which.

Every library folder names, in LAYERS below, the folders it may use directly; it may also
use whatever those may use. A few named files of a folder may form a unit of their own
(UNITS), which the table holds like a folder. The files checked are those that git tracks or would track
(outside git: every file but hidden folders and build trees), and each C or C++ source of
them lies in a folder of the table. Against that table:
  - each include of a source or header of any ending, and of any file of the tree that one
    includes, read as the compiler reads it (lines joined at a backslash, comments gone,
    `%:` for `#`): a file of the tree, in quotes or in <>, lies in its own folder or in a
    folder it may use, written from the root of the tree (never with "..", never "./");
    an include through a macro and #include_next are refused, as they cannot be checked;
  - any other header <...> is a system header: the core (CORE) takes the C++ standard
    library alone (STANDARD_HEADERS); every other folder takes any, but the families of
    RESTRICTED_HEADERS (curses, libpng, dlfcn, JSON, GoogleTest, ...) only in their rooms;
  - each link of a folder library, in any CMake file of the tree: the DEPENDS of its
    `zv_folder_library(NAME DEPENDS ...)`, and every target_link_libraries and
    add_dependencies of it, names only libraries of folders it may use directly, or an
    outside library of EXTERNAL_LINKS; link_libraries, which links every later target, is
    refused.
  - a library whose zv_folder_library names SOURCES is its unit's, and names exactly the
    unit's .cpp files;
  - the table itself: no host folder may reach a folder of the program core, directly or
    through another, since the seam is all of the core that the host sees.
A forbidden include or link prints one line naming the file, the line and the rule, and the
check ends with status 1.

    check_layers.py [ROOT]        ROOT defaults to the tree this script stands in
"""
import os
import re
import subprocess
import sys

# Units made of named files inside a folder: unit -> its files, from the root. The seam is
# the machine's interface and the PC pieces that the program and the host both use; the
# host may include these and no other file of console/, so that no screen text reaches it.
UNITS = {
    "seam": [
        "console/machine.h",
        "console/exit_status.h",
        "console/pc_screen.h",
        "console/pc_screen.cpp",
        "console/bios_keys.h",
        "console/bios_keys.cpp",
    ],
}
UNIT_OF_FILE = {path: unit for unit, paths in UNITS.items() for path in paths}

# folder -> the folders it may use directly. The core (console, texts, shell, map_form,
# mapping, view) never uses host/; within the host each job uses only the jobs below it,
# and of the core only the seam.
LAYERS = {
    "seam": [],
    "console/codes": [],
    "texts": ["console/codes"],
    "console": ["seam", "texts", "console/codes"],
    "shell": ["console", "texts"],
    "map_form": [],
    "mapping": ["map_form", "shell", "console", "texts"],
    "view": ["map_form", "mapping", "shell", "console", "texts"],
    "host/cp437": [],
    # The one reader of the command line: the option table, the words, the rules of
    # combination; for the PC program's options and the batch ones alike.
    "host/command_line": [],
    "host/fat": ["seam", "host/files", "host/cp437"],
    # Read-only exFAT, on the FAT room's byte sources.
    "host/exfat": ["host/fat", "host/cp437"],
    "host/imaging": ["host/fat"],
    "host/dos": ["seam", "host/fat", "host/cp437"],
    "host/terminal": ["seam", "host/cp437", "host/files"],
    # Facts about host files and the one rule for files written outside a directory drive
    # (--screen and the batch outputs); below the FAT, whose byte sources name their file.
    "host/files": [],
    "host/linux": ["host/command_line", "host/dos", "host/terminal", "host/imaging", "host/files"],
    # The volume check, a product of its own: only the batch front end calls it.
    "check": ["host/fat", "host/exfat", "host/cp437"],
    # The map as text and the whole chain, from the FAT that host/fat reads (or exFAT's),
    # with the clusters to mark handed in: the map never sees the check.
    "map_text": ["host/fat", "host/exfat", "host/cp437", "map_form"],
    # The map as one PNG; libpng is linked here alone.
    "picture": ["map_text", "host/cp437"],
    # The explorer: the map of a volume on the whole terminal, with the owners under the
    # cursor. It shows what the check found (its owner table and faults), on the host's
    # terminal layer, in the map's own characters; the batch front end starts it.
    "explore": ["seam", "check", "host/terminal", "host/fat", "host/exfat", "host/cp437",
                "map_form", "map_text"],
    # The front end: which job to run, with what input, to which output.
    "batch": ["host/command_line", "host/fat", "host/exfat", "host/cp437", "host/files", "check",
              "map_text", "picture", "explore"],
    "app": ["view", "host/linux", "batch"],
    # The fuzzers drive the whole program on the fake machine, as the tests do.
    "fuzz": ["host/linux", "app", "host/exfat", "tests/support"],
    "bench": ["tests/support", "tests/terminfo", "tests/view", "view", "app", "host/linux",
              "explore"],
    "layers": ["app"],
    # The fake machine stands on the host's DOS services, never on its terminal; the
    # fixtures that several areas share are made with the image builder.
    "tests/support": ["console", "host/dos", "host/imaging"],
    # The best case of terminal traffic, from terminfo: the one test library with curses.
    "tests/terminfo": ["host/cp437"],
}

# The tests of a folder may use what it may use, the test support, and the image builder
# for their fixtures; on_pty, in_tmux and in_xterm run the built program and use no
# library of it.
TEST_EXTRAS = ["tests/support", "host/imaging", "host/dos"]

# Libraries from outside the tree that a folder library may link.
EXTERNAL_LINKS = {
    "host/terminal": ["PkgConfig::NCURSESW"],
    # libpng, for the picture alone.
    "picture": ["PkgConfig::ZV_LIBPNG"],
    # The check's JSON report.
    "check": ["nlohmann_json::nlohmann_json"],
}

# The program core sees the PC through the Machine seam alone: it includes files of the tree
# and headers of the C++ standard library, nothing of POSIX or of the system. No host folder
# may reach a folder of the core; the seam, which both sides stand on, keeps to the standard
# library as the core does.
CORE = ["console/codes", "texts", "console", "shell", "map_form", "mapping", "view"]
STANDARD_ONLY = CORE + ["seam"]

STANDARD_HEADERS = set("""
    algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex
    concepts condition_variable coroutine deque exception execution expected filesystem
    flat_map flat_set format forward_list fstream functional future generator
    initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale
    map mdspan memory memory_resource mutex new numbers numeric optional ostream print queue
    random ranges ratio regex scoped_allocator semaphore set shared_mutex source_location
    span spanstream sstream stack stacktrace stdexcept stdfloat stop_token streambuf string
    string_view strstream syncstream system_error thread tuple type_traits typeindex
    typeinfo unordered_map unordered_set utility valarray variant vector version
    cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal
    cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
""".split())

# Outside the core any system header will do, except these families, each kept to the rooms
# that need it (a room holds its sub-folders too). A header is of a family when its name or
# its first folder is listed.
#   family: (header names and first folders, rooms that may include them)
RESTRICTED_HEADERS = {
    "ncurses": (["curses.h", "ncurses.h", "term.h", "termcap.h", "unctrl.h", "term_entry.h",
                 "ncurses_dll.h", "panel.h", "menu.h", "form.h", "eti.h", "ncursesw",
                 "ncurses"],
                # the terminal; the yardstick of its traffic and the terminal's own tests
                ["host/terminal", "tests/terminfo", "tests/host/terminal"]),
    "libpng": (["png.h", "pngconf.h", "pnglibconf.h", "libpng", "libpng16"], ["picture"]),
    "dlfcn": (["dlfcn.h"], ["picture"]),
    # written by the check's report; read back by its tests and its fuzzer
    "nlohmann-json": (["nlohmann"], ["check", "tests/check", "fuzz"]),
    "GoogleTest": (["gtest", "gmock"], ["tests"]),
    "Google Benchmark": (["benchmark"], ["bench"]),
    "libFuzzer": (["fuzzer"], ["fuzz"]),
}

# Endings of C and C++ sources and headers, compared in lower case. A file of any other
# ending is checked too once a file of the tree includes it.
SOURCE_ENDINGS = (".h", ".hh", ".hpp", ".hxx", ".h++", ".inc", ".inl", ".ipp", ".tpp",
                  ".tcc", ".ixx", ".cppm", ".cpp", ".cc", ".cxx", ".c++", ".c")

# A directive, once comments are gone: `#` (or its digraph `%:`) first on the line.
DIRECTIVE = re.compile(r"^\s*(?:#|%:)\s*(include_next|include|import)\b\s*(.*?)\s*$")
QUOTED = re.compile(r'^"([^"]*)"')
ANGLED = re.compile(r"^<([^>]*)>")

# Words of target_link_libraries that name no library.
LINK_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC", "LINK_PRIVATE",
                 "LINK_INTERFACE_LIBRARIES"}


def closure(folder, layers):
    seen, stack = set(), [folder]
    while stack:
        current = stack.pop()
        if current in seen:
            continue
        seen.add(current)
        stack.extend(layers.get(current, []))
    return seen


def folder_of(path, folders):
    """The unit that lists `path` (a path from the root), else the longest folder of the
    table that holds it."""
    if path in UNIT_OF_FILE:
        return UNIT_OF_FILE[path]
    best = None
    for folder in folders:
        if folder in UNITS:
            continue
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def layers_with_tests():
    layers = dict(LAYERS)
    for folder in LAYERS:
        if folder in UNITS or folder.startswith(("tests/", "bench", "fuzz", "layers", "app")):
            continue
        layers["tests/" + folder] = [folder] + LAYERS[folder] + TEST_EXTRAS
    layers["tests/host/terminal"].append("tests/terminfo")
    # The explorer's tests make their volumes with the check's fixtures.
    layers["tests/explore"].append("tests/check")
    layers["tests/on_pty"] = ["tests/support"]
    layers["tests/in_tmux"] = []
    layers["tests/in_xterm"] = []
    layers["tests/install"] = []
    layers["tests/run_script"] = []
    return layers


def tree_files(root):
    """The files of the tree, as paths from ROOT. When ROOT is the top of a git work tree:
    the files that git tracks or would track (so a build tree is left out by .gitignore, and
    a folder that git takes in is checked whatever its name). Otherwise every file, leaving
    out hidden folders and build trees, which are known by their CMakeCache.txt."""
    try:
        top = subprocess.run(["git", "-C", root, "rev-parse", "--show-toplevel"],
                             capture_output=True, text=True)
    except OSError:
        top = None
    if top and top.returncode == 0 and \
            os.path.realpath(top.stdout.strip()) == os.path.realpath(root):
        listed = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others",
                                 "--exclude-standard"], capture_output=True, check=True).stdout
        names = {name.decode("utf-8", "surrogateescape") for name in listed.split(b"\0")}
        return sorted(name for name in names if name and (
            os.path.isfile(os.path.join(root, name)) or os.path.islink(os.path.join(root, name))))
    files = []
    for directory, subdirectories, names in os.walk(root):
        subdirectories[:] = [
            name for name in subdirectories if not name.startswith(".") and
            not os.path.exists(os.path.join(directory, name, "CMakeCache.txt"))]
        relative = os.path.relpath(directory, root).replace(os.sep, "/")
        links = [name for name in subdirectories if os.path.islink(os.path.join(directory, name))]
        files.extend(name if relative == "." else f"{relative}/{name}" for name in names + links)
    return sorted(files)


def is_source(path):
    return path.lower().endswith(SOURCE_ENDINGS)


def directory_of(path):
    return path.rsplit("/", 1)[0] if "/" in path else "."


def blank_comments(text):
    """TEXT with each comment made one space, its line ends kept. String and character
    literals (raw ones too) are copied as they stand, so that a "/*" inside one starts no
    comment; a digit separator (1'000) starts no literal."""
    out, i, n = [], 0, len(text)
    while i < n:
        found = COMMENT_OR_LITERAL.search(text, i)
        if not found:
            out.append(text[i:])
            break
        out.append(text[i:found.start()])
        i = found.start()
        if found.group(0) == "//":
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" ")
        elif found.group(0) == "/*":
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(" " + "\n" * text.count("\n", i, end))
        else:
            end = literal_end(text, i)
            out.append(text[i:end])
        i = end
    return "".join(out)


COMMENT_OR_LITERAL = re.compile(r"//|/\*|[\"']")


def literal_end(text, start):
    """Where the literal that opens at START ends (its line end at the latest)."""
    word = start
    while word > 0 and (text[word - 1].isalnum() or text[word - 1] in "_.'"):
        word -= 1
    if text[start] == "'" and word < start and (text[word].isdigit() or text[word] == "."):
        return start + 1
    if text[start] == '"' and text[word:start].lstrip(".'") in ("R", "u8R", "uR", "UR", "LR"):
        opening = RAW_OPENING.match(text, start)
        if opening:
            close = text.find(")" + opening.group(1) + '"', opening.end())
            if close >= 0:
                return close + len(opening.group(1)) + 2
    end = start + 1
    while end < len(text) and text[end] not in (text[start], "\n"):
        end += 2 if text[end] == "\\" else 1
    return min(end + 1, len(text)) if end < len(text) and text[end] == text[start] else end


RAW_OPENING = re.compile(r'"([^()\\\s"]{0,16})\(')


# A backslash that joins its line to the next (white space after it is taken, as g++ does).
SPLICE = re.compile(r"\\[ \t]*$")


def directives(path):
    """(line, directive, operand) for each include-like directive of the file at PATH, read
    as the compiler reads it: lines joined at a backslash, comments gone."""
    with open(path, encoding="utf-8", errors="replace") as source:
        physical = source.read().split("\n")
    logical, numbers, pending, first = [], [], [], None
    for number, line in enumerate(physical, 1):
        first = number if first is None else first
        if SPLICE.search(line):
            pending.append(SPLICE.sub("", line))
            continue
        logical.append("".join(pending) + line)
        numbers.append(first)
        pending, first = [], None
    if pending:
        logical.append("".join(pending))
        numbers.append(first)
    for number, line in zip(numbers, blank_comments("\n".join(logical)).split("\n")):
        match = DIRECTIVE.match(line)
        if match:
            yield number, match.group(1), match.group(2)


def judge_include(folder, directive, operand, layers, top_folders):
    """(the rule that the include breaks or None, the file of the tree that it names or
    None) for one directive of a file of FOLDER."""
    if directive == "include_next":
        return ("#include_next reaches past the header that the tree names; include that "
                "header by its own path"), None
    quoted, angled = QUOTED.match(operand), ANGLED.match(operand)
    if not quoted and not angled:
        return f"include through a macro ({operand}) cannot be checked; write the path", None
    target = (quoted or angled).group(1)
    shown = f'"{target}"' if quoted else f"<{target}>"
    parts = target.split("/")
    if ".." in parts or target.startswith(("./", "/")):
        return f"include {shown} is not written from the root of the tree", None
    if quoted or parts[0] in top_folders:
        owner = folder_of(target, list(layers))
        if owner is None:
            return f"include {shown} lies in no folder of the layer table", None
        if owner not in closure(folder, layers):
            return f"{folder} may not include {shown} ({owner} is not below it)", None
        return None, target
    if folder in STANDARD_ONLY:
        if target in STANDARD_HEADERS:
            return None, None
        return (f"{folder} may not include {shown}: the core includes the C++ standard "
                "library alone"), None
    for family, (names, rooms) in RESTRICTED_HEADERS.items():
        if parts[-1] in names or (len(parts) > 1 and parts[0] in names):
            if not any(folder == room or folder.startswith(room + "/") for room in rooms):
                return (f"{folder} may not include {shown} ({family} belongs to "
                        f"{', '.join(rooms)})"), None
    return None, None


def check_includes(root, files, layers, faults):
    """Every include of every source file, and of every file of the tree that one includes,
    against its folder's rules."""
    top_folders = {path.split("/")[0] for path in files if "/" in path}
    known = set(files)
    queue = [path for path in files if is_source(path)]
    seen = set(queue)
    while queue:
        shown = queue.pop(0)
        folder = UNIT_OF_FILE.get(shown) or folder_of(directory_of(shown), list(layers))
        if folder is None:
            continue  # check_coverage names it
        for number, directive, operand in directives(os.path.join(root, shown)):
            fault, target = judge_include(folder, directive, operand, layers, top_folders)
            if fault:
                faults.append(f"{shown}:{number}: {fault}")
            elif target in known and target not in seen:
                seen.add(target)
                queue.append(target)


def cmake_commands(text):
    """(line, command in lower case, arguments) for each command call of a CMake file's TEXT,
    comments left out and quotes taken off."""
    command, arguments, depth, line, start = None, [], 0, 1, 1
    previous = None
    for match in CMAKE_TOKEN.finditer(text):
        piece = match.group(0)
        if piece.startswith("#") or piece.isspace():
            line += piece.count("\n")
            continue
        if command is None:
            if piece == "(" and previous and re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*",
                                                          previous[1]):
                command, arguments, depth, start = previous[1].lower(), [], 1, previous[0]
            previous = (line, piece)
        elif piece == "(":
            depth += 1
        elif piece == ")":
            depth -= 1
            if depth == 0:
                yield start, command, arguments
                command, previous = None, None
        else:
            arguments.append(piece[1:-1] if piece.startswith('"') else piece)
        line += piece.count("\n")


# A CMake comment (bracket or line), quoted argument, bracket argument, parenthesis, unquoted
# argument or run of white space.
CMAKE_TOKEN = re.compile(r'#\[(=*)\[.*?\]\1\]|#[^\n]*|"(?:\\.|[^"\\])*"|\[(=*)\[.*?\]\2\]|'
                         r'[()]|[^\s()#"]+|\s+', re.S)


def cmake_calls(root, files):
    """CMake file -> its command calls, for every CMake file of the tree."""
    calls = {}
    for path in files:
        if path.rsplit("/", 1)[-1] == "CMakeLists.txt" or path.endswith(".cmake"):
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as file:
                calls[path] = list(cmake_commands(file.read()))
    return calls


def folder_libraries(calls, faults):
    """Library name -> folder, for every zv_folder_library of the tree; one called outside
    a folder of the table is a fault."""
    names = {}
    for path, commands in calls.items():
        for number, command, arguments in commands:
            if command == "zv_folder_library" and arguments:
                if directory_of(path) in LAYERS:
                    owner = directory_of(path)
                    if "SOURCES" in arguments:
                        owner = unit_of_sources(path, owner, arguments[0],
                                                section(arguments, "SOURCES"), faults)
                    if owner is not None:
                        names[arguments[0]] = owner
                else:
                    faults.append(f"{path}:{number}: zv_folder_library({arguments[0]}) "
                                  "stands in no folder of the layer table")
    return names


def section(arguments, keyword):
    """The words of a zv_folder_library call after KEYWORD, up to the next keyword."""
    if keyword not in arguments:
        return []
    words = arguments[arguments.index(keyword) + 1:]
    ends = [at for at, word in enumerate(words) if word in ("DEPENDS", "SOURCES")]
    return words[:ends[0]] if ends else words


def unit_of_sources(cmake, folder, name, sources, faults):
    """The unit whose .cpp files are exactly SOURCES (files of FOLDER), else None."""
    paths = {f"{folder}/{source}" for source in sources}
    units = {UNIT_OF_FILE.get(path) for path in paths}
    unit = units.pop() if len(units) == 1 else None
    if unit is None or paths != {path for path in UNITS[unit] if path.endswith(".cpp")}:
        faults.append(f"{cmake}: the SOURCES of {name} are not the .cpp files of one unit "
                      "of the layer table")
        return None
    return unit


def check_links(calls, names, faults):
    """Every link of a folder library, wherever a CMake file of the tree makes it: the
    DEPENDS of its zv_folder_library and any later target_link_libraries or
    add_dependencies, against the folders it may use directly."""
    for path, commands in calls.items():
        for number, command, arguments in commands:
            if command == "link_libraries":
                faults.append(f"{path}:{number}: link_libraries links every later target "
                              "of the folder; name the library in target_link_libraries")
                continue
            if command in ("target_link_libraries", "add_dependencies", "target_sources") \
                    and arguments and "$" in arguments[0] \
                    and directory_of(path) in names.values():
                faults.append(f"{path}:{number}: {command}({arguments[0]} ...) names its "
                              "target with a variable, which this check cannot read")
                continue
            if not arguments or arguments[0] not in names:
                continue
            if command == "zv_folder_library":
                links = section(arguments, "DEPENDS")
            elif command in ("target_link_libraries", "add_dependencies"):
                links = [word for word in arguments[1:] if word not in LINK_KEYWORDS]
            else:
                continue
            folder = names[arguments[0]]
            for link in links:
                if link in EXTERNAL_LINKS.get(folder, []):
                    continue
                target = names.get(link)
                if target is None and command != "add_dependencies":
                    faults.append(f"{path}:{number}: {folder} links {link}, which is no "
                                  "folder library it may use")
                elif target is not None and target not in LAYERS[folder]:
                    faults.append(f"{path}:{number}: {folder} may not link {link} ({target} "
                                  "is not directly below it)")


def check_table(root, faults):
    """The table itself: every file of a unit exists, and no host folder reaches the core."""
    for unit, paths in UNITS.items():
        for path in paths:
            if not os.path.isfile(os.path.join(root, path)):
                faults.append(f"{unit} lists {path}, which does not exist")
    for folder in sorted(LAYERS):
        if folder.startswith("host/"):
            for reached in sorted(closure(folder, LAYERS) & set(CORE)):
                faults.append(f"the layer table lets {folder} reach {reached}, a folder of "
                              "the program core")


def check_build_sources(calls, names, faults):
    """No build rule brings code into a folder library around the include check: its
    target_sources lie in its own folder, and no header is included by the compiler's
    options (-include, -imacros) or as a precompiled header."""
    for path, commands in calls.items():
        for number, command, arguments in commands:
            forced = [word for word in arguments if FORCED_INCLUDE.search(word)]
            if forced or command == "target_precompile_headers":
                what = forced[0].strip() if forced else "target_precompile_headers"
                faults.append(f"{path}:{number}: {what} includes a header in every source, "
                              "unseen by the include check")
            if command != "target_sources" or not arguments or arguments[0] not in names:
                continue
            folder = names[arguments[0]]
            for source in arguments[1:]:
                if source in SOURCE_KEYWORDS:
                    continue
                where = source_path(source, directory_of(path))
                if where is None or directory_of(where) != folder:
                    faults.append(f"{path}:{number}: {folder} takes the source {source}, "
                                  "which is not a file of its own folder")


FORCED_INCLUDE = re.compile(r"(?:^|\s)(?:-include|--include|-imacros)\b")
SOURCE_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "FILE_SET", "TYPE", "BASE_DIRS", "FILES",
                   "HEADERS", "CXX_MODULES"}


def source_path(source, directory):
    """SOURCE of a CMake file in DIRECTORY as a path from the root, or None when it is
    written with a variable this check does not know."""
    for variable, base in (("${PROJECT_SOURCE_DIR}/", "."), ("${CMAKE_SOURCE_DIR}/", "."),
                           ("${CMAKE_CURRENT_SOURCE_DIR}/", directory),
                           ("${CMAKE_CURRENT_LIST_DIR}/", directory)):
        if source.startswith(variable):
            source, directory = source[len(variable):], base
            break
    if "$" in source or source.startswith("/"):
        return None
    return os.path.normpath(os.path.join(directory, source)).replace(os.sep, "/")


def check_core_table(faults):
    """The table keeps the core to itself: each folder of CORE uses core folders alone."""
    for folder in CORE:
        if folder not in LAYERS:
            faults.append(f"check_layers.py: CORE names {folder}, which is no folder of "
                          "LAYERS")
        for used in LAYERS.get(folder, []):
            if used not in STANDARD_ONLY:
                faults.append(f"check_layers.py: the core folder {folder} may use {used}, "
                              "which is outside the core")


def check_coverage(root, files, layers, faults):
    """Every source file of the tree lies in a folder of the table, so none goes unchecked."""
    if not any(is_source(path) for path in files):
        faults.append("the tree holds no source file: is ROOT the top of the tree?")
    for path in files:
        if is_source(path) and folder_of(directory_of(path), layers) is None:
            faults.append(f"{path}: lies in no folder of the layer table")
        if os.path.islink(os.path.join(root, path)):
            faults.append(f"{path}: is a symbolic link, through which an include would name "
                          "one folder and read another")


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    layers = layers_with_tests()
    files = tree_files(root)
    faults = []
    check_core_table(faults)
    check_table(root, faults)
    check_coverage(root, files, layers, faults)
    check_includes(root, files, layers, faults)
    calls = cmake_calls(root, files)
    names = folder_libraries(calls, faults)
    check_links(calls, names, faults)
    check_build_sources(calls, names, faults)
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"check_layers: {len(faults)} forbidden include(s) or link(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
