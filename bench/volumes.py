#!/usr/bin/env python3
"""The volumes of the batch benchmarks, made by outside tools on sparse files and kept in a
folder from one run to the next (made again when their recipe below changes).

    volumes.py FOLDER [NAME...]    makes the volumes named (all when none), prints a table

Each is made by mkfs.fat on a file that truncate made, then given files by mtools (mmd,
mcopy, mdel), then made sparse again by fallocate --dig-holes: the files hold zeros, and
so do the unused parts of the FATs, so a volume takes little disk whatever its size. The
files, in folders, are written one folder at a time in a fixed order; every third is then
deleted, and FRAG.BIN is written into the holes that leaves (on FAT32 after the FSInfo
hint of the next free cluster is cleared, so that mtools starts from the first cluster),
so it lies in many fragments and the volume check has chains, folders and runs to walk.

files_1m is made otherwise: a million files through mtools would take hours, so after
mkfs.fat its directory entries (long names among them), its FAT chains and its FSInfo
counts are written directly (direct_fill below); its files hold no data, so they read as
zeros, and fsck.fat -n finds it clean.
"""
import array
import hashlib
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

KIB = 1024
GIB = 1024 ** 3

# name -> recipe. size: bytes of the image; mkfs: options of mkfs.fat; folders and files:
# the files left at the end (FRAG.BIN among them) and how many folders hold them.
VOLUMES = {
    "floppy": dict(what="1.44 MB floppy (FAT12)", size=1440 * KIB, mkfs=["-F", "12"],
                   folders=2, files=40),
    "fat16_2g": dict(what="2 GiB FAT16", size=2097100 * KIB, mkfs=["-F", "16", "-s", "64"],
                     folders=10, files=1000),
    "fat32_4m": dict(what="FAT32, 4 M clusters", size=16 * GIB, mkfs=["-F", "32", "-s", "8"],
                     folders=10, files=1000),
    "fat32_64m": dict(what="FAT32, 64 M clusters", size=256 * GIB,
                      mkfs=["-F", "32", "-s", "8"], folders=10, files=1000),
    # As large as a FAT32 volume of 512-byte sectors can be: 2^32 - 2 sectors.
    "fat32_268m": dict(what="FAT32, 268 M clusters", size=2 ** 41 - 1024,
                       mkfs=["-F", "32", "-s", "16"], folders=10, files=1000),
    "check_1m": dict(what="FAT32, 1 M clusters, 10,600 files", size=4 * GIB,
                     mkfs=["-F", "32", "-s", "8"], folders=100, files=10600),
    # For the explorer's find and file list: a million files in 1,000 folders.
    "files_1m": dict(what="FAT32, 1,000,000 files", size=8 * GIB, mkfs=["-F", "32", "-s", "8"],
                     folders=1000, files=1000000, direct=True),
}
SCALE = ["floppy", "fat16_2g", "fat32_4m", "fat32_64m", "fat32_268m"]
HIGHLIGHT = "FRAG.BIN"
# Bump when a recipe or the way they are made changes, so that old images are made again.
RECIPE_VERSION = 1


def run(*command, **options):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, **options)


def geometry(image):
    """The boot sector's figures: type, clusters, sector size and cluster size."""
    with open(image, "rb") as f:
        b = f.read(512)
    bps, spc, reserved, fats, roots, total16 = struct.unpack_from("<HBHBHH", b, 11)
    per_fat16 = struct.unpack_from("<H", b, 22)[0]
    total = total16 or struct.unpack_from("<I", b, 32)[0]
    per_fat = per_fat16 or struct.unpack_from("<I", b, 36)[0]
    data = reserved + fats * per_fat + (roots * 32 + bps - 1) // bps
    clusters = (total - data) // spc
    kind = "FAT12" if clusters <= 4084 else "FAT16" if clusters <= 65524 else "FAT32"
    return dict(type=kind, clusters=clusters, cluster_bytes=bps * spc, bytes_per_sector=bps,
                sectors_per_fat=per_fat, fsinfo=struct.unpack_from("<H", b, 48)[0]
                if kind == "FAT32" else 0)


def clear_next_free_hint(image, g):
    """FSInfo's next free cluster set to 'unknown' (FFFFFFFFh), as the format allows."""
    with open(image, "r+b") as f:
        f.seek(g["fsinfo"] * g["bytes_per_sector"] + 492)
        f.write(struct.pack("<I", 0xFFFFFFFF))


