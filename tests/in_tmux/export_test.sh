#!/usr/bin/env bash
# In a real terminal: the information page and back, then F 1 D on the demo volume, Esc,
# S and a name; the map file lands in the working directory (drive C:).
set -u
BIN=${1:?usage: export_test.sh PATH-TO-BINARY}
source "$(dirname "$0")/lib.sh"
e2e_init export

e2e_start 80 25 "$BIN" --demo
e2e_wait_text "eXit" || e2e_finish

# --- I shows the information page; any key goes back ---
e2e_send I
e2e_wait_text "PRESS ANY KEY" || e2e_finish
e2e_expect_row 0 ' "MAP" INFO:'
e2e_expect_row 9 'Please read (use "PERUSKA") "ZANTHORVEXILLIAN.DOC" for more information.'
e2e_send q
e2e_wait_text "eXit" || e2e_finish

# --- S before any map is refused ---
e2e_send S
e2e_wait_text "first." || e2e_finish
e2e_send Enter
e2e_wait_text "eXit" || e2e_finish

# --- F 1 D, Esc, S, a name ---
e2e_send F
e2e_wait_text "HighLight"
e2e_send 1
e2e_wait_text "Type disk drive letter"
e2e_send d Enter
e2e_wait_text " lines   PgUp/Dn" || e2e_finish
e2e_send Escape
e2e_wait_text "eXit" || e2e_finish
e2e_send s
e2e_wait_text "Enter [path]filename >" || e2e_finish
e2e_send_text "demo.map"
e2e_send Enter
e2e_wait_text '"Map" was saved' || e2e_finish
e2e_wait_text "eXit" || e2e_finish

# A new file keeps the case typed.
file="$E2E_DIR/demo.map"
if [ ! -f "$file" ]; then
    e2e_fail "no demo.map in the working directory: $(ls "$E2E_DIR")"
    e2e_finish
fi
# 136 map lines of 76 bytes, each ending in CR LF.
e2e_expect_eq "size of the map file" 10336 "$(stat -c %s "$file")"
e2e_expect_eq "first line" \
    "00000000: SSEEEPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPE0000000000000000000\r" \
    "$(head -n 1 "$file" | sed 's/\r$/\\r/')"
e2e_expect_eq "lines ending in CR LF" 136 "$(grep -c $'\r$' "$file")"
e2e_expect_eq "last line's reference" "00008640: " "$(tail -n 1 "$file" | cut -c1-10)"

# --- Saving again asks before it replaces; N leaves the file as it was ---
before=$(sha256sum "$file")
e2e_send S
e2e_wait_text "Enter [path]filename >"
e2e_send_text "DEMO.MAP"
e2e_send Enter
e2e_wait_text "File exists, Replace it?" || e2e_finish
e2e_send n
e2e_wait_text "Enter [path]filename >"
e2e_expect_eq "file untouched after N" "$before" "$(sha256sum "$file")"
e2e_send Escape
e2e_wait_text "eXit"
e2e_send X
e2e_expect_eq "exit status after X" 0 "$(e2e_wait_exit)"

e2e_finish
