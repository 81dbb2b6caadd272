#!/usr/bin/env python3
"""What the explorer should show, worked out from an image's own bytes: the boot sector,
the FAT and the root directory, read here and nowhere else.

  explore_expect.py clusters IMAGE                 the volume's cluster count
  explore_expect.py zoom IMAGE COLUMNS ROWS        the k that fits the map in the rows
  explore_expect.py rows IMAGE COLUMNS ROWS K TOP [LIT] [FAULTS]
        the map rows from map line TOP at 2^K entries a cell, trailing blanks dropped;
        LIT and FAULTS are cluster lists ("3,4,5" or "-" for none)
  explore_expect.py chain IMAGE NAME               the clusters of a root entry's chain
  explore_expect.py value IMAGE CLUSTER            an entry's value in hex, as "0005h"
  explore_expect.py patch IMAGE CLUSTER VALUE      stores VALUE in every FAT copy

On an exFAT IMAGE ("exfat:" before its path), clusters, zoom and rows read the map from
what The Sleuth Kit lists (fls, istat) and dump.exfat counts: "P" along each allocated
file's and directory's clusters and "E" on its last, "S" for entries 0 and 1, "0"
elsewhere; "exfat-clusters IMAGE PATH" gives a file's clusters in istat's order.

A cell shows the strongest class of its entries: "!", "B", the highlighted file in lower
case, "S", "E", "P", "0".
"""
import re
import struct
import subprocess
import sys


