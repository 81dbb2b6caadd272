#!/usr/bin/env python3
"""Holds the tree to its layering: which folder may use which.

Every library folder names, in LAYERS below, the folders it may use directly; it may also
use whatever those may use. A few named files of a folder may form a unit of their own
(UNITS), which the table holds like a folder. Two things are checked against that table:
  - each `#include "..."` of a source file names a file of its own folder or of a folder
    it may use, written from the root of the tree (never with "..", never "./");
  - each folder library's `zv_folder_library(NAME DEPENDS ...)` names only libraries of
    folders it may use directly; a library with SOURCES is its unit's, and names exactly
    the unit's .cpp files.
Besides, no host folder may reach a folder of the program core, directly or through
another: the seam is all of the core that the host sees.
A forbidden include or link prints one line naming the file, the line and the rule, and the
check ends with status 1.

    check_layers.py [ROOT]        ROOT defaults to the tree this script stands in
"""
import os
import re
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
        # For host/fat and host/dos until their names are folded by host/cp437; then it
        # is the console's own again.
        "console/ascii.h",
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
    "host/fat": ["seam", "host/files"],
    "host/imaging": ["host/fat"],
    "host/dos": ["seam", "host/fat", "host/cp437"],
    "host/terminal": ["seam", "host/cp437", "host/files"],
    # Facts about host files and the one rule for files written outside a directory drive
    # (--screen and the batch outputs); below the FAT, whose byte sources name their file.
    "host/files": [],
    "host/linux": ["host/dos", "host/terminal", "host/imaging", "host/files"],
    "batch": ["host/fat", "host/cp437", "host/files", "map_form"],
    "app": ["view", "host/linux", "batch"],
    # The fuzzers drive the whole program on the fake machine, as the tests do.
    "fuzz": ["host/linux", "app", "tests/support"],
    "bench": ["tests/support", "tests/terminfo", "tests/view", "view", "app", "host/linux"],
    "layers": ["app"],
    # The fake machine stands on the host's DOS services, never on its terminal.
    "tests/support": ["console", "host/dos"],
    # The best case of terminal traffic, from terminfo: the one test library with curses.
    "tests/terminfo": ["host/terminal", "host/cp437", "seam"],
}

# The tests of a folder may use what it may use, the test support, and the image builder
# for their fixtures; on_pty and in_tmux run the built program and use no library of it.
TEST_EXTRAS = ["tests/support", "host/imaging", "host/dos"]

# Libraries from outside the tree that a folder may link.
EXTERNAL_LINKS = {"host/terminal": ["PkgConfig::NCURSESW"]}

# The folders of the program core, which no host folder may reach.
CORE = ["console/codes", "texts", "console", "shell", "map_form", "mapping", "view"]

SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
FOLDER_LIBRARY = re.compile(r"zv_folder_library\(\s*(\S+)((?:\s+[^)\s]+)*)\s*\)", re.S)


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
    layers["tests/on_pty"] = ["tests/support"]
    layers["tests/in_tmux"] = []
    layers["tests/install"] = []
    layers["tests/run_script"] = []
    return layers


def source_files(root, folder):
    """Files of `folder` itself, leaving out its sub-folders that are folders of their own
    and its files that belong to a unit; for a unit, the files it lists."""
    if folder in UNITS:
        for path in UNITS[folder]:
            if os.path.isfile(os.path.join(root, path)):  # else check_table says so
                yield os.path.join(root, path)
        return
    base = os.path.join(root, folder)
    for directory, subdirectories, files in os.walk(base):
        relative = os.path.relpath(directory, root).replace(os.sep, "/")
        if relative != folder and relative in LAYERS_ALL:
            subdirectories[:] = []
            continue
        for name in sorted(files):
            if name.endswith(SOURCE_ENDINGS) and f"{relative}/{name}" not in UNIT_OF_FILE:
                yield os.path.join(directory, name)


