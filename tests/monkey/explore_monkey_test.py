#!/usr/bin/env python3
"""Random keys, mouse reports and resizes through --explore on a pseudo-terminal, on the
demo volume and on a corrupt image.

Each run starts the real program on a terminal of 80 x 25 or more, sends it a few hundred
events from one seeded generator (keys in the forms terminals send them, SGR mouse clicks
and wheel turns, stray escape sequences, changes of size, some too small for the screen),
then q and Esc until it leaves. A run must end with status 0 within its time limit, and
with no sanitizer report on the terminal.

    explore_monkey_test.py BINARY MAKE_IMAGE [--events N] [--seed S]
"""
import argparse
import fcntl
import os
import pty
import random
import select
import signal
import subprocess
import struct
import sys
import tempfile
import termios
import time

KEYS = ["\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D", "\x1b[5~", "\x1b[6~", "\x1b[H", "\x1b[F",
        "\x1b[1~", "\x1b[4~", "\x1bOA", "\x1bOB", "\t", "\r", "\x7f", "\x0c",
        "+", "-", "n", "N", "f", "F", "d", "?", "g", "/", "\x1bx", "\x1b[Z"]
TYPED = list("0123456789s/\\.ABCDEFGHIJKLMNOPQRSTUVWXYZ abcxyz~") + ["FRAGMENT.DAT", "DOCS"]
STRAYS = ["\x1b[999;999R", "\x1b]11;rgb:0/0/0\x07", "\x1b[M !!", "\x1bP$q\x1b\\", "\x1b[?1;2c"]
RUN_TIME_LIMIT_S = 120


def mouse(rng, columns, rows):
    button = rng.choice([0, 0, 0, 1, 2, 64, 65, 32, 4 + 0, 16 + 65])
    end = rng.choice("Mm")
    return f"\x1b[<{button};{rng.randrange(1, columns + 3)};{rng.randrange(1, rows + 3)}{end}"


def event(rng, columns, rows):
    roll = rng.random()
    if roll < 0.45:
        return ("text", rng.choice(KEYS))
    if roll < 0.75:
        return ("text", rng.choice(TYPED))
    if roll < 0.9:
        return ("text", mouse(rng, columns, rows))
    if roll < 0.95:
        return ("text", rng.choice(STRAYS))
    if rng.random() < 0.2:
        return ("size", (rng.randrange(40, 80), rng.randrange(10, 25)))
    return ("size", (rng.randrange(80, 240), rng.randrange(25, 80)))


def set_size(fd, columns, rows):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


class Seen(list):
    """The last of what the program wrote, and whether it ever drew the explorer."""
    drawn = False


def drain(fd, seen, wait=0.0):
    """Reads what the program wrote; False once the terminal is gone."""
    while True:
        ready, _, _ = select.select([fd], [], [], wait)
        if not ready:
            return True
        try:
            data = os.read(fd, 65536)
        except OSError:
            return False
        if not data:
            return False
        if b"1 cell = " in data:
            seen.drawn = True
        seen.append(data[-4096:])
        del seen[:-8]
        wait = 0.0


def one_run(binary, source, rng, events, folder):
    columns, rows = 80, 25
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(folder)
        os.environ["TERM"] = "xterm-256color"
        os.execv(binary, [binary, "--explore", *source])
    set_size(fd, columns, rows)
    seen = Seen()
    started = time.monotonic()
    alive = drain(fd, seen, 0.3)
    for _ in range(events):
        if not alive:
            break
        kind, value = event(rng, columns, rows)
        if kind == "size":
            columns, rows = value
            set_size(fd, columns, rows)
        else:
            os.write(fd, value.encode("latin-1"))
        alive = drain(fd, seen, 0.002)
    # Keys behind the size notice are dropped: the screen first, then out of every prompt
    # and panel, and leave.
    if alive:
        set_size(fd, 80, 25)
        alive = drain(fd, seen, 0.15)
    for leave in ["\x1b", "\x1b", "\x1b", "q"]:
        if not alive:
            break
        try:
            os.write(fd, leave.encode())
        except OSError:
            break
        alive = drain(fd, seen, 0.15)
    status = None
    while time.monotonic() - started < RUN_TIME_LIMIT_S:
        drain(fd, seen, 0.05)
        done, code = os.waitpid(pid, os.WNOHANG)
        if done:
            status = os.waitstatus_to_exitcode(code)
            break
    if status is None:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        status = "hang"
    os.close(fd)
    if status == 0 and not seen.drawn:
        status = "never drawn"
    return status, b"".join(seen).decode("utf-8", "replace")


def corrupt_image(make_image, folder, rng):
    path = os.path.join(folder, "corrupt.img")
    text = os.path.join(folder, "payload.txt")
    with open(text, "w") as payload:
        payload.write("monkey " * 1000)
    subprocess.run([make_image, path, "--fat16", "--sectors", "20000", "--dir", "DOCS",
                    "--file", "DOCS/A.DAT=" + text + "@40,41,90,39",
                    "--file", "B.TXT=" + text], check=True, stdout=subprocess.DEVNULL)
    with open(path, "r+b") as image:
        data = bytearray(image.read())
        for _ in range(400):
            data[rng.randrange(512, 80 * 1024)] = rng.randrange(256)
        image.seek(0)
        image.write(data)
    return path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("make_image")
    parser.add_argument("--events", type=int, default=20000)
    parser.add_argument("--seed", type=int, default=2048)
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)
    rng = random.Random(args.seed)
    started = time.monotonic()
    sent = runs = 0
    failures = []
    with tempfile.TemporaryDirectory(prefix="zv-explore-monkey-") as folder:
        image = corrupt_image(args.make_image, folder, rng)
        while sent < args.events:
            events = rng.randrange(50, 600)
            source = ["--demo"] if runs % 2 == 0 else [image]
            status, screen = one_run(args.binary, source, rng, events, folder)
            runs += 1
            sent += events
            if status != 0 or "Sanitizer" in screen or "runtime error" in screen:
                failures.append((runs, source, status, screen[-3000:]))
                if len(failures) >= 3:
                    break
    elapsed = time.monotonic() - started
    print(f"explore monkey: {sent} events in {runs} runs, {elapsed:.1f} s, seed {args.seed}")
    for run, source, status, screen in failures:
        print(f"FAIL: run {run} on {source} ended with status {status}\n{screen!r}",
              file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
