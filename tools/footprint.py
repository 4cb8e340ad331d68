#!/usr/bin/env python3
"""Footprint of boardtest.elf in the 256 KiB on-chip memory.

Prints the bytes of code, read-only data, data, translation tables,
zero-initialised data, heap and stacks, the address where the image ends and
the headroom left below 0x100000000. Used after every link and by the image
tests (import: footprint(), sections(), symbols()).
"""
import argparse
import re
import subprocess
import sys

OCM_BASE = 0xFFFC0000
OCM_END = 0x100000000  # one past the last byte

GROUPS = [
    ("code", (".text", ".init", ".fini")),
    ("read-only data", (".rodata",)),
    ("data", (".data", ".init_array", ".fini_array")),
    ("translation tables", (".mmu_tbl0", ".mmu_tbl1", ".mmu_tbl2")),
    ("zero-initialised data", (".sbss", ".bss")),
    ("heap", (".heap",)),
    ("stacks", (".stack",)),
]

_SECTION_RE = re.compile(
    r"^\s*\[\s*\d+\]\s+(\S+)\s+(\S+)\s+([0-9a-fA-F]+)\s+([0-9a-fA-F]+)\s+([0-9a-fA-F]+)"
    r"\s+[0-9a-fA-F]+\s+(\S*)\s+\d+\s+\d+\s+(\d+)\s*$")


def sections(readelf, elf):
    """Sections placed in memory, in the image's order: name, type, addr,
    offset, size, align. (An empty NOLOAD section loses its alloc flag, so
    placement is told by the address.)"""
    out = subprocess.run([readelf, "-S", "-W", elf], check=True, capture_output=True,
                         text=True).stdout
    result = []
    for line in out.splitlines():
        m = _SECTION_RE.match(line)
        if not m or int(m.group(3), 16) == 0:
            continue
        result.append({"name": m.group(1), "type": m.group(2), "addr": int(m.group(3), 16),
                       "offset": int(m.group(4), 16), "size": int(m.group(5), 16),
                       "align": int(m.group(7))})
    return result


def symbols(nm, elf, kinds=None):
    """Address of each symbol; with kinds, only symbols of those nm types."""
    out = subprocess.run([nm, elf], check=True, capture_output=True, text=True).stdout
    result = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and (kinds is None or parts[1] in kinds):
            result[parts[2]] = int(parts[0], 16)
    return result


def footprint(readelf, nm, elf):
    secs = {s["name"]: s for s in sections(readelf, elf)}
    syms = symbols(nm, elf)
    groups = []
    for label, names in GROUPS:
        groups.append((label, names, sum(secs[n]["size"] for n in names if n in secs)))
    end = syms["_end"]
    return {"groups": groups, "start": min(s["addr"] for s in secs.values()), "end": end,
            "headroom": OCM_END - end}


def report(fp):
    lines = ["boardtest.elf in the on-chip memory 0x%08X-0x%08X (%d bytes):"
             % (OCM_BASE, OCM_END - 1, OCM_END - OCM_BASE)]
    for label, names, size in fp["groups"]:
        lines.append("  %-24s %7d bytes  (%s)" % (label, size, " ".join(names)))
    used = fp["end"] - fp["start"]
    lines.append("  %-24s %7d bytes  (with alignment padding)" % ("image total", used))
    lines.append("  %-24s 0x%08X" % ("image end (_end)", fp["end"]))
    lines.append("  %-24s %7d bytes  (%.1f KiB free)" % ("headroom", fp["headroom"],
                                                           fp["headroom"] / 1024.0))
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--readelf", default="aarch64-linux-gnu-readelf")
    ap.add_argument("--nm", default="aarch64-linux-gnu-nm")
    ap.add_argument("elf")
    args = ap.parse_args()
    fp = footprint(args.readelf, args.nm, args.elf)
    print(report(fp))
    if fp["headroom"] < 0:
        print("error: the image does not fit in the on-chip memory", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
