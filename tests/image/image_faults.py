#!/usr/bin/env python3
"""The probe images on boardtest-sim's instruction-level core: each does one
thing the board punishes and must stop as the board would, naming it.

usage: image_faults.py SIM PROBE_DIR"""
import json
import os
import re
import subprocess
import sys
import tempfile

WFI_PARKED = r"^core parked: wfi at 0x[0-9A-F]{8} in main, and no interrupt is pending that could wake it$"
# probe: (stop, pattern the stop's message must match)
EXPECT = {
    "misaligned": ("core halted", r"^core halted in Kov_SyncErrorHandler after taking a data abort \(EC 0x25, "
                   r"ELR 0x[0-9A-F]{8} in main, FAR 0xFF00001A\): alignment fault: 32-bit read of 0xFF00001A"),
    "stack": ("stack overflow", r"^stack overflow in Deeper at 0x[0-9A-F]{8}: write of 0x[0-9A-F]{8} with SP "
              r"0x[0-9A-F]{8}, below the EL3 stack"),
    "vacant": ("core halted", r"^core halted in Kov_SyncErrorHandler after taking a data abort \(EC 0x25, "
               r"ELR 0x[0-9A-F]{8} in main, FAR 0x90000000\): synchronous external abort: bus fault: "
               r"32-bit read at 0x90000000: no device"),
    "stack_read": ("stack overflow", r"^stack overflow in main at 0x[0-9A-F]{8}: read of 0x[0-9A-F]{8} with SP "
                   r"0x[0-9A-F]{8}, below the EL3 stack"),
    "wfi": ("core halted", r"^core parked: wfi at 0x[0-9A-F]{8} in main, and no interrupt is pending that could "
            r"wake it$"),
    "wxn": ("core halted", r"^the vector at 0xFFFC0200 cannot be fetched: instruction abort \(EC 0x21, "
            r"ELR 0xFFFC0200 in _vector_table, FAR 0xFFFC0200\): permission fault \(level 2\): fetch from "
            r"0xFFFC0200, writable with SCTLR_EL3.WXN set$"),
    # A wfi ends only when the GIC signals the core an interrupt.
    "wfi_pending": ("main returned", r"^main returned 0$"),
    "wfi_enabled": ("core halted", WFI_PARKED),
    "wfi_group_off": ("core halted", WFI_PARKED),
    "wfi_pmr": ("core halted", WFI_PARKED),
    "wfi_asleep": ("core halted", WFI_PARKED),
    "template": ("core halted", r"^core halted in Kov_SyncErrorHandler after taking a data abort \(EC 0x25, "
                 r"ELR 0x[0-9A-F]{8} in \(anonymous namespace\)::ReadVacant<unsigned int>, FAR 0x90000000\): "),
}


def main():
    sim, probes = sys.argv[1], sys.argv[2]
    if not os.access(sim, os.X_OK):
        print("image_faults: %s is not built: skipped" % sim)
        return 77
    bad = 0
    with tempfile.TemporaryDirectory() as tmp:
        for probe, (stop, pattern) in EXPECT.items():
            path = os.path.join(tmp, probe + ".json")
            p = subprocess.run([sim, "--quiet", "--board-time-limit", "1", "--json", path, "--image",
                                os.path.join(probes, "fault_probe_%s.elf" % probe)],
                               capture_output=True, text=True, timeout=120)
            with open(path) as f:
                r = json.load(f)
            problems = []
            if p.returncode != 2:
                problems.append("exit status %d, not 2" % p.returncode)
            if r["stop"] != stop:
                problems.append("stop '%s', not '%s'" % (r["stop"], stop))
            if not re.search(pattern, r["message"] or ""):
                problems.append("message '%s' does not match '%s'" % (r["message"], pattern))
            if probe == "stack" and r["image"]["deepest_stack_bytes"] < r["image"]["stack_bytes"] - 256:
                problems.append("deepest stack use %d of %d bytes: the overrun was not seen at the bottom"
                                % (r["image"]["deepest_stack_bytes"], r["image"]["stack_bytes"]))
            if problems:
                bad += 1
                print("%s: %s" % (probe, "; ".join(problems)))
            else:
                print("%s: %s" % (probe, r["message"]))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
