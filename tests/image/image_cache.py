#!/usr/bin/env python3
"""The data caches as the firmware meets them, on boardtest-sim's
instruction-level core (and on the sandbox build where it sees the same
accesses):
  - the default pass names no cache hazard and exits 0, on both builds;
  - a DQ line stuck at 0x10: the region primitives, which write and read
    back 4 KiB through the data cache start-up turned on, pass, as on a
    board, on both builds;
  - boardtest.elf with its range invalidation made to do nothing: the OSPI
    test fails or a hazard is named (the DMA wrote under a line the cache
    held), and the pass does not exit 0;
  - Kov_DCacheDisable without its clean by set and way, and with an
    invalidation in its place: the lines the core left dirty are named as
    SCTLR_EL3.C is cleared over them, or as the invalidation drops them;
    the pass exits 1 and its JUnit report fails the case "cache hazards".

usage: image_cache.py SIM IMAGE NM"""
import json
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import image_altered  # noqa: E402

NOP = 0xD503201F
DC_CIVAC, DC_CISW, DC_ISW = 0xD50B7E20, 0xD5087E40, 0xD5087640   # Rt in bits 4:0


def function_range(nm, elf, name):
    """[start, end) of a function: up to the next text symbol."""
    addrs, start = [], None
    for line in subprocess.run([nm, elf], capture_output=True, text=True, check=True).stdout.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "tT":
            addrs.append(int(parts[0], 16))
            if parts[2] == name:
                start = int(parts[0], 16)
    if start is None:
        raise SystemExit("image_cache: no function %s in %s" % (name, elf))
    return start, min(a for a in addrs if a > start)


def rewrite(nm, image, name, match, replace):
    """A change that rewrites each instruction of function name whose word,
    Rt aside, is match; replace(word) gives the new word. Fails when there
    is none."""
    start, end = function_range(nm, image, name)

    def change(data):
        n = 0
        for a in range(start, end, 4):
            off = image_altered.file_offset(data, a)
            w, = struct.unpack_from("<I", data, off)
            if w & ~31 == match:
                struct.pack_into("<I", data, off, replace(w))
                n += 1
        if n == 0:
            raise SystemExit("image_cache: no instruction 0x%08X in %s" % (match, name))
    return change


def run(sim, opts, tmp, name):
    path = os.path.join(tmp, name + ".json")
    p = subprocess.run([sim, "--quiet", "--json", path] + opts, capture_output=True, text=True, timeout=900)
    with open(path) as f:
        return p.returncode, p.stdout + p.stderr, json.load(f)


def main():
    sim, image, nm = sys.argv[1:4]
    if not os.access(sim, os.X_OK):
        print("image_cache: %s is not built: skipped" % sim)
        return 77
    bad = []
    with tempfile.TemporaryDirectory() as tmp:
        for way, extra in (("sandbox build", []), ("image", ["--image", image])):
            code, out, r = run(sim, extra, tmp, "default")
            if code != 0 or r["cache"]["hazards"]["count"] != 0 or "cache hazard" in out:
                bad.append("%s, default pass: exit %d, %d hazards" % (way, code, r["cache"]["hazards"]["count"]))
            code, out, r = run(sim, extra + ["--test", "dram", "--ddr-stuck-bit", "0x10,3,1"], tmp, "stuck")
            if code != 0 or r["console"].count("test: PASSED!") != 24 or "DRAM Test PASSED" not in r["console"]:
                bad.append("%s, DQ 3 stuck at 0x10: exit %d, the primitives did not all pass under the cache" %
                           (way, code))

        # The OSPI driver's invalidation of its DMA destination gone.
        inv = image_altered.altered(tmp, image, "no-invalidation",
                                    rewrite(nm, image, "_Z25Kov_DCacheInvalidateRangell", DC_CIVAC, lambda w: NOP))
        code, out, r = run(sim, ["--image", inv, "--test", "ospi"], tmp, "no-invalidation")
        kinds = r["cache"]["hazards"]["by_kind"]
        if code == 0 or ("OSPI FAILED" not in out and r["cache"]["hazards"]["count"] == 0):
            bad.append("no range invalidation: exit %d and neither a failed OSPI test nor a hazard" % code)
        if kinds["dma_over_dirty"] == 0 and kinds["stale_read"] == 0:
            bad.append("no range invalidation: no DMA hazard named (%r)" % kinds)

        # Kov_DCacheDisable without its clean, and with invalidations for it.
        for name, replace, kind, text in (
                ("no-clean", lambda w: NOP, "off_with_dirty", "SCTLR_EL3.C cleared with dirty lines left"),
                ("invalidate", lambda w: DC_ISW | (w & 31), "dropped_write", "invalidation dropped data the core wrote")):
            elf = image_altered.altered(tmp, image, name, rewrite(nm, image, "_Z17Kov_DCacheDisablev", DC_CISW, replace))
            junit = os.path.join(tmp, name + ".xml")
            code, out, r = run(sim, ["--image", elf, "--test", "dram", "--junit", junit], tmp, name)
            if code != 1 or r["cache"]["hazards"]["by_kind"][kind] == 0 or "cache hazard: " + text not in out:
                bad.append("%s: exit %d, hazards %r, wanted exit 1 naming '%s'" %
                           (name, code, r["cache"]["hazards"]["by_kind"], text))
            with open(junit) as f:
                xml = f.read()
            if 'name="cache hazards"' not in xml or 'type="cache hazard"' not in xml:
                bad.append("%s: the JUnit report has no failed case 'cache hazards'" % name)
    for b in bad:
        print(b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