def check_includes(root, layers, faults):
    folders = list(layers)
    for folder in sorted(layers):
        allowed = closure(folder, layers)
        for path in source_files(root, folder):
            shown = os.path.relpath(path, root)
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = match.group(1)
                    if ".." in target.split("/") or target.startswith("./"):
                        faults.append(f'{shown}:{number}: include "{target}" is not written '
                                      "from the root of the tree")
                        continue
                    owner = folder_of(target, folders)
                    if owner is None:
                        faults.append(f'{shown}:{number}: include "{target}" lies in no '
                                      "folder of the layer table")
                    elif owner not in allowed:
                        faults.append(f'{shown}:{number}: {folder} may not include '
                                      f'"{target}" ({owner} is not below it)')


def folder_libraries(root, faults):
    """(owner, library, links, CMakeLists path) for every zv_folder_library of the tree,
    where the owner is the folder, or the unit of a library made of named SOURCES."""
    libraries = []
    for folder in LAYERS:
        cmake = os.path.join(folder, "CMakeLists.txt")
        if folder in UNITS or not os.path.exists(os.path.join(root, cmake)):
            continue
        with open(os.path.join(root, cmake), encoding="utf-8") as file:
            text = file.read()
        for match in FOLDER_LIBRARY.finditer(text):
            name, sections, section = match.group(1), {}, None
            for word in match.group(2).split():
                if word in ("DEPENDS", "SOURCES"):
                    section = sections.setdefault(word, [])
                elif section is not None:
                    section.append(word)
            owner = folder
            if "SOURCES" in sections:
                owner = unit_of_sources(cmake, folder, name, sections["SOURCES"], faults)
            libraries.append((owner, name, sections.get("DEPENDS", []), cmake))
    return libraries


def unit_of_sources(cmake, folder, name, sources, faults):
    """The unit whose .cpp files are exactly `sources` (files of `folder`), else None."""
    paths = {f"{folder}/{source}" for source in sources}
    units = {UNIT_OF_FILE.get(path) for path in paths}
    unit = units.pop() if len(units) == 1 else None
    if unit is None or paths != {path for path in UNITS[unit] if path.endswith(".cpp")}:
        faults.append(f"{cmake}: the SOURCES of {name} are not the .cpp files of one unit "
                      "of the layer table")
        return None
    return unit


def check_links(root, faults):
    libraries = folder_libraries(root, faults)
    names = {name: owner for owner, name, _, _ in libraries}
    for owner, name, links, cmake in libraries:
        if owner is None:
            continue
        for link in links:
            if link in EXTERNAL_LINKS.get(owner, []):
                continue
            target = names.get(link)
            if target is None:
                faults.append(f"{cmake}: {owner} links {link}, which is no folder library "
                              "it may use")
            elif target not in LAYERS[owner]:
                faults.append(f"{cmake}: {owner} may not link {link} "
                              f"({target} is not directly below it)")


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


def check_coverage(root, layers, faults):
    """Every source file of the tree lies in a folder of the table, so none goes unchecked."""
    for directory, subdirectories, files in os.walk(root):
        relative = os.path.relpath(directory, root).replace(os.sep, "/")
        if relative == ".":
            subdirectories[:] = [d for d in subdirectories
                                 if not d.startswith((".", "build"))]
            continue
        for name in sorted(files):
            if name.endswith(SOURCE_ENDINGS) and folder_of(relative, layers) is None:
                faults.append(f"{relative}/{name}: lies in no folder of the layer table")


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    layers = layers_with_tests()
    global LAYERS_ALL
    LAYERS_ALL = set(layers)
    faults = []
    check_table(root, faults)
    check_coverage(root, layers, faults)
    check_includes(root, layers, faults)
    check_links(root, faults)
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"check_layers: {len(faults)} forbidden include(s) or link(s)", file=sys.stderr)
        return 1
    return 0


LAYERS_ALL = set()

if __name__ == "__main__":
    sys.exit(main(sys.argv))
