# Run inside gdb (scripts/code_order.sh): the program given to gdb runs to its end with a
# breakpoint on the first instruction of every function of its symbol table, each dropped
# once hit, and the names of the functions hit are appended, in the order first hit, to the
# file that the variable ZV_CODE_ORDER_HITS names. The run is the native one, on this
# processor, so the string functions that libc's resolvers pick are the ones recorded.
import os
import subprocess

import gdb

binary = gdb.current_progspace().filename
symbols = {}
listing = subprocess.run(["nm", "--defined-only", binary], capture_output=True, text=True,
                         check=True).stdout
for line in listing.splitlines():
    fields = line.split()
    if len(fields) == 3 and fields[1] in "tTwWiI":
        symbols.setdefault(int(fields[0], 16), fields[2])

gdb.execute("starti", to_string=True)
base = None
with open(f"/proc/{gdb.selected_inferior().pid}/maps") as maps:
    for line in maps:
        if line.rstrip().endswith(binary):
            base = int(line.split("-")[0], 16)
            break
if base is None:
    raise gdb.GdbError(f"{binary} is not mapped")

hits = []


class FirstCall(gdb.Breakpoint):
    def stop(self):
        hits.append(self.symbol)
        self.enabled = False
        return False


for address, name in symbols.items():
    FirstCall(f"*{base + address:#x}", internal=True).symbol = name
gdb.execute("catch syscall exit_group")
gdb.execute("continue", to_string=True)
with open(os.environ["ZV_CODE_ORDER_HITS"], "a") as out:
    out.write("".join(name + "\n" for name in hits))
gdb.execute("kill")
