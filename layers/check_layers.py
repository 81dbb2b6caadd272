#!/usr/bin/env python3
"""Holds the tree to its layering: which folder may use which.

Every library folder names, in LAYERS below, the folders it may use directly; it may also
use whatever those may use. Two things are checked against that table:
  - each `#include "..."` of a source file names a file of its own folder or of a folder
    it may use, written from the root of the tree (never with "..", never "./");
  - each folder library's `zv_folder_library(NAME DEPENDS ...)` names only libraries of
    folders it may use directly.
A forbidden include or link prints one line naming the file, the line and the rule, and the
check ends with status 1.

    check_layers.py [ROOT]        ROOT defaults to the tree this script stands in
"""
import os
import re
import sys

# folder -> the folders it may use directly. The core (console, texts, shell, map_form,
# mapping, view) never uses host/; within the host each job uses only the jobs below it.
LAYERS = {
    "console/codes": [],
    "texts": ["console/codes"],
    "console": ["texts", "console/codes"],
    "shell": ["console", "texts"],
    "map_form": [],
    "mapping": ["map_form", "shell", "console", "texts"],
    "view": ["map_form", "mapping", "shell", "console", "texts"],
    "host/cp437": [],
    "host/fat": ["console"],
    "host/imaging": ["host/fat"],
    "host/dos": ["console", "host/fat", "host/cp437"],
    "host/terminal": ["console", "host/cp437"],
    # The one rule for files written outside a directory drive: --screen and the batch
    # outputs.
    "host/files": ["host/fat"],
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
    "tests/terminfo": ["host/terminal", "host/cp437", "console"],
}

# The tests of a folder may use what it may use, the test support, and the image builder
# for their fixtures; on_pty, in_tmux and in_xterm run the built program and use no
# library of it.
TEST_EXTRAS = ["tests/support", "host/imaging", "host/dos"]

# Libraries from outside the tree that a folder may link.
EXTERNAL_LINKS = {"host/terminal": ["PkgConfig::NCURSESW"]}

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
    """The longest folder of the table that holds `path` (a path from the root)."""
    best = None
    for folder in folders:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def layers_with_tests():
    layers = dict(LAYERS)
    for folder in LAYERS:
        if folder.startswith(("tests/", "bench", "fuzz", "layers", "app")):
            continue
        layers["tests/" + folder] = [folder] + LAYERS[folder] + TEST_EXTRAS
    layers["tests/host/terminal"].append("tests/terminfo")
    layers["tests/on_pty"] = ["tests/support"]
    layers["tests/in_tmux"] = []
    layers["tests/in_xterm"] = []
    layers["tests/install"] = []
    layers["tests/run_script"] = []
    return layers


def source_files(root, folder):
    """Files of `folder` itself, leaving out its sub-folders that are folders of their own."""
    base = os.path.join(root, folder)
    for directory, subdirectories, files in os.walk(base):
        relative = os.path.relpath(directory, root).replace(os.sep, "/")
        if relative != folder and relative in LAYERS_ALL:
            subdirectories[:] = []
            continue
        for name in sorted(files):
            if name.endswith(SOURCE_ENDINGS):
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


def library_folders(root):
    """Library name -> folder, for every zv_folder_library of the tree."""
    names = {}
    for folder in LAYERS:
        cmake = os.path.join(root, folder, "CMakeLists.txt")
        if not os.path.exists(cmake):
            continue
        with open(cmake, encoding="utf-8") as file:
            for match in FOLDER_LIBRARY.finditer(file.read()):
                names[match.group(1)] = folder
    return names


def check_links(root, faults):
    names = library_folders(root)
    for folder in sorted(LAYERS):
        cmake = os.path.join(root, folder, "CMakeLists.txt")
        if not os.path.exists(cmake):
            continue
        with open(cmake, encoding="utf-8") as file:
            text = file.read()
        for match in FOLDER_LIBRARY.finditer(text):
            words = match.group(2).split()
            links = words[words.index("DEPENDS") + 1:] if "DEPENDS" in words else []
            for link in links:
                if link in EXTERNAL_LINKS.get(folder, []):
                    continue
                target = names.get(link)
                if target is None:
                    faults.append(f"{folder}/CMakeLists.txt: {folder} links {link}, which "
                                  "is no folder library it may use")
                elif target not in LAYERS[folder]:
                    faults.append(f"{folder}/CMakeLists.txt: {folder} may not link {link} "
                                  f"({target} is not directly below it)")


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
