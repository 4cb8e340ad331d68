#!/usr/bin/env python3
"""Runs boot_probe.elf from reset on QEMU's xlnx-versal-virt board (a
Cortex-A72 at EL3 with on-chip memory at 0xFFFC0000, the PL011 at
0xFF000000 and DDR at 0x0 and 0x800000000) and checks what the probe reports
over the UART and which exceptions the core took.

The probe's first pass dirties its .bss and enters _boot again; the report
comes from the second pass.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

# SCTLR_EL3 bits that read as one whatever is written.
SCTLR_RES1 = 0x30C50830


def run(qemu, elf, workdir, limit_s):
    uart = os.path.join(workdir, "uart.txt")
    log = os.path.join(workdir, "exceptions.log")
    cmd = [qemu, "-M", "xlnx-versal-virt", "-m", "4G", "-nographic", "-monitor", "none",
           "-serial", "file:" + uart, "-d", "int", "-D", log,
           "-device", "loader,file=%s,cpu-num=0" % elf]
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    # The probe ends in a halt loop: stop QEMU once its last line is out (the
    # limit only bounds a run that hangs before that).
    deadline = time.monotonic() + limit_s
    text = ""
    while time.monotonic() < deadline and proc.poll() is None:
        if os.path.exists(uart):
            with open(uart, errors="replace") as f:
                text = f.read()
            if "END\n" in text or "NOFAULT\n" in text or len(text) > 65536:
                break
        time.sleep(0.05)
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    if os.path.exists(uart):
        with open(uart, errors="replace") as f:
            text = f.read()
    with open(log, errors="replace") as f:
        exc_log = f.read() if os.path.exists(log) else ""
    return text, exc_log


def parse_exceptions(log):
    """Exceptions taken, in order: (kind, ec, elr, far); and the ERET
    targets. (An FIQ entry shows the previous ESR; its EC means nothing.)"""
    taken = []
    for block in re.split(r"(?=Taking exception)", log):
        head = re.match(r"Taking exception \d+ \[([^\]]+)\]", block)
        if not head:
            continue
        esr = re.search(r"with ESR 0x([0-9a-f]+)/", block)
        elr = re.search(r"with ELR 0x([0-9a-f]+)", block)
        far = re.search(r"with FAR 0x([0-9a-f]+)", block)
        taken.append((head.group(1), int(esr.group(1), 16) if esr else None,
                      int(elr.group(1), 16) if elr else None,
                      int(far.group(1), 16) if far else None))
    erets = [int(x, 16) for x in
             re.findall(r"Exception return from \S+ EL3 to \S+ EL3 PC 0x([0-9a-f]+)", log)]
    return taken, erets


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--qemu", default="qemu-system-aarch64")
    ap.add_argument("--limit", type=float, default=60.0)
    ap.add_argument("elf")
    args = ap.parse_args()

    with tempfile.TemporaryDirectory() as work:
        text, log = run(args.qemu, args.elf, work, args.limit)
    print("\n".join(text.splitlines()[:40]))
    values = {}
    for line in text.splitlines():
        m = re.match(r"^(\w+) ([0-9A-F]{16})$", line)
        if m:
            values[m.group(1)] = int(m.group(2), 16)

    failures = []

    def expect(name, ok, what):
        if not ok:
            failures.append("%s: %s (got %s)" % (name, what,
                                                 hex(values[name]) if name in values else "nothing"))

    if not text.startswith("RESTART\n"):
        failures.append("first pass did not restart through _boot")
    if text.count("RESTART\n") != 1:
        failures.append("%d restarts, expected one" % text.count("RESTART\n"))
    expect("PASSES", values.get("PASSES") == 2, "report not from the restarted pass")
    expect("EL", values.get("EL") == 3, "main not reached at EL3")
    expect("SCTLR", values.get("SCTLR", 0) & ~SCTLR_RES1 == 0x100D, "SCTLR_EL3 is not M, C, SA, I")
    expect("DAIF", values.get("DAIF") == 0x2C0, "DAIF is not D, I, F masked with SError unmasked")
    expect("PMCR_E", values.get("PMCR_E") == 1, "cycle counter not enabled")
    expect("BSS", values.get("BSS") == 0, ".bss dirtied before the restart not cleared")
    expect("DATA", values.get("DATA") == 0x5AA5C33C, ".data not in place")
    expect("CTOR", values.get("CTOR") == 0xC0DE, "init array not run")
    expect("FPST0", values.get("FPST0") == 0, "FPUStatus set before any FP use")
    expect("CPTR0", values.get("CPTR0") == 0x400, "FP/SIMD does not trap at start")
    expect("FP", values.get("FP") == 27, "first FP computation wrong after the trap")
    expect("FPST1", values.get("FPST1") == 1, "FPUStatus not set by the first trap")
    expect("CPTR1", values.get("CPTR1") == 0, "FP/SIMD still trapped after first use")
    expect("FP2", values.get("FP2") == 6, "later FP computation wrong")
    if "DDR0 OK" not in text or "DDR1 OK" not in text:
        failures.append("loads from 0x0 and 0x800000000 did not both complete")
    esr = values.get("SYNC_ESR", 0)
    expect("SYNC_ESR", (esr >> 26) == 0x25 and (esr & 0x3F) == 0x06,
           "load from 0xA0000000 is not a level-2 translation fault at EL3")
    if "NOFAULT" in text:
        failures.append("load from the unmapped 0xA0000000 completed")

    expect("IRQ1", values.get("IRQ1") == 1, "first SGI not served by the handler registered as IRQ")
    expect("FPST_IRQ", values.get("FPST_IRQ") == 0,
           "FP first used in an interrupt handler still counts as the interrupted code's")
    expect("CPTR_IRQ", values.get("CPTR_IRQ") == 0x400, "CPTR_EL3 not restored after the FIQ")
    expect("BASE_IRQ", values.get("BASE_IRQ") == 0, "FP save pointer moved off the save area")
    expect("IRQ2", values.get("IRQ2") == 2, "second SGI not served")
    expect("FPKEPT_WRONG", values.get("FPKEPT_WRONG") == 0,
           "interrupted code's FP registers changed by the handler")
    expect("FPCR_KEPT", values.get("FPCR_KEPT") == 0x07C00000,
           "interrupted code's FPCR changed by the handler")
    expect("FPSR_KEPT", values.get("FPSR_KEPT") == 0x0800009F,
           "interrupted code's FPSR changed by the handler")
    expect("BASE_IRQ2", values.get("BASE_IRQ2") == 0, "FP save pointer not back at the save area")

    taken, erets = parse_exceptions(log)
    # Pass two: the handler's first use, main's first use, the handler's use
    # while main's context is live. Each returns to the trapping instruction.
    fp_traps = [t for t in taken if t[0] == "Undefined Instruction" and t[1] == 0x07]
    if len(fp_traps) != 3:
        failures.append("%d FP traps taken, expected three" % len(fp_traps))
    for t in fp_traps:
        if t[2] not in erets:
            failures.append("FP trap at 0x%x did not return to the trapping instruction" % t[2])
    fiqs = [t for t in taken if t[0] == "FIQ"]
    if len(fiqs) != 2:
        failures.append("%d FIQs taken, expected two" % len(fiqs))
    aborts = [t for t in taken if t[0] == "Data Abort"]
    if len(aborts) != 1 or aborts[0][1] != 0x25 or aborts[0][3] != 0xA0000000:
        failures.append("data aborts taken: %s" % aborts)
    others = [t for t in taken if t not in fp_traps + fiqs + aborts]
    if others:
        failures.append("unexpected exceptions: %s" % others)

    for f in failures:
        print("FAIL: " + f)
    print("boot run: %s" % ("ok" if not failures else "%d failure(s)" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
