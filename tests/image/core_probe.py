#!/usr/bin/env python3
"""core_probe.elf on boardtest-sim's instruction-level core: each exception
the probe makes the core take must reach the image's handler with ESR_EL3,
ELR_EL3, FAR_EL3 and SPSR_EL3 as the Cortex-A72 sets them, the ELR at the
probe's own labels (read from its symbols).

usage: core_probe.py SIM PROBE_ELF NM"""
import json
import os
import re
import subprocess
import sys
import tempfile

IL = 1 << 25


def esr(ec, iss=0):
    return ec << 26 | IL | iss


# case: (ESR, ELR: label and offset, FAR or a symbol's offset, or None[,
# SPSR mode and masks when not EL3h])
DATA_ABORT, INSN_ABORT = 0x25, 0x21
ALIGN, EXTERNAL, WNR = 0x21, 0x10, 0x40
HOLE = 0xA0000000
# From the SPSR case on, SError is masked too (that case's handler returns
# with A set); EL3t: taken with SP_EL0 selected.
MASKED, EL3T = 0x3CD, 0x3CC
CASES = {
    "SVC": (esr(0x15, 0x42), ("probe_svc", 4), None),
    "BRK": (esr(0x3C, 0x7), ("probe_brk", 0), None),
    "HLT": (esr(0x00), ("probe_hlt", 0), None),
    "UDF": (esr(0x00), ("probe_udf", 0), None),
    "HOLE_READ": (esr(DATA_ABORT, 0x06), ("probe_hole_read", 0), 0xA0000000),
    "HOLE_WRITE": (esr(DATA_ABORT, 0x46), ("probe_hole_write", 0), 0xA0000004),
    "HOLE_UNALIGNED": (esr(DATA_ABORT, 0x06), ("probe_hole_unaligned", 0), HOLE + 1),
    "EXEC_DEVICE": (esr(INSN_ABORT, 0x0E), None, 0xFF000000),
    "EXEC_HOLE": (esr(INSN_ABORT, 0x06), None, 0xA0000000),
    "DEVICE16_OFF": (esr(DATA_ABORT, ALIGN), ("probe_dev16_off", 0), 0x90000001),
    "DEVICE32_OFF": (esr(DATA_ABORT, ALIGN), ("probe_dev32_off", 0), 0x90000002),
    "DEVICE64_OFF": (esr(DATA_ABORT, ALIGN), ("probe_dev64_off", 0), 0x90000004),
    "DEVICE8": (esr(DATA_ABORT, EXTERNAL), ("probe_dev8", 0), 0x90000001),
    "DEVICE32_ALIGNED": (esr(DATA_ABORT, EXTERNAL), ("probe_dev32", 0), 0x90000004),
    "DEVICE_HIGH_OFF": (esr(DATA_ABORT, ALIGN), ("probe_dev_high", 0), 0x200000002),
    "STRICT_UNALIGNED": (esr(DATA_ABORT, ALIGN), ("probe_strict", 0), ("Bytes", 1)),
    "MMU_OFF_UNALIGNED": (esr(DATA_ABORT, ALIGN), ("probe_mmu_off", 0), ("Bytes", 1)),
    "MMU_OFF_HIGH": (esr(DATA_ABORT, 0x00), ("probe_mmu_off_high", 0), 1 << 44),
    "SPSR": (esr(DATA_ABORT, 0x06), ("probe_spsr", 0), 0xA0000000),
    "LDAR_UNALIGNED": (esr(DATA_ABORT, ALIGN), ("probe_ldar", 0), ("Bytes", 1), MASKED),
    "LDXR_UNALIGNED": (esr(DATA_ABORT, ALIGN), ("probe_ldxr", 0), ("Bytes", 2), MASKED),
    "STLR_UNALIGNED": (esr(DATA_ABORT, ALIGN | WNR), ("probe_stlr", 0), ("Bytes", 1), MASKED),
    "PC_ALIGNMENT": (esr(0x22), ("probe_pc_align", 6), ("probe_pc_align", 6), MASKED),
    "DDR_DEVICE": (esr(DATA_ABORT, ALIGN), ("probe_ddr_device", 0), 0x200001, MASKED),
    "TLB_VALE3": (esr(DATA_ABORT, 0x06), ("probe_tlb_vale3", 0), HOLE + 0x1100, MASKED),
    "PS_ABOVE_44": (esr(DATA_ABORT, 0x02), ("probe_ps", 0), HOLE, MASKED),
    "WIDE_READ_ONLY": (esr(DATA_ABORT, 0x0E | WNR), ("probe_wide_ro", 0), 0xF9006100, MASKED),
    "WIDE_INVALID": (esr(DATA_ABORT, 0x06), ("probe_wide_invalid", 0), 0xF9006100, MASKED),
    "SP_EL0": (esr(DATA_ABORT, 0x06), ("probe_sp0", 0), HOLE, EL3T),
    "SP_ALIGNMENT": (esr(0x26), ("probe_sp_align", 0), None, EL3T),
}
# Accesses Normal memory takes: no exception, the bytes read.
NO_FAULT = {"NORMAL_UNALIGNED32": 0x55443322, "NORMAL_UNALIGNED64": 0x0000008877665544, "DDR_UNALIGNED": 0,
            # HOLE's descriptor made valid (to the DDR at 0) with no TLBI;
            # changed (to 0x200000) with no TLBI: the held entry still used;
            # then TLBI VAE3 and TLBI ALLE3IS.
            "TLB_FAULT_NOT_HELD": 0xAAAA0001, "TLB_STALE": 0xAAAA0001, "TLB_VAE3": 0xBBBB0002,
            "TLB_ALLE3IS": 0xAAAA0001}
