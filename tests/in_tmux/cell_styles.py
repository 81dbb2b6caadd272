#!/usr/bin/env python3
"""Reads `tmux capture-pane -p -e` output on stdin and prints the style of one cell.

tmux writes only the SGR changes between cells, and carries them from one line to the
next, so a cell's colours are the sum of every sequence before it on its row and on the
rows above. Usage: cell_styles.py ROW COLUMN
Prints "FG BG" as SGR numbers (39 and 49 for the defaults; 38;5;N and 48;5;N for entries
16 to 255 of the 256-colour palette, 38;2;R;G;B and 48;2;R;G;B for direct colours),
followed by " blink", " bold", " underline" and " reverse" where those are on, then the
character.
"""
import re
import sys

SGR = re.compile(r"\x1b\[([0-9;]*)m")


DEFAULT = (39, 49, False, False, False, False)
FLAGS = ("blink", "bold", "underline", "reverse")
# SGR codes that set or end one flag: flag name and whether it is on.
FLAG_CODES = {
    1: ("bold", True),
    4: ("underline", True),
    5: ("blink", True),
    7: ("reverse", True),
    22: ("bold", False),
    24: ("underline", False),
    25: ("blink", False),
    27: ("reverse", False),
}


def styles_of_row(line, style=DEFAULT):
    """The cells of `line` and the style after it, starting from `style`."""
    fg, bg = style[:2]
    flags = dict(zip(FLAGS, style[2:]))
    cells = []
    at = 0
    while at < len(line):
        match = SGR.match(line, at)
        if match:
            codes = [int(c) if c else 0 for c in match.group(1).split(";")]
            i = 0
            while i < len(codes):
                code = codes[i]
                colour = None
                if code == 0:
                    fg, bg = DEFAULT[:2]
                    flags = dict(zip(FLAGS, DEFAULT[2:]))
                elif code in FLAG_CODES:
                    name, on = FLAG_CODES[code]
                    flags[name] = on
                elif 30 <= code <= 39 and code != 38 or 90 <= code <= 97:
                    fg = code
                elif 40 <= code <= 49 and code != 48 or 100 <= code <= 107:
                    bg = code
                elif code in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
                    value = codes[i + 2]
                    i += 2
                    if value >= 16:
                        colour = f"{code};5;{value}"
                    else:
                        # Entries 0 to 15 are the theme's colours, as 30-37/90-97 or
                        # 40-47/100-107.
                        base = code - 8
                        colour = base + value if value < 8 else base + 60 + value - 8
                elif code in (38, 48) and i + 4 < len(codes) and codes[i + 1] == 2:
                    colour = f"{code};2;" + ";".join(str(c) for c in codes[i + 2 : i + 5])
                    i += 4
                if colour is not None:
                    if code == 38:
                        fg = colour
                    else:
                        bg = colour
                i += 1
            at = match.end()
            continue
        cells.append((line[at], fg, bg) + tuple(flags[name] for name in FLAGS))
        at += 1
    return cells, (fg, bg) + tuple(flags[name] for name in FLAGS)


def main():
    row, column = int(sys.argv[1]), int(sys.argv[2])
    lines = sys.stdin.read().split("\n")
    cells, style = [], DEFAULT
    for line in lines[: row + 1]:
        cells, style = styles_of_row(line, style)
    if row >= len(lines):
        cells = []
    if column >= len(cells):
        print("39 49  ")
        return
    char, fg, bg, blink, bold, underline, reverse = cells[column]
    text = f"{fg} {bg}"
    if blink:
        text += " blink"
    if bold:
        text += " bold"
    if underline:
        text += " underline"
    if reverse:
        text += " reverse"
    print(f"{text} {char}")


if __name__ == "__main__":
    main()
