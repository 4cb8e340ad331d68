#!/usr/bin/env python3
"""Remakes, or checks, the sandbox build's list of what the core's own
instructions cost at each device access (sandbox/core/poll_costs.inc).

The firmware image runs its default pass on the simulator with the
instructions before each board access measured (BOARDTEST_IMAGE_POLL_COSTS);
each device register and system register access the pass makes at least
1,000 times (what the waits make: a one-off access comes after whatever
the code did before it, no cost of a wait) gets the mean of its four most
frequent counts, rounded. In a wait, an access's count is the same turn after turn, so the
mean is that count.

  poll-costs.py SIM IMAGE          write the list into the tree
  poll-costs.py --check SIM IMAGE  exit 1, saying so, when it is not current
"""
import os
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIST = os.path.join(TOP, "sandbox", "core", "poll_costs.inc")
ACCESS = {"read8": "Read8", "read16": "Read16", "read32": "Read32", "read64": "Read64",
          "write8": "Write8", "write16": "Write16", "write32": "Write32", "write64": "Write64",
          "sysread": "SysRead", "syswrite": "SysWrite"}
ORDER = list(ACCESS)
MIN_ACCESSES = 1000


def measure(sim, image):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "costs.txt")
        env = dict(os.environ, BOARDTEST_IMAGE_POLL_COSTS=out)
        run = subprocess.run([sim, "--image", image], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True)
        if run.returncode != 0:
            sys.exit("poll-costs: the image's default pass did not pass: " + run.stderr.strip())
        with open(out) as f:
            lines = f.read().splitlines()
    bus, sysregs = [], []
    for line in lines:
        fields = line.split()
        access, where = fields[0], fields[1]
        counts = [tuple(int(v) for v in f.split(":")) for f in fields[3:]]
        # The line keeps the four most frequent counts; the mean is theirs.
        n = sum(c for _, c in counts)
        mean = (sum(i * c for i, c in counts) + n // 2) // n
        total = int(fields[2])
        if mean == 0 or total < MIN_ACCESSES:
            continue
        if access.startswith("sys"):
            sysregs.append((where, ORDER.index(access), "{CoreAccess::%s, KOV_SYSREG_%s, %d}," % (ACCESS[access], where, mean)))
        else:
            bus.append((int(where, 16), ORDER.index(access),
                        "{CoreAccess::%s, 0x%X, %d}," % (ACCESS[access], int(where, 16), mean)))
    text = ["// Made by scripts/poll-costs.py from the firmware image's default pass: do",
            "// not edit. Each access the pass makes {:,} times or more: the".format(MIN_ACCESSES),
            "// instructions the image runs from the board access before it up to this",
            "// one (their mean over the pass).",
            "constexpr PollCost kBusPollCosts[] = {"]
    text += ["\t" + e for _, _, e in sorted(bus)]
    text += ["};", "constexpr PollCost kSysPollCosts[] = {"]
    text += ["\t" + e for _, _, e in sorted(sysregs)]
    text += ["};"]
    return "\n".join(text) + "\n"


def main():
    args = sys.argv[1:]
    check = args[:1] == ["--check"]
    if check:
        args = args[1:]
    if len(args) != 2:
        sys.exit("usage: poll-costs.py [--check] SIM IMAGE")
    text = measure(*args)
    with open(LIST) as f:
        current = f.read()
    if check:
        if text != current:
            sys.stdout.write(text)
            sys.exit("poll-costs: sandbox/core/poll_costs.inc is not what the image measures (above): "
                     "remake it with scripts/poll-costs.py " + " ".join(args))
        print("poll-costs: the list is the image's")
        return
    with open(LIST, "w") as f:
        f.write(text)


main()
