#!/usr/bin/env python3
"""Random keys through the real program, headless, on the demo volume and a corrupt image.

Many runs of at most 2,000 keys each, from one seeded generator, every --keys name but
<C-C> among them. A run may end by X (status 0) or when its keys run out (status 3);
any other status, a sanitizer report or a run that outlives its time limit fails.

    monkey_test.py BINARY MAKE_IMAGE [--keys N] [--seed S]
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import time

KEY_NAMES = (["<Enter>", "<Esc>", "<BS>", "<Tab>", "<S-Tab>", "<Up>", "<Down>", "<Left>",
              "<Right>", "<PgUp>", "<PgDn>", "<Home>", "<End>", "<Ins>", "<Del>"]
             + [f"<F{n}>" for n in range(1, 11)]
             + [f"<C-{chr(c)}>" for c in range(ord("A"), ord("Z") + 1) if chr(c) != "C"])
# Keys that steer the program somewhere: commands, options, drive letters, names.
STEERING = list("FVSITfvsit12DdCc:\\.") + ["A:", "D:", "C:", "D:\\FRAGMENT.DAT",
                                             "D:\\DEMOFAT.SAV", "MAP.TXT", "Y", "N"]
PRINTABLE = [chr(c) for c in range(0x20, 0x7F) if chr(c) not in "<X"] + ["<<"]
MAX_KEYS_PER_RUN = 2000
RUN_TIME_LIMIT_S = 120


def one_key(rng):
    roll = rng.random()
    if roll < 0.35:
        return rng.choice(KEY_NAMES)
    if roll < 0.75:
        return rng.choice(STEERING)
    if roll < 0.999:
        return rng.choice(PRINTABLE)
    return "X"  # rarely: a run should mostly spend its keys


def corrupt_image(make_image, folder, rng):
    """A small FAT16 volume with files, then random bytes of its FAT and root damaged."""
    path = os.path.join(folder, "corrupt.img")
    text = os.path.join(folder, "payload.txt")
    with open(text, "w") as payload:
        payload.write("monkey " * 1000)
    subprocess.run([make_image, path, "--fat16", "--sectors", "20000", "--dir", "DOCS",
                    "--file", "DOCS/A.DAT=" + text + "@40,41,90,39",
                    "--file", "B.TXT=" + text], check=True, stdout=subprocess.DEVNULL)
    with open(path, "r+b") as image:
        data = bytearray(image.read())
        # Reserved sectors, both FATs and the root lie in the first 80 KiB.
        for _ in range(400):
            data[rng.randrange(512, 80 * 1024)] = rng.randrange(256)
        image.seek(0)
        image.write(data)
    return path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("make_image")
    parser.add_argument("--keys", type=int, default=100_000)
    parser.add_argument("--seed", type=int, default=1440)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    started = time.monotonic()
    total_keys = 0
    runs = 0
    names_used = set()
    failures = []
    with tempfile.TemporaryDirectory(prefix="zv-monkey-") as folder:
        image = corrupt_image(args.make_image, folder, rng)
        while total_keys < args.keys or len(names_used) < len(KEY_NAMES):
            keys = [one_key(rng) for _ in range(rng.randrange(1, MAX_KEYS_PER_RUN + 1))]
            names_used.update(k for k in keys if k in KEY_NAMES)
            command = [args.binary, "--headless", "--demo", "--mount", "E=" + image,
                       "--keys", "".join(keys)]
            try:
                done = subprocess.run(command, cwd=folder, capture_output=True,
                                      timeout=RUN_TIME_LIMIT_S)
                status, errors = done.returncode, done.stderr.decode(errors="replace")
            except subprocess.TimeoutExpired:
                status, errors = "hang", ""
            runs += 1
            total_keys += len(keys)
            if status not in (0, 3) or "Sanitizer" in errors or "runtime error" in errors:
                failures.append((runs, status, errors[-2000:], "".join(keys)))
                if len(failures) >= 3:
                    break
    elapsed = time.monotonic() - started
    print(f"monkey: {total_keys} keys in {runs} runs, {elapsed:.1f} s, seed {args.seed}")
    for run, status, errors, keys in failures:
        print(f"FAIL: run {run} ended with status {status}\n{errors}\nkeys: {keys!r}",
              file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
