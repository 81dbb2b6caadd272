#!/usr/bin/env python3
"""The batch commands timed and weighed beside outside programs that do the same job, side
by side in one run: fsck.fat -n, the minimal C reader of the map (limits/fat_reader_limit.c),
pnmtopng and the minimal PNG writer (limits/png_writer_limit.c).

    batch_bench.py PART BUILD VOLUMES RESULTS

PART is scale, picture or check; BUILD the build folder (the tool and the limits); VOLUMES
the folder of the volumes (volumes.py makes them); RESULTS a folder for the figures as
JSON. ZV_BENCH_MAX_CLUSTERS leaves out the volumes of more clusters than it says.

Times are hyperfine medians (every command of one table in one hyperfine run); peak memory
is GNU time's maximum resident set size, the median of three runs (one where a run takes
more than two seconds). Standard output goes to /dev/null in both.
"""
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

# volumes.py sits beside this script; no __pycache__ is left in the tree for it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import volumes  # noqa: E402

HIGHLIGHT = volumes.HIGHLIGHT


class Measured:
    """One command's figures: the median time (s) and peak memory (KiB), or why not."""

    def __init__(self, name, argv, finishes=True):
        self.name, self.argv = name, argv
        self.seconds = None
        self.peak_kib = None
        self.failure = None  # "status 1: ...", "signal 11"; the command then is not timed
        self.finishes = finishes