def fill(image, folders, files, seed):
    """Files of zeros in FOLDERS folders, written in order; every third deleted; FRAG.BIN
    into the holes. FILES are left, FRAG.BIN among them."""
    g = geometry(image)
    cluster = g["cluster_bytes"]
    rng = random.Random(seed)
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    # Kept and deleted files are written interleaved: two kept, then one to delete.
    kept = files - 1
    written = kept + kept // 2
    per_folder = (written + folders - 1) // folders
    sizes = [1, 1, 1, 1, 2, 2, 3, 4, 6, 8, 12, 16]  # clusters, the last one partly used
    freed = 0
    with tempfile.TemporaryDirectory() as source:
        to_delete = []
        n = 0
        for d in range(folders):
            folder = f"D{d:03d}"
            os.mkdir(os.path.join(source, folder))
            names = []
            for k in range(min(per_folder, written - n)):
                clusters = rng.choice(sizes)
                size = (clusters - 1) * cluster + rng.randint(1, cluster)
                name = os.path.join(source, folder, f"F{k:04d}.BIN")
                with open(name, "wb") as f:
                    f.truncate(size)
                names.append(name)
                if n % 3 == 2:
                    to_delete.append(f"::{folder}/F{k:04d}.BIN")
                    freed += clusters
                n += 1
            run("mmd", "-i", image, f"::{folder}", env=env)
            if names:
                run("mcopy", "-i", image, *names, f"::{folder}/", env=env)
        for at in range(0, len(to_delete), 500):
            run("mdel", "-i", image, *to_delete[at:at + 500], env=env)
        if g["type"] == "FAT32":
            clear_next_free_hint(image, g)
        frag = os.path.join(source, HIGHLIGHT)
        with open(frag, "wb") as f:
            f.truncate(max(1, freed // 2) * cluster)
        run("mcopy", "-i", image, frag, f"::{HIGHLIGHT}", env=env)
    pieces = run("mshowfat", "-i", image, f"::{HIGHLIGHT}", env=env).stdout.count("<")
    return pieces


# A fixed time stamp for every entry that direct_fill writes: 2024-01-01 12:00.
DOS_TIME = 12 << 11
DOS_DATE = ((2024 - 1980) << 9) | (1 << 5) | 1
FAT32_END = 0x0FFFFFFF


def short_entry(name11, attributes, first, size):
    return struct.pack("<11sBBB7HI", name11, attributes, 0, 0, DOS_TIME, DOS_DATE, DOS_DATE,
                       first >> 16, DOS_TIME, DOS_DATE, first & 0xFFFF, size)


def name_checksum(name11):
    total = 0
    for c in name11:
        total = (((total & 1) << 7) + (total >> 1) + c) & 0xFF
    return total


def long_entries(name, name11):
    """The long-name slots that stand before NAME11's entry: the last piece first."""
    units = [ord(c) for c in name]
    if len(units) % 13:
        units += [0] + [0xFFFF] * (12 - len(units) % 13)
    count = len(units) // 13
    checksum = name_checksum(name11)
    slots = []
    for seq in range(count, 0, -1):
        piece = struct.pack("<13H", *units[(seq - 1) * 13:seq * 13])
        slots.append(struct.pack("<B10sBBB12sH4s", seq | (0x40 if seq == count else 0),
                                 piece[:10], 0x0F, 0, checksum, piece[10:22], 0, piece[22:]))
    return b"".join(slots)


def name11_of(base, ext):
    return (base.ljust(8) + ext.ljust(3)).encode("ascii")


def direct_files(d, per_folder):
    """Folder D's files: (long name or None, 8.3 name, clusters of each fragment). Its first
    is README.TXT in every folder; then 8.3 names and long names by turns, each unique on
    the volume; every tenth in two fragments, every hundredth in three, every seventh two
    clusters long."""
    specs = []
    for k in range(per_folder):
        if k == 0:
            specs.append((None, name11_of("README", "TXT"), [1]))
            continue
        if k % 2:
            long_name, name11 = f"file {k:04d} of folder {d:03d}.dat", name11_of(
                f"{d:03d}{k:03d}~1", "DAT")
        else:
            long_name, name11 = None, name11_of(f"F{d:03d}{k:03d}", "BIN")
        pieces = [1, 1, 1] if k % 100 == 55 else [1, 1] if k % 10 == 5 else \
            [2] if k % 7 == 3 else [1]
        specs.append((long_name, name11, pieces))
    return specs


def direct_fill(image, folders, files):
    """FILES files in FOLDERS folders of the root, written as directory entries, FAT chains
    and FSInfo counts straight into IMAGE, a FAT32 volume that mkfs.fat has just made. Each
    folder's clusters come first, then its files' in order, the second and third fragments
    of the fragmented ones after them all. Gives the fragments of the walk's last file."""
    g = geometry(image)
    assert g["type"] == "FAT32"
    bps, cluster = g["bytes_per_sector"], g["cluster_bytes"]
    with open(image, "rb") as f:
        boot = f.read(512)
    reserved, fat_count = struct.unpack_from("<H", boot, 14)[0], boot[16]
    root = struct.unpack_from("<I", boot, 44)[0]
    first_data = reserved + fat_count * g["sectors_per_fat"]
    fat_bytes = g["sectors_per_fat"] * bps

    def at(c):
        return (first_data + (c - 2) * (cluster // bps)) * bps

    with open(image, "rb") as f:
        f.seek(reserved * bps)
        fat = array.array("I", f.read(fat_bytes))
        f.seek(at(root))
        root_bytes = bytearray(f.read(cluster))
    assert all(v == 0 for v in fat[root + 1:g["clusters"] + 2])
    next_free = root + 1

    def take(n):
        nonlocal next_free
        first = next_free
        next_free += n
        assert next_free <= g["clusters"] + 2, "the volume is too small"
        return list(range(first, first + n))

    def link(chain):
        for a, b in zip(chain, chain[1:]):
            fat[a] = b
        fat[chain[-1]] = FAT32_END

    def clusters_for(slot_count):
        return max(1, (slot_count * 32 + cluster - 1) // cluster)

    per_folder = files // folders
    folder_names = []
    for d in range(folders):
        if d % 2:
            folder_names.append((f"Folder {d:03d}", name11_of(f"FOL{d:03d}~1", "")))
        else:
            folder_names.append((None, name11_of(f"D{d:03d}", "")))
    used = 0  # the slots of the root that mkfs.fat wrote (a label)
    while used * 32 < len(root_bytes) and root_bytes[used * 32] != 0:
        used += 1
    root_slots = used + sum(1 + (len(n) + 12) // 13 if n else 1 for n, _ in folder_names)
    root_chain = [root] + take(clusters_for(root_slots) - 1)
    link(root_chain)
    root_entries = bytearray(root_bytes[:used * 32])
    last_fragments = 0
    with open(image, "r+b") as f:
        for d, (long_name, name11) in enumerate(folder_names):
            specs = direct_files(d, per_folder)
            slots = 2 + sum(1 + (len(n) + 12) // 13 if n else 1 for n, _, _ in specs)
            chain = take(clusters_for(slots))
            link(chain)
            if long_name:
                root_entries += long_entries(long_name, name11)
            root_entries += short_entry(name11, 0x10, chain[0], 0)
            entries = bytearray(short_entry(b".          ", 0x10, chain[0], 0))
            entries += short_entry(b"..         ", 0x10, 0, 0)
            chains, later = [], ([], [])
            for k, (file_long, file11, pieces) in enumerate(specs):
                own = take(pieces[0])
                chains.append(own)
                for stage, n in enumerate(pieces[1:]):
                    later[stage].append((k, n))
                size = (sum(pieces) - 1) * cluster + 1 + (k * 37) % cluster
                if file_long:
                    entries += long_entries(file_long, file11)
                entries += short_entry(file11, 0x20, own[0], size)
            for stage in later:
                for k, n in stage:
                    chains[k] += take(n)
            for c in chains:
                link(c)
            last_fragments = len(specs[-1][2])
            entries += bytes(len(chain) * cluster - len(entries))
            f.seek(at(chain[0]))  # a folder's clusters are consecutive
            f.write(entries)
        root_entries += bytes(len(root_chain) * cluster - len(root_entries))
        for i, c in enumerate(root_chain):
            f.seek(at(c))
            f.write(root_entries[i * cluster:(i + 1) * cluster])
        for copy in range(fat_count):
            f.seek((reserved + copy * g["sectors_per_fat"]) * bps)
            f.write(fat.tobytes())
        free = sum(1 for v in fat[2:g["clusters"] + 2] if v == 0)
        f.seek(g["fsinfo"] * bps + 488)
        f.write(struct.pack("<II", free, next_free))
    return last_fragments


def nominal_clusters(name):
    """About how many clusters NAME has, from its recipe alone (before it is made)."""
    recipe = VOLUMES[name]
    options = recipe["mkfs"]
    per_cluster = int(options[options.index("-s") + 1]) if "-s" in options else 1
    return recipe["size"] // (512 * per_cluster)


def recipe_key(name):
    text = json.dumps([RECIPE_VERSION, VOLUMES[name]], sort_keys=True)
    return hashlib.sha256(text.encode()).hexdigest()[:16]


def make(folder, name):
    """The image of NAME in FOLDER, made unless it is there from the same recipe; gives its
    description (a dict, kept beside it)."""
    recipe = VOLUMES[name]
    image = os.path.join(folder, name + ".img")
    facts_file = os.path.join(folder, name + ".json")
    key = recipe_key(name)
    if os.path.exists(image) and os.path.exists(facts_file):
        with open(facts_file) as f:
            facts = json.load(f)
        if facts.get("key") == key:
            facts["image"] = image  # the folder may have moved since
            return facts
    print(f"making {name} ({recipe['what']}) ...", file=sys.stderr)
    for path in (image, facts_file):
        if os.path.exists(path):
            os.remove(path)
    partial = image + ".partial"
    if os.path.exists(partial):
        os.remove(partial)
    run("truncate", "-s", str(recipe["size"]), partial)
    run("mkfs.fat", *recipe["mkfs"], partial)
    versions = {"mkfs.fat": mkfs_version()}
    if recipe.get("direct"):
        pieces = direct_fill(partial, recipe["folders"], recipe["files"])
        last = recipe["folders"] - 1
        highlight = (f"Folder {last:03d}/file {recipe['files'] // recipe['folders'] - 1:04d}"
                     f" of folder {last:03d}.dat")
        versions["files"] = "bench/volumes.py direct_fill"
    else:
        pieces = fill(partial, recipe["folders"], recipe["files"], seed=name)
        highlight = HIGHLIGHT
        versions["files"] = run("mtools", "--version").stdout.split("\n")[0]
    run("fallocate", "--dig-holes", partial)
    os.rename(partial, image)
    g = geometry(image)
    facts = dict(key=key, name=name, what=recipe["what"], image=image, size=recipe["size"],
                 mkfs=" ".join(["mkfs.fat"] + recipe["mkfs"]), files=recipe["files"],
                 folders=recipe["folders"], highlight=highlight, fragments=pieces,
                 made_by=versions, **g)
    with open(facts_file, "w") as f:
        json.dump(facts, f, indent=1)
    return facts


def mkfs_version():
    # mkfs.fat prints its version on standard error before anything else.
    done = subprocess.run(["mkfs.fat", "--invalid-option"], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    for line in done.stdout.split("\n"):
        if line.startswith("mkfs.fat "):
            return line.strip()
    return "mkfs.fat"


def disk_use(path):
    return os.stat(path).st_blocks * 512


def human(n):
    for unit, size in (("TiB", 1024 ** 4), ("GiB", GIB), ("MiB", 1024 ** 2), ("KiB", KIB)):
        if n >= size:
            return f"{n / size:.4g} {unit}"
    return f"{n} B"


def describe(facts):
    return (f"{facts['what']:<34} {facts['clusters']:>11,} clusters of {human(facts['cluster_bytes'])}"
            f", {human(facts['size'])} image, {human(disk_use(facts['image']))} on disk; "
            f"{facts['files']:,} files in {facts['folders']} folders, {facts['highlight']} in "
            f"{facts['fragments']} fragments")


def made_by(facts):
    return (f"{facts['mkfs']} ({facts['made_by']['mkfs.fat']}) on a truncate'd file; files "
            f"by {facts['made_by'].get('files') or facts['made_by']['mtools']}; holes dug by fallocate --dig-holes")


def main():
    folder = sys.argv[1]
    names = sys.argv[2:] or list(VOLUMES)
    os.makedirs(folder, exist_ok=True)
    for name in names:
        facts = make(folder, name)
        print(describe(facts))
        print("  made by:", made_by(facts))


if __name__ == "__main__":
    if shutil.which("mkfs.fat") is None:
        sys.exit("volumes.py: mkfs.fat is missing (dosfstools)")
    main()
