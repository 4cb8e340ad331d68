#!/usr/bin/env python3
"""boardtest.elf altered as a fault in its making would alter it, run on
boardtest-sim's instruction-level core:
  - a hole in its translation tables over the PL UART: the PL UART test
    stops with the translation fault, naming the address; the block made
    read-only, with the permission fault of its first write;
  - start-up's .bss clear skipped: the on-chip memory holds what a board
    leaves there, so the run is no longer the sandbox build's twin;
  - an entry point, or a segment's size in memory, outside the on-chip
    memory: refused at load in one line;
  - a probe whose `bl main` is followed by `b .`: the run still ends as
    main returned.

usage: image_altered.py SIM IMAGE NM OBJDUMP"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import twins  # noqa: E402

PL_UART = 0xA4000000
BLOCK_2M = 1 << 21
OCM_END = 0x100000000


def segments(data):
    """(vaddr, offset, filesz, memsz, header offset) of each PT_LOAD."""
    phoff, = struct.unpack_from("<Q", data, 32)
    phentsize, phnum = struct.unpack_from("<HH", data, 54)
    out = []
    for i in range(phnum):
        at = phoff + i * phentsize
        ptype, _, offset, vaddr, _, filesz, memsz = struct.unpack_from("<IIQQQQQ", data, at)
        if ptype == 1:
            out.append((vaddr, offset, filesz, memsz, at))
    return out


def file_offset(data, addr):
    for vaddr, offset, filesz, _, _ in segments(data):
        if vaddr <= addr < vaddr + filesz:
            return offset + addr - vaddr
    raise SystemExit("image_altered: 0x%X is in no segment's bytes" % addr)


def symbol(nm, elf, name):
    for line in subprocess.run([nm, elf], capture_output=True, text=True, check=True).stdout.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == name:
            return int(parts[0], 16)
    raise SystemExit("image_altered: no symbol %s in %s" % (name, elf))


def altered(tmp, image, name, change):
    path = os.path.join(tmp, name + ".elf")
    shutil.copyfile(image, path)
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        change(data)
        f.seek(0)
        f.write(data)
    return path


def run(sim, opts):
    return subprocess.run([sim, "--quiet"] + opts, capture_output=True, text=True, timeout=600)


def main():
    sim, image, nm, objdump = sys.argv[1:5]
    if not os.access(sim, os.X_OK):
        print("image_altered: %s is not built: skipped" % sim)
        return 77
    bad = []
    with tempfile.TemporaryDirectory() as tmp:
        # The PL UART's 2 MiB block made invalid.
        table = symbol(nm, image, "MMUTableL2")

        def hole(data):
            at = file_offset(data, table + 8 * (PL_UART // BLOCK_2M))
            data[at:at + 8] = bytes(8)
        p = run(sim, ["--test", "pl-uart", "--board-time-limit", "5", "--json", os.path.join(tmp, "hole.json"),
                      "--image", altered(tmp, image, "hole", hole)])
        m = re.search(r"data abort \(EC 0x25, ELR [^,]+, FAR 0x([0-9A-F]+)\): translation fault \(level 2\): "
                      r"(read|write) of 0x([0-9A-F]+)", p.stdout + p.stderr)
        if p.returncode != 2 or not m or not PL_UART <= int(m.group(1), 16) < PL_UART + BLOCK_2M:
            bad.append("a hole over the PL UART: exit %d, %s" % (p.returncode, (p.stdout + p.stderr).strip().splitlines()[-3:]))

        # The same block made read-only (AP[2]): its first write is a
        # permission fault.
        def read_only(data):
            at = file_offset(data, table + 8 * (PL_UART // BLOCK_2M))
            struct.pack_into("<Q", data, at, struct.unpack_from("<Q", data, at)[0] | 0x80)
        p = run(sim, ["--test", "pl-uart", "--board-time-limit", "5", "--image", altered(tmp, image, "ro", read_only)])
        m = re.search(r"data abort \(EC 0x25, ELR [^,]+, FAR 0x([0-9A-F]+)\): permission fault \(level 2\): "
                      r"write of 0x([0-9A-F]+), read-only", p.stdout + p.stderr)
        if p.returncode != 2 or not m or not PL_UART <= int(m.group(1), 16) < PL_UART + BLOCK_2M:
            bad.append("a read-only PL UART: exit %d, %s" % (p.returncode, (p.stdout + p.stderr).strip().splitlines()[-3:]))

        # _startup's test of the power-control bit made a branch past the
        # clear, as if the bit were set.
        start = symbol(nm, image, "_startup")
        dis = subprocess.run([objdump, "-d", "--start-address=0x%x" % start, "--stop-address=0x%x" % (start + 64),
                              image], capture_output=True, text=True, check=True).stdout
        tbnz = re.search(r"^\s*([0-9a-f]+):\s+[0-9a-f]{8}\s+tbnz\s+w0, #0, ([0-9a-f]+)", dis, re.M)
        if not tbnz:
            raise SystemExit("image_altered: no tbnz in _startup:\n" + dis)
        pc, target = int(tbnz.group(1), 16), int(tbnz.group(2), 16)

        def no_bss_clear(data):
            struct.pack_into("<I", data, file_offset(data, pc), 0x14000000 | ((target - pc) // 4 & 0x3FFFFFF))
        skipped = altered(tmp, image, "no-bss-clear", no_bss_clear)
        _, found = twins.compare(sim, skipped, "default", [], tmp)
        if not found:
            bad.append("an image whose start-up skips the .bss clear is the sandbox build's twin")
        else:
            print("no .bss clear: %d differences, the first: %s" % (len(found), found[0]))

        # main's return straight into a self-branch: the branch after
        # `bl main` made `b .` in a probe whose main returns 0. The mark of
        # main's return and the halt share one word.
        probe = os.path.join(os.path.dirname(image), "probe", "fault_probe_wfi_pending.elf")
        dis = subprocess.run([objdump, "-d", probe], capture_output=True, text=True, check=True).stdout
        bl = re.search(r"^\s*([0-9a-f]+):\s+[0-9a-f]{8}\s+bl\s+[0-9a-f]+ <main>", dis, re.M)
        if not bl:
            raise SystemExit("image_altered: no bl main in " + probe)

        def halt_after_main(data):
            struct.pack_into("<I", data, file_offset(data, int(bl.group(1), 16) + 4), 0x14000000)
        p = run(sim, ["--board-time-limit", "1", "--json", os.path.join(tmp, "halt.json"),
                      "--image", altered(tmp, probe, "halt-after-main", halt_after_main)])
        if "main returned 0" not in p.stdout + p.stderr:
            bad.append("bl main followed by b .: %s" % (p.stdout + p.stderr).strip().splitlines()[:1])

        # Refused at load, in one line.
        def entry_low(data):
            struct.pack_into("<Q", data, 24, 0x1000)

        def segment_past(data):
            vaddr, _, _, _, at = max(segments(data))
            struct.pack_into("<Q", data, at + 40, OCM_END - vaddr + 8)
        for name, change, pattern in [
                ("entry", entry_low, r"entry point 0x00001000 is not in its code in the on-chip memory"),
                ("segment", segment_past, r"segment at 0x[0-9A-F]+ \(\d+ bytes\) is not inside the on-chip memory")]:
            p = run(sim, ["--image", altered(tmp, image, name, change)])
            lines = p.stderr.strip().splitlines()
            if p.returncode != 2 or len(lines) != 1 or not re.search(pattern, lines[0]):
                bad.append("%s outside the on-chip memory: exit %d, %r" % (name, p.returncode, lines))
    for b in bad:
        print(b)
    print("%d checks failed" % len(bad) if bad else "every alteration seen")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