class Volume:
    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            boot = f.read(512)
        (self.bps,) = struct.unpack_from("<H", boot, 11)
        self.spc = boot[13]
        (self.reserved,) = struct.unpack_from("<H", boot, 14)
        self.fats = boot[16]
        (self.root_entries,) = struct.unpack_from("<H", boot, 17)
        (total16,) = struct.unpack_from("<H", boot, 19)
        (spf16,) = struct.unpack_from("<H", boot, 22)
        (total32,) = struct.unpack_from("<I", boot, 32)
        (spf32,) = struct.unpack_from("<I", boot, 36)
        self.total = total16 or total32
        self.spf = spf16 or spf32
        root_sectors = (self.root_entries * 32 + self.bps - 1) // self.bps
        self.first_data = self.reserved + self.fats * self.spf + root_sectors
        self.clusters = (self.total - self.first_data) // self.spc
        self.bits = 12 if self.clusters < 4085 else 16 if self.clusters < 65525 else 32
        self.root_cluster = struct.unpack_from("<I", boot, 44)[0] if self.bits == 32 else 0
        self.entries = self.clusters + 2
        with open(path, "rb") as f:
            f.seek(self.reserved * self.bps)
            self.fat = f.read(self.spf * self.bps)

    def value(self, c):
        if self.bits == 12:
            (pair,) = struct.unpack_from("<H", self.fat, c * 3 // 2)
            return pair >> 4 if c & 1 else pair & 0xFFF
        if self.bits == 16:
            return struct.unpack_from("<H", self.fat, c * 2)[0]
        return struct.unpack_from("<I", self.fat, c * 4)[0] & 0x0FFFFFFF

    def char(self, c):
        if c < 2:
            return "S"
        v = self.value(c)
        bad = {12: 0xFF7, 16: 0xFFF7, 32: 0x0FFFFFF7}[self.bits]
        if v == 0:
            return "0"
        if v == bad:
            return "B"
        return "E" if v > bad else "P"

    def chain(self, start):
        out = []
        c = start
        while 2 <= c < self.entries and len(out) <= self.clusters:
            out.append(c)
            if self.char(c) == "E":
                break
            c = self.value(c)
        return out

    def root_start(self, name):
        base, _, ext = name.upper().partition(".")
        eleven = (base.ljust(8) + ext.ljust(3)).encode()
        with open(self.path, "rb") as f:
            f.seek((self.reserved + self.fats * self.spf) * self.bps)
            root = f.read(self.root_entries * 32)
        for at in range(0, len(root), 32):
            if root[at:at + 11] == eleven:
                return struct.unpack_from("<H", root, at + 26)[0]
        raise SystemExit("no entry " + name)


class ExfatMap:
    """An exFAT volume's map, from The Sleuth Kit and dump.exfat, never from this program."""

    def __init__(self, path):
        def run(*argv):
            return subprocess.run(argv, check=True, capture_output=True, text=True).stdout

        dump = run("dump.exfat", path)

        def field(name):
            return int(re.search(name + r":\s+(\S+)", dump).group(1), 0)

        heap = field(r"Cluster Heap Offset \(sector offset\)")
        spc = 1 << field("Sector per Cluster bits")
        self.clusters = field("Cluster Count")
        self.entries = self.clusters + 2
        self.map = ["S", "S"] + ["0"] * self.clusters
        self.files = {}
        inodes = {"2": "/"}
        for line in run("fls", "-r", "-p", "-f", "exfat", path).splitlines():
            m = re.match(r"^(\S)/\S (\* )?(\d+):\t(.*)$", line)
            if not m or m.group(2) or m.group(1) in "vV" or m.group(4).endswith(
                    "(Volume Label Entry)"):
                continue
            inodes[m.group(3)] = "/" + m.group(4)
        for inode, name in inodes.items():
            out = run("istat", "-f", "exfat", path, inode)
            chain = []
            if "Sectors:\n" in out:
                for word in out.split("Sectors:\n", 1)[1].split():
                    if word.isdigit() and int(word) != 0:
                        c = (int(word) - heap) // spc + 2
                        if c not in chain:
                            chain.append(c)
            for i, c in enumerate(chain):
                self.map[c] = "E" if i + 1 == len(chain) else "P"
            self.files[name] = chain

    def char(self, c):
        return self.map[c]


def layout(entries, columns, k):
    last = entries - 1
    per = 1 << k

    def pow2(room):
        p = 1
        while p * 2 <= room:
            p *= 2
        return p

    def widest(cells):
        line = cells * per
        return len(str(last // line * line))

    ref = len(str(last))
    cells = pow2(columns - ref - 1)
    narrower = widest(cells)
    if narrower < ref:
        more = pow2(columns - narrower - 1)
        if more > cells and widest(more) + 1 + more <= columns:
            cells, ref = more, widest(more)
        else:
            ref = narrower
    line = cells * per
    return ref, cells, (entries + line - 1) // line


def cell(vol, first, last, lit, faults):
    chars = [vol.char(e) for e in range(first, last + 1)]
    if any(e in faults for e in range(first, last + 1)):
        return "!"
    if "B" in chars:
        return "B"
    lit_here = [e for e in range(first, last + 1) if e in lit]
    if lit_here:
        if first == last:
            return chars[0].lower()
        return "e" if any(vol.char(e) == "E" for e in lit_here) else "p"
    for c in "SEP":
        if c in chars:
            return c
    return "0"


def clusters(text):
    return set() if text in ("-", "") else {int(c) for c in text.split(",")}


def main(argv):
    what = argv[1]
    vol = ExfatMap(argv[2][6:]) if argv[2].startswith("exfat:") else Volume(argv[2])
    if what == "exfat-clusters":
        print(",".join(str(c) for c in vol.files[argv[3]]))
        return
    if what == "clusters":
        print(vol.clusters)
    elif what == "zoom":
        columns, rows = int(argv[3]), int(argv[4])
        k = 0
        while layout(vol.entries, columns, k)[2] > rows - 2:
            k += 1
        print(k)
    elif what == "rows":
        columns, rows, k, top = (int(a) for a in argv[3:7])
        lit = clusters(argv[7]) if len(argv) > 7 else set()
        faults = clusters(argv[8]) if len(argv) > 8 else set()
        ref, cells, lines = layout(vol.entries, columns, k)
        per = 1 << k
        for line in range(top, top + rows - 2):
            if line >= lines:
                print("")
                continue
            start = line * cells * per
            text = str(start).rjust(ref) + " "
            for i in range(cells):
                first = start + i * per
                if first >= vol.entries:
                    break
                text += cell(vol, first, min(first + per, vol.entries) - 1, lit, faults)
            print(text.rstrip())
    elif what == "chain":
        print(",".join(str(c) for c in vol.chain(vol.root_start(argv[3]))))
    elif what == "value":
        print("%0*Xh" % (vol.bits // 4, vol.value(int(argv[3]))))
    elif what == "patch":
        c, v = int(argv[3]), int(argv[4])
        with open(vol.path, "r+b") as f:
            for copy in range(vol.fats):
                base = (vol.reserved + copy * vol.spf) * vol.bps
                if vol.bits == 12:
                    at = base + c * 3 // 2
                    f.seek(at)
                    (pair,) = struct.unpack("<H", f.read(2))
                    pair = (pair & 0x000F) | (v << 4) if c & 1 else (pair & 0xF000) | (v & 0xFFF)
                    f.seek(at)
                    f.write(struct.pack("<H", pair))
                else:
                    f.seek(base + c * vol.bits // 8)
                    f.write(struct.pack("<H" if vol.bits == 16 else "<I", v))


if __name__ == "__main__":
    main(sys.argv)
