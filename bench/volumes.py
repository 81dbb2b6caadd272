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
"""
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
    pieces = fill(partial, recipe["folders"], recipe["files"], seed=name)
    run("fallocate", "--dig-holes", partial)
    os.rename(partial, image)
    g = geometry(image)
    versions = {"mkfs.fat": mkfs_version(),
                "mtools": run("mtools", "--version").stdout.split("\n")[0]}
    facts = dict(key=key, name=name, what=recipe["what"], image=image, size=recipe["size"],
                 mkfs=" ".join(["mkfs.fat"] + recipe["mkfs"]), files=recipe["files"],
                 folders=recipe["folders"], highlight=HIGHLIGHT, fragments=pieces,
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
            f"{facts['files']:,} files in {facts['folders']} folders, {HIGHLIGHT} in "
            f"{facts['fragments']} fragments")


def made_by(facts):
    return (f"{facts['mkfs']} ({facts['made_by']['mkfs.fat']}) on a truncate'd file; files "
            f"by {facts['made_by']['mtools']}; holes dug by fallocate --dig-holes")


def main():
    folder = sys.argv[1]
    names = sys.argv[2:] or list(VOLUMES)
    os.makedirs(folder, exist_ok=True)
    for name in names:
        facts = make(folder, name)
        print(describe(facts))
    print("made by:", made_by(facts))


if __name__ == "__main__":
    if shutil.which("mkfs.fat") is None:
        sys.exit("volumes.py: mkfs.fat is missing (dosfstools)")
    main()
