#!/usr/bin/env python3
"""Reads `tmux capture-pane -p -e` output on stdin and prints the style of one cell.

tmux writes only the SGR changes between cells, so a cell's colours are the sum of every
sequence before it on its row. Usage: cell_styles.py ROW COLUMN
Prints "FG BG" as SGR numbers (39 and 49 for the defaults), followed by " blink" and
" bold" where those are on, then the character.
"""
import re
import sys

SGR = re.compile(r"\x1b\[([0-9;]*)m")


def styles_of_row(line):
    fg, bg, blink, bold = 39, 49, False, False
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
                    fg, bg, blink, bold = 39, 49, False, False
                elif code == 1:
                    bold = True
                elif code == 5:
                    blink = True
                elif code == 22:
                    bold = False
                elif code == 25:
                    blink = False
                elif 30 <= code <= 39 or 90 <= code <= 97:
                    fg = code
                elif 40 <= code <= 49 or 100 <= code <= 107:
                    bg = code
                elif code in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
                    value = codes[i + 2]
                    i += 2
                    if code == 38:
                        fg = 30 + value if value < 8 else 90 + value - 8
                    else:
                        bg = 40 + value if value < 8 else 100 + value - 8
                i += 1
            at = match.end()
            continue
        cells.append((line[at], fg, bg, blink, bold))
        at += 1
    return cells


def main():
    row, column = int(sys.argv[1]), int(sys.argv[2])
    lines = sys.stdin.read().split("\n")
    cells = styles_of_row(lines[row]) if row < len(lines) else []
    if column >= len(cells):
        print("39 49  ")
        return
    char, fg, bg, blink, bold = cells[column]
    text = f"{fg} {bg}"
    if blink:
        text += " blink"
    if bold:
        text += " bold"
    print(f"{text} {char}")


if __name__ == "__main__":
    main()