def gnu_time(argv, cwd):
    """(seconds, peak KiB, status or None, signal or None, the last line of stderr)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as out:
        done = subprocess.run(["/usr/bin/time", "-f", "%e %M %x", "-o", out.name] + argv,
                              cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        lines = [line for line in open(out.name).read().split("\n") if line.strip()]
    seconds, kib, status = lines[-1].split()
    signal = None
    for line in lines[:-1]:
        if line.startswith("Command terminated by signal"):
            signal = int(line.split()[-1])
    stderr = done.stderr.decode("utf-8", "replace").strip().split("\n")[-1]
    return float(seconds), int(kib), None if signal else int(status), signal, stderr


def weigh(commands, cwd, ok_statuses=(0,)):
    """Peak memory of each command, and whether it runs to a status it may end with."""
    for c in commands:
        seconds, kib, status, signal, stderr = gnu_time(c.argv, cwd)
        if signal is not None or status not in ok_statuses:
            c.failure = (f"signal {signal}" if signal is not None else f"status {status}") + \
                f" after {seconds:.2f} s at {kib / 1024:.0f} MiB" + \
                (f" ({stderr})" if stderr and signal is None else "")
            c.peak_kib = kib
            continue
        peaks = [kib]
        if seconds <= 2:
            peaks += [gnu_time(c.argv, cwd)[1] for _ in range(2)]
        c.peak_kib = statistics.median(peaks)
        c.first_seconds = seconds


def time_side_by_side(commands, cwd, json_out, output="null", statuses_vary=False):
    """hyperfine medians of the commands that run to the end, in one hyperfine run; with
    STATUSES_VARY, an end with a status other than 0 (cmp's 1 for images that differ)
    counts as an end too."""
    timed = [c for c in commands if c.failure is None]
    if not timed:
        return
    slowest = max(c.first_seconds for c in timed)
    runs = max(3, min(40, int(20 / max(slowest, 1e-3))))
    warmup = 2 if slowest < 1 else 0
    argv = ["hyperfine", "-N", "--style", "none", "--warmup", str(warmup), "--runs", str(runs),
            "--output", output, "--export-json", json_out] + (["-i"] if statuses_vary else [])
    # Named by number: hyperfine would take a name such as "--print" for an option.
    for k, c in enumerate(timed):
        argv += ["-n", f"c{k}", " ".join(quote(a) for a in c.argv)]
    # Its warnings of outliers go unshown: the medians are what the tables give.
    done = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          text=True)
    if done.returncode != 0:
        sys.exit("hyperfine failed: " + done.stderr)
    medians = {r["command"]: r["median"] for r in json.load(open(json_out))["results"]}
    for k, c in enumerate(timed):
        c.seconds = medians[f"c{k}"]


def quote(word):
    # hyperfine -N splits its command on blanks, with shell-like quotes.
    return "'" + word + "'" if any(ch in word for ch in " '\"\\") else word


def first_line_seconds(argv, runs=7):
    """Median time from the start of ARGV until its first line is out on a pipe; the pipe
    is then closed, which ends the program (SIGPIPE) as it ends `head -1`."""
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             bufsize=0)
        got = b""
        while b"\n" not in got:
            piece = p.stdout.read(65536)
            if not piece:
                break
            got += piece
        times.append(time.perf_counter() - start)
        p.stdout.close()
        p.kill()
        p.wait()
    return statistics.median(times)


def same_output(a, b):
    """True when commands A and B write the same bytes (compared as they stream)."""
    done = subprocess.run(["bash", "-c", 'cmp -s <("$@" 2>/dev/null) <(' +
                           " ".join(quote(w) for w in b) + " 2>/dev/null)", "cmp"] + a)
    return done.returncode == 0


# Figures as text.

def seconds_text(s):
    if s is None:
        return "-"
    return f"{s:.3g} s" if s >= 1 else f"{s * 1e3:.3g} ms"


def mib_text(kib):
    return "-" if kib is None else f"{kib / 1024:.1f} MiB"


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def ratio_text(r):
    return "-" if r is None else f"{r:.2f} x"


def table(header, rows):
    widths = [max(len(str(x)) for x in column) for column in zip(header, *rows)]
    lines = ["  ".join(str(x).ljust(w) for x, w in zip(header, widths)).rstrip()]
    lines.append("  ".join("-" * w for w in widths))
    for row in rows:
        lines.append("  ".join(str(x).ljust(w) for x, w in zip(row, widths)).rstrip())
    return "\n".join(lines)


def verdict(value, bound):
    if value is None:
        return ""
    return "meets" if value <= bound else "misses"


def max_clusters():
    text = os.environ.get("ZV_BENCH_MAX_CLUSTERS", "")
    return int(text.replace(",", "").replace("_", "")) if text else None


# The parts.

def scale(build, folder, results):
    tool = os.path.join(build, "zanthorvexillian")
    limit = os.path.join(build, "fat_reader_limit")
    cap = max_clusters()
    figures = []
    with tempfile.TemporaryDirectory() as work:
        for name in volumes.SCALE:
            nominal = volumes.nominal_clusters(name)
            if cap is not None and nominal > cap:
                print(f"({volumes.VOLUMES[name]['what']}: left out, more than "
                      f"ZV_BENCH_MAX_CLUSTERS={cap:,} clusters)\n")
                continue
            facts = volumes.make(folder, name)
            image = facts["image"]
            print(volumes.describe(facts))
            print("  made by", volumes.made_by(facts))
            same = same_output([tool, "--print", image], [limit, image])
            print("  fat_reader_limit's output", "is --print's, byte for byte" if same else
                  "DIFFERS FROM --print: its figures compare different work")
            commands = [
                Measured("fat_reader_limit", [limit, image]),
                Measured("fsck.fat -n", ["fsck.fat", "-n", image]),
                Measured("--print", [tool, "--print", image]),
                Measured("--output", [tool, "--print", image, "--output", "MAP.TXT"]),
                Measured("--check", [tool, "--check", image]),
                Measured("--check --json", [tool, "--check", image, "--json"]),
                Measured("--picture", [tool, "--picture", "MAP.PNG", image]),
                Measured("--print --highlight", [tool, "--print", image, "--highlight",
                                                 HIGHLIGHT]),
            ]
            # fsck.fat -n ends with 1 where it finds something to repair; these volumes are
            # clean, so 0 is all that counts as running to the end.
            weigh(commands, work)
            time_side_by_side(commands, work, os.path.join(work, "hyperfine.json"))
            by = {c.name: c for c in commands}
            fsck, lim = by["fsck.fat -n"], by["fat_reader_limit"]
            rows = []
            for c in commands:
                if c.failure is not None:
                    rows.append([c.name, "fails", "", "", mib_text(c.peak_kib), "", "", ""])
                    continue
                rows.append([c.name, seconds_text(c.seconds),
                             ratio_text(ratio(c.seconds, fsck.seconds)),
                             ratio_text(ratio(c.seconds, lim.seconds)), mib_text(c.peak_kib),
                             ratio_text(ratio(c.peak_kib, fsck.peak_kib)
                                        if fsck.failure is None else None),
                             ratio_text(ratio(c.peak_kib, lim.peak_kib)),
                             f"{c.peak_kib * 1024 / facts['clusters']:.2f}"])
            first_tool = first_line_seconds([tool, "--print", image])
            first_limit = first_line_seconds([limit, image])
            print()
            print(table(["command", "median", "x fsck.fat", "x limit", "peak memory",
                         "x fsck.fat", "x limit", "bytes a cluster"], rows))
            for c in commands:
                if c.failure is not None:
                    print(f"  {c.name} fails: {c.failure}")
            print(f"  first line of --print: {seconds_text(first_tool)} (fat_reader_limit: "
                  f"{seconds_text(first_limit)})")
            print()
            figures.append(dict(
                volume=name, what=facts["what"], clusters=facts["clusters"],
                disk_bytes=volumes.disk_use(image), image_bytes=facts["size"],
                limit_output_same=same, first_line_seconds=first_tool,
                first_line_limit_seconds=first_limit,
                commands={c.name: dict(seconds=c.seconds, peak_kib=c.peak_kib,
                                       failure=c.failure) for c in commands}))
    with open(os.path.join(results, "scale.json"), "w") as f:
        json.dump(figures, f, indent=1)
    print_scale_targets(figures)


def print_scale_targets(figures):
    """The issue's targets for the scaling table, beside the figures they judge."""
    rows = []
    for v in figures:
        c = v["commands"]
        cl = v["clusters"]
        lim, fsck = c["fat_reader_limit"], c["fsck.fat -n"]
        big = cl >= 1_000_000

        def t(name):
            return c[name]["seconds"]

        def m(name):
            return c[name]["peak_kib"] if c[name]["failure"] is None else None

        if big:
            r = ratio(t("--print"), lim["seconds"])
            rows.append([v["what"], "--print time", ratio_text(r) + " limit", "<= 2 x limit",
                         verdict(r, 2)])
        bound = 0.5 if big else 1.0
        for name in ("--check", "--check --json"):
            r = ratio(t(name), fsck["seconds"]) if fsck["failure"] is None else None
            rows.append([v["what"], name + " time",
                         ratio_text(r) + " fsck.fat" if r is not None else "fsck.fat fails",
                         f"<= {bound} x fsck.fat", verdict(r, bound)])
        if fsck["failure"] is None:
            r = ratio(m("--check"), fsck["peak_kib"])
            rows.append([v["what"], "--check memory", ratio_text(r) + " fsck.fat",
                         "<= 0.5 x fsck.fat", verdict(r, 0.5)])
        else:
            per = m("--check") * 1024 / cl if m("--check") is not None else None
            rows.append([v["what"], "--check memory",
                         "-" if per is None else f"{per:.2f} bytes a cluster",
                         "<= 6 bytes a cluster (fsck.fat fails)", verdict(per, 6)])
        for name in ("--print", "--output", "--picture"):
            mem = m(name)
            rows.append([v["what"], name + " memory", mib_text(mem), "<= 16 MiB",
                         verdict(mem, 16 * 1024)])
        mem = m("--print --highlight")
        bound_kib = 16 * 1024 + cl / 8 / 1024
        rows.append([v["what"], "--highlight memory", mib_text(mem),
                     f"<= {bound_kib / 1024:.1f} MiB (16 MiB + 1 bit a cluster)",
                     verdict(mem, bound_kib)])
        rows.append([v["what"], "first line of --print", seconds_text(v["first_line_seconds"]),
                     "<= 10 ms", verdict(v["first_line_seconds"], 0.010)])
    print("Targets (the memory bound of 16 MiB is the issue's at about 268 M clusters; it is "
          "shown at every size)")
    print(table(["volume", "measure", "figure", "target", ""], rows))


def picture(build, folder, results):
    tool = os.path.join(build, "zanthorvexillian")
    writer = os.path.join(build, "png_writer_limit")
    facts = volumes.make(folder, "fat16_2g")
    image = facts["image"]
    print(volumes.describe(facts))
    with tempfile.TemporaryDirectory() as work:
        def at(name):
            return os.path.join(work, name)
        subprocess.run([tool, "--picture", at("tool.png"), image], check=True)
        with open(at("picture.ppm"), "wb") as ppm:
            subprocess.run(["pngtopnm", at("tool.png")], stdout=ppm, check=True)
        described = subprocess.run(
            [sys.executable, os.path.join(os.path.dirname(__file__), "picture_pixels.py"),
             at("tool.png"), at("picture.ppm"), at("indexes.pgm"), at("palette.rgb")],
            check=True, stdout=subprocess.PIPE, text=True).stdout.strip()
        subprocess.run([writer, at("indexes.pgm"), at("palette.rgb"), at("limit.png")],
                       check=True)
        with open(at("pnmtopng.png"), "wb") as out:
            subprocess.run(["pnmtopng", at("picture.ppm")], stdout=out, check=True,
                           stderr=subprocess.DEVNULL)
        same = True
        for png in ("limit.png", "pnmtopng.png"):
            decoded = subprocess.run(["pngtopnm", at(png)], stdout=subprocess.PIPE,
                                     check=True).stdout
            same = same and decoded == open(at("picture.ppm"), "rb").read()
        print(f"  the picture: {described}; png_writer_limit's and pnmtopng's PNGs "
              + ("hold the same pixels" if same else "DIFFER IN THEIR PIXELS"))
        commands = [
            Measured("--picture", [tool, "--picture", at("timed.png"), image]),
            Measured("pnmtopng", ["pnmtopng", at("picture.ppm")]),
            Measured("png_writer_limit", [writer, at("indexes.pgm"), at("palette.rgb"),
                                          at("timed_limit.png")]),
        ]
        weigh(commands, work)
        time_side_by_side(commands, work, at("hyperfine.json"), output="pipe")
        by = {c.name: c for c in commands}
        sizes = {"--picture": os.path.getsize(at("tool.png")),
                 "pnmtopng": os.path.getsize(at("pnmtopng.png")),
                 "png_writer_limit": os.path.getsize(at("limit.png"))}
        kinds = {"--picture": png_kind(at("tool.png")), "pnmtopng": png_kind(at("pnmtopng.png")),
                 "png_writer_limit": png_kind(at("limit.png"))}
    rows = []
    for c in commands:
        rows.append([c.name, seconds_text(c.seconds),
                     ratio_text(ratio(c.seconds, by["pnmtopng"].seconds)),
                     ratio_text(ratio(c.seconds, by["png_writer_limit"].seconds)),
                     mib_text(c.peak_kib), f"{sizes[c.name]:,} bytes", kinds[c.name]])
    print()
    print(table(["command", "median", "x pnmtopng", "x limit", "peak memory", "PNG",
                 "form"], rows))
    t = by["--picture"].seconds
    r1, r2 = ratio(t, by["pnmtopng"].seconds), ratio(t, by["png_writer_limit"].seconds)
    print()
    print(table(["measure", "figure", "target", ""], [
        ["--picture / pnmtopng", ratio_text(r1), "<= 1.0 x", verdict(r1, 1.0)],
        ["--picture / png_writer_limit", ratio_text(r2), "<= 1.3 x", verdict(r2, 1.3)]]))
    with open(os.path.join(results, "picture.json"), "w") as f:
        json.dump(dict(pixels=described, same_pixels=same, sizes=sizes, kinds=kinds,
                       commands={c.name: dict(seconds=c.seconds, peak_kib=c.peak_kib,
                                              failure=c.failure) for c in commands}), f,
                  indent=1)


def png_kind(path):
    """The PNG's bit depth and colour type, from its IHDR."""
    with open(path, "rb") as f:
        head = f.read(33)
    depth, colour = head[24], head[25]
    return f"{depth}-bit " + {0: "grey", 2: "RGB", 3: "indexed", 4: "grey+alpha",
                              6: "RGBA"}.get(colour, str(colour))


def check(build, folder, results):
    tool = os.path.join(build, "zanthorvexillian")
    facts = volumes.make(folder, "check_1m")
    image = facts["image"]
    print(volumes.describe(facts))
    print("  made by", volumes.made_by(facts))
    commands = [
        Measured("fsck.fat -n", ["fsck.fat", "-n", image]),
        Measured("--check", [tool, "--check", image]),
        Measured("--check --json", [tool, "--check", image, "--json"]),
        Measured("--deleted --json", [tool, "--deleted", image, "--json"]),
    ]
    with tempfile.TemporaryDirectory() as work:
        weigh(commands, work)
        time_side_by_side(commands, work, os.path.join(work, "hyperfine.json"))
    fsck = commands[0]
    for c in commands:
        if c.failure is not None:
            print(f"  {c.name} fails: {c.failure}")
    rows = [[c.name, seconds_text(c.seconds) if c.failure is None else "fails",
             ratio_text(ratio(c.seconds, fsck.seconds)), mib_text(c.peak_kib),
             ratio_text(ratio(c.peak_kib, fsck.peak_kib))] for c in commands]
    print()
    print(table(["command", "median", "x fsck.fat", "peak memory", "x fsck.fat"], rows))
    r = ratio(commands[2].seconds, fsck.seconds)
    m = ratio(commands[1].peak_kib, fsck.peak_kib)
    # The deleted entries are scanned on the check's own tables: no more memory than it.
    dr = ratio(commands[3].seconds, fsck.seconds)
    dm = ratio(commands[3].peak_kib, fsck.peak_kib)
    print()
    print(table(["measure", "figure", "target", ""], [
        ["--check --json time", ratio_text(r) + " fsck.fat", "<= 1.0 x fsck.fat",
         verdict(r, 1.0)],
        ["--check memory", ratio_text(m) + " fsck.fat", "<= 0.5 x fsck.fat", verdict(m, 0.5)],
        ["--deleted --json time", ratio_text(dr) + " fsck.fat", "<= 1.0 x fsck.fat",
         verdict(dr, 1.0)],
        ["--deleted memory", ratio_text(dm) + " fsck.fat", "<= 0.5 x fsck.fat",
         verdict(dm, 0.5)]]))
    with open(os.path.join(results, "check.json"), "w") as f:
        json.dump(dict(volume=facts["what"], clusters=facts["clusters"],
                       commands={c.name: dict(seconds=c.seconds, peak_kib=c.peak_kib,
                                              failure=c.failure) for c in commands}), f,
                  indent=1)
    print()
    print(f"--compare: the volume as A, and as B a copy that mtools changed (20 MB added, a "
          f"folder's files deleted, {HIGHLIGHT} written anew)")
    compare(build, image, results)


def modified_copy(image, copy):
    """IMAGE again as COPY, then changed by mtools as a device would change it: 20 MB of
    new bytes in a new file, one folder's files deleted, FRAG.BIN written anew."""
    subprocess.run(["cp", "--sparse=always", image, copy], check=True)
    with tempfile.TemporaryDirectory() as work:
        added, frag = os.path.join(work, "added"), os.path.join(work, "frag")
        with open(added, "wb") as f:
            f.write(bytes(random.Random(1).getrandbits(8) for _ in range(1 << 16)) * 305)
        with open(frag, "wb") as f:
            f.write(bytes(range(256)) * 1200)
        volumes.run("mcopy", "-i", copy, added, "::ADDED.BIN")
        volumes.run("mdel", "-i", copy, "::D001/*")
        volumes.run("mcopy", "-o", "-i", copy, frag, "::" + HIGHLIGHT)


def compare(build, volume, results):
    """--compare of VOLUME and a modified copy, beside cmp of the two and fsck.fat -n of
    each: time side by side, and peak memory."""
    tool = os.path.join(build, "zanthorvexillian")
    with tempfile.TemporaryDirectory() as work:
        other = os.path.join(work, "modified.img")
        modified_copy(volume, other)
        commands = [
            Measured("fsck.fat -n A", ["fsck.fat", "-n", volume]),
            Measured("fsck.fat -n B", ["fsck.fat", "-n", other]),
            # cmp stops at the first difference; -l reads both images to their ends.
            Measured("cmp A B", ["cmp", volume, other]),
            Measured("cmp -l A B", ["cmp", "-l", volume, other]),
            Measured("--compare", [tool, "--compare", volume, other]),
            Measured("--compare --json", [tool, "--compare", volume, other, "--json"]),
        ]
        weigh(commands, work, ok_statuses=(0, 1, 4))
        # Into a pipe: GNU cmp that writes to /dev/null stops at the first difference.
        time_side_by_side(commands, work, os.path.join(work, "hyperfine.json"), output="pipe",
                          statuses_vary=True)
    by = {c.name: c for c in commands}
    fsck = [by["fsck.fat -n A"], by["fsck.fat -n B"]]
    for c in commands:
        if c.failure is not None:
            print(f"  {c.name} fails: {c.failure}")
    print()
    print(table(["command", "median", "peak memory"],
                [[c.name, seconds_text(c.seconds), mib_text(c.peak_kib)] for c in commands]))
    rows = []
    for cmp_name in ("cmp -l A B", "cmp A B"):
        parts = [by[cmp_name].seconds] + [f.seconds for f in fsck]
        bound = None if None in parts else sum(parts)
        r = ratio(by["--compare"].seconds, bound)
        rows.append([f"--compare time / ({cmp_name} + fsck.fat A + B)", ratio_text(r),
                     "<= 1.0 x", verdict(r, 1.0)])
    peaks = [f.peak_kib for f in fsck]
    m = ratio(by["--compare"].peak_kib, None if None in peaks else sum(peaks))
    rows.append(["--compare memory / (fsck.fat A + B)", ratio_text(m), "<= 0.5 x",
                 verdict(m, 0.5)])
    print()
    print(table(["measure", "figure", "target", ""], rows))
    with open(os.path.join(results, "compare.json"), "w") as f:
        json.dump({c.name: dict(seconds=c.seconds, peak_kib=c.peak_kib, failure=c.failure)
                   for c in commands}, f, indent=1)


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("scale", "picture", "check"):
        sys.exit("usage: batch_bench.py scale|picture|check BUILD VOLUMES RESULTS")
    part, build, folder, results = sys.argv[1:5]
    os.makedirs(folder, exist_ok=True)
    os.makedirs(results, exist_ok=True)
    {"scale": scale, "picture": picture, "check": check}[part](
        os.path.abspath(build), os.path.abspath(folder), os.path.abspath(results))


if __name__ == "__main__":
    main()