# The EL3h mode with D, I and F masked (A unmasked by start-up).
MODE_AND_MASKS = 0x2CD


def symbols(nm, elf):
    out = subprocess.run([nm, elf], capture_output=True, text=True, check=True).stdout
    syms = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            syms[parts[2]] = int(parts[0], 16)
    return syms


def symbol(syms, name):
    """A symbol by its name, or by the C++ name a mangled one holds."""
    if name in syms:
        return syms[name]
    for s, v in syms.items():
        if re.search(r"\d%s$" % re.escape(name), s):
            return v
    raise KeyError(name)


def main():
    sim, elf, nm = sys.argv[1:4]
    if not os.access(sim, os.X_OK):
        print("core_probe: %s is not built: skipped" % sim)
        return 77
    syms = symbols(nm, elf)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "core.json")
        run = subprocess.run([sim, "--quiet", "--board-time-limit", "5", "--json", path, "--image", elf],
                             capture_output=True, text=True, timeout=300)
        with open(path) as f:
            r = json.load(f)
    lines = {}
    for line in r["console"].splitlines():
        head, _, rest = line.partition(" ")
        fields = dict(f.split("=") for f in rest.split() if "=" in f)
        if fields:
            lines[head] = {k: int(v, 16) for k, v in fields.items()}
        else:
            lines[head] = int(rest, 16) if re.fullmatch(r"[0-9A-F]+", rest) else rest
    bad = []

    def expect(what, got, want):
        if got != want:
            bad.append("%s: 0x%X, not 0x%X" % (what, got, want))

    if "START_CPTR" not in lines:
        print("the probe printed nothing it should: %r (stop: %s)" % (r["console"][:200], r["message"]))
        return 1
    # The lazy FP trap: EC 0x07 (CV 1, COND 0xE) at the first FP
    # instruction, the vectors' save path run, the instruction run again.
    expect("FPUStatus before FP", lines["START_FPST"], 0)
    expect("CPTR_EL3.TFP before FP", lines["START_CPTR"] & 0x400, 0x400)
    expect("FP trap ESR", lines["FP_ESR"], esr(0x07, 1 << 24 | 0xE << 20))
    expect("FP trap ELR", lines["FP_ELR"], symbol(syms, "probe_fp"))
    expect("1.5 + 1.5 after the trap", lines["FP_SUM"], 0x4008000000000000)
    expect("FPUStatus after the trap", lines["FP_FPST"], 1)
    expect("FPUContextBase - FPUContext", lines["FP_BASE"], 0)
    expect("CPTR_EL3.TFP after the trap", lines["FP_CPTR"] & 0x400, 0)

    taken = 0
    for name, (want_esr, elr, far, *mode) in CASES.items():
        got = lines.get(name)
        if not isinstance(got, dict):
            bad.append("%s: no line" % name)
            continue
        taken += 1
        expect(name + " ESR", got["ESR"], want_esr)
        expect(name + " exceptions taken", got["TAKEN"], taken)
        expect(name + " SPSR mode and masks", got["SPSR"] & 0x3FF, mode[0] if mode else MODE_AND_MASKS)
        if elr is not None:
            expect(name + " ELR", got["ELR"], symbol(syms, elr[0]) + elr[1])
        if far is not None:
            if isinstance(far, tuple):
                far = symbol(syms, far[0]) + far[1]
            expect(name + " FAR", got["FAR"], far)
            if name.startswith("EXEC_"):
                expect(name + " ELR", got["ELR"], far)
    for name, value in NO_FAULT.items():
        got = lines.get(name)
        if not isinstance(got, dict):
            bad.append("%s: no line" % name)
            continue
        expect(name + " value", got["VALUE"], value)
        expect(name + ": no exception", got["ESR"], 0)
    # The flags and masks at the fault, and those the handler's ERET
    # restored from the SPSR_EL3 it wrote (N; D, A, I, F).
    spsr = lines.get("SPSR", {})
    if isinstance(spsr, dict) and spsr:
        expect("SPSR_EL3 at the fault (Z, C)", spsr["SPSR"], 0x60000000 | MODE_AND_MASKS)
        expect("NZCV and DAIF after the handler's ERET", spsr["VALUE"], 0x800003C0)
    ticks = lines.get("LOOP_TICKS", 0)
    if not 560 <= ticks <= 566:
        bad.append("13,440 instructions in blocks of 7 counted %d ticks, not 560 (and a few for the reads)" % ticks)
    if "WFE_AFTER_SEVL" not in lines:
        bad.append("a wfe after sevl did not go on")
    if "EXIT" not in lines:
        bad.append("main's return did not run the exit sequence (no destructor's line)")
    if r["message"] != "main returned 0":
        bad.append("the run stopped with '%s', not 'main returned 0'" % r["message"])
    expect("exceptions taken in all", r["image"]["exceptions"], taken + 1)
    expect("lazy FP traps", r["image"]["fp_traps"], 1)
    # The 64-bit accesses the tables refused reached no device.
    if r["gic"]["log"]:
        bad.append("the GIC saw accesses the tables refused: %s" % r["gic"]["log"][:2])
    # TLB_STALE's read, the one access through a stale entry.
    expect("TLB hazards", r["image"].get("tlb_hazards", -1), 1)
    if "TLB hazard: 1 accesses through a stale entry, the first an access to 0xA0001100" not in run.stdout + run.stderr:
        bad.append("the summary does not name the TLB hazard")
    for b in bad:
        print(b)
    print("%d checks failed" % len(bad) if bad else "every exception as the core takes it")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
