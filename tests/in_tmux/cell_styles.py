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


def styles_of_row(line, style=DEFAULT):
    """The cells of `line` and the style after it, starting from `style`."""
    fg, bg, blink, bold, underline, reverse = style
    cells = []
    at = 0
    while at < len(line):
        match = SGR.match(line, at)
        if match:
            codes = [int(c) if c else 0 for c in match.group(1).split(";")]
            i = 0
            while i < len(codes):
                code = codes[i]
                if code == 0:
                    fg, bg, blink, bold, underline, reverse = DEFAULT
                elif code == 1:
                    bold = True
                elif code == 4:
                    underline = True
                elif code == 5:
                    blink = True
                elif code == 7:
                    reverse = True
                elif code == 22:
                    bold = False
                elif code == 24:
                    underline = False
                elif code == 25:
                    blink = False
                elif code == 27:
                    reverse = False
                elif 30 <= code <= 39 and code != 38 or 90 <= code <= 97:
                    fg = code
                elif 40 <= code <= 49 and code != 48 or 100 <= code <= 107:
                    bg = code
                elif code in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
                    value = codes[i + 2]
                    i += 2
                    if value >= 16:
                        colour = f"{code};5;{value}"
                    elif code == 38:
                        colour = 30 + value if value < 8 else 90 + value - 8
                    else:
                        colour = 40 + value if value < 8 else 100 + value - 8
                    if code == 38:
                        fg = colour
                    else:
                        bg = colour
                elif code in (38, 48) and i + 4 < len(codes) and codes[i + 1] == 2:
                    colour = f"{code};2;" + ";".join(str(c) for c in codes[i + 2 : i + 5])
                    i += 4
                    if code == 38:
                        fg = colour
                    else:
                        bg = colour
                i += 1
            at = match.end()
            continue
        cells.append((line[at], fg, bg, blink, bold, underline, reverse))
        at += 1
    return cells, (fg, bg, blink, bold, underline, reverse)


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
