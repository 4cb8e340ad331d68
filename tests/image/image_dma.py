#!/usr/bin/env python3
"""A DMA buffer that shares a cache line with a variable the core writes
during the read, end to end on boardtest-sim's instruction-level core: the
dma_probe images read 64 bytes of the flash through the OSPI driver's own
DMA path (its cache maintenance of the destination before the DMA starts
and once it is done, the firmware's Kov_DCacheInvalidateRange) into a
buffer on a line of its own ("on", as the firmware keeps its DMA buffers)
or off the line boundary, beside a variable in its first line ("head") or
its last ("tail") that the core writes just before the read starts and
again while the DMA runs. Each probe runs twice: as built, and with the
range invalidation's DC CIVAC made DC IVAC (invalidate only, no clean):
  - on its own lines, either way: the write kept, the flash's data, no cache
    hazard, exit 0;
  - off the boundary, invalidate only: the variable's writes lost (the
    console says so; the one before the read dropped by the invalidation
    before the DMA, the one during it by the one after), the data right, the dropped write named
    (cache.hazards.by_kind.dropped_write), exit 1;
  - off the boundary, as built: the clean keeps the write, but the core's
    write made the shared line dirty under the DMA, named as a DMA write
    over a dirty line, and the clean's write-back of the whole line puts
    the buffer's old bytes over what the DMA wrote there: those bytes, and
    only those, are not the flash's; exit 1.

Image-only: in the sandbox build the firmware's globals, the buffer and the
variable among them, are host memory that the code reads and writes
directly, so no access of theirs reaches the emulated data caches, which
see only emulated memory.

usage: image_dma.py SIM PROBE_DIR NM"""
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import image_altered  # noqa: E402
import image_cache  # noqa: E402

DC_CIVAC, DC_IVAC = 0xD50B7E20, 0xD5087620   # Rt in bits 4:0
LINE, READ_BYTES, POISON = 64, 64, 0xA5
DURING = 0x22222222
# No byte of it is the probe's POISON: a byte the DMA did not leave shows.
FLASH = bytes(b if b != POISON else 0x5A for b in ((i * 37 + 11) & 0xFF for i in range(4096)))

# probe: whether the buffer shares a line with the variable.
PROBES = {"on": False, "head": True, "tail": True}


def run(sim, elf, tmp, name, flash):
    path = os.path.join(tmp, name + ".json")
    p = subprocess.run([sim, "--quiet", "--board-time-limit", "5", "--json", path, "--flash-image", flash,
                        "--test", "ospi", "--image", elf], capture_output=True, text=True, timeout=300)
    with open(path) as f:
        return p.returncode, p.stdout + p.stderr, json.load(f)


def fields(console):
    """The probe's 'NAME 0123456789ABCDEF' lines; DATA's in order."""
    out = {"DATA": []}
    for m in re.finditer(r"^([A-Z_]+) ([0-9A-F]{16})$", console, re.M):
        v = int(m.group(2), 16)
        if m.group(1) == "DATA":
            out["DATA"].append(v)
        else:
            out[m.group(1)] = v
    return out


def check(name, shared, invalidate_only, code, out, r):
    """What is wrong with one run."""
    bad = []
    console = r["console"]
    f = fields(console)
    if "BUFFER" not in f or "NEIGHBOUR_READ" not in f or len(f["DATA"]) != READ_BYTES // 8:
        return ["%s: the probe did not report its read (stop: %s): %r" % (name, r["message"], console[:300])]
    buf, var = f["BUFFER"], f["NEIGHBOUR"]
    # The layout the case is about.
    if (buf // LINE == var // LINE or (buf + READ_BYTES - 1) // LINE == var // LINE) != shared:
        bad.append("%s: buffer 0x%X and variable 0x%X %s a line" % (name, buf, var, "do not share" if shared else "share"))
    data = b"".join(w.to_bytes(8, "little") for w in f["DATA"])
    wrong = [i for i in range(READ_BYTES) if data[i] != FLASH[i]]
    kinds = r["cache"]["hazards"]["by_kind"]
    lost = shared and invalidate_only
    text = "the neighbour's write lost" if lost else "the neighbour's write kept"
    # Lost: neither write reached memory, which still holds the 0 the probe
    # flushed there before them.
    if text not in console or f["NEIGHBOUR_READ"] != (0 if lost else DURING):
        bad.append("%s: wanted '%s', read 0x%X" % (name, text, f["NEIGHBOUR_READ"]))
    if lost:
        if kinds["dropped_write"] < 1 or "cache hazard: invalidation dropped data the core wrote" not in out:
            bad.append("%s: the dropped write not named (%r)" % (name, kinds))
    elif shared:
        # The DMA's bytes in the variable's line, and only there, lost.
        if not wrong or any((buf + i) // LINE != var // LINE or data[i] != POISON for i in wrong):
            bad.append("%s: wanted the DMA's bytes lost in line 0x%X only, not the flash's at offsets %r" %
                       (name, var // LINE * LINE, wrong))
        if kinds["dma_over_dirty"] < 1 or kinds["dropped_write"] != 0:
            bad.append("%s: wanted the DMA over a dirty line named and no dropped write (%r)" % (name, kinds))
    else:
        if r["cache"]["hazards"]["count"] != 0 or "cache hazard" in out:
            bad.append("%s: hazards named on the buffer's own lines: %r" % (name, kinds))
    if not shared or lost:
        if wrong:
            bad.append("%s: the buffer not the flash's at offsets %r" % (name, wrong))
    want = 1 if shared else 0
    if code != want or not r["completed"]:
        bad.append("%s: exit %d (completed: %s), wanted %d" % (name, code, r["completed"], want))
    return bad


def main():
    sim, probes, nm = sys.argv[1:4]
    if not os.access(sim, os.X_OK):
        print("image_dma: %s is not built: skipped" % sim)
        return 77
    bad = []
    with tempfile.TemporaryDirectory() as tmp:
        flash = os.path.join(tmp, "flash.bin")
        with open(flash, "wb") as fl:
            fl.write(FLASH)
        for probe, shared in PROBES.items():
            elf = os.path.join(probes, "dma_probe_%s.elf" % probe)
            inv = image_altered.altered(tmp, elf, probe + "-invalidate-only", image_cache.rewrite(
                nm, elf, "_Z25Kov_DCacheInvalidateRangell", DC_CIVAC, lambda w: DC_IVAC | (w & 31)))
            for way, image in (("as built", elf), ("invalidate only", inv)):
                name = "%s, %s" % (probe, way)
                code, out, r = run(sim, image, tmp, probe + way, flash)
                bad += check(name, shared, image is inv, code, out, r)
    for b in bad:
        print(b)
    print("%d checks failed" % len(bad) if bad else "each DMA buffer's neighbour as the caches leave it")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
