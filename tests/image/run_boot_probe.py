#!/usr/bin/env python3
"""Runs boot_probe.elf from reset on an emulated Cortex-A72 board of QEMU's
that has this SoC's on-chip memory at 0xFFFC0000, its PL011 console UART at
0xFF000000 and DDR at 0x0 and 0x800000000, and checks what the probe reports
over the UART and which exceptions the core took.

The machine is found, not named: the first of QEMU's machines on which the
probe, started at its entry (the reset vector 0xFFFC0000), reports over that
UART that it runs at EL3 on a Cortex-A72. The machine found is cached in the
file given with --cache, so the search runs once; the environment variable
BOARDTEST_QEMU_MACHINE names one instead. With no such machine the run is
skipped (exit status 77) with one line saying why.

The probe's first pass dirties its .bss and enters _boot again; the report
comes from the second pass.
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile
import time

SKIP = 77
MACHINE_VARIABLE = "BOARDTEST_QEMU_MACHINE"
# MIDR_EL1: implementer Arm (0x41), part number Cortex-A72 (0xD08).
MIDR_IMPLEMENTER_ARM = 0x41
MIDR_PART_CORTEX_A72 = 0xD08

# SCTLR_EL3 bits that read as one whatever is written.
SCTLR_RES1 = 0x30C50830


def run(qemu, machine, elf, workdir, limit_s, done=None):
    """The probe's UART text and QEMU's exception log. The run ends at the
    probe's last line, when done(text) says so, or at the limit."""
    uart = os.path.join(workdir, "uart.txt")
    log = os.path.join(workdir, "exceptions.log")
    cmd = [qemu, "-M", machine, "-m", "4G", "-nographic", "-monitor", "none",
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
            if done is not None and done(text):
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
    exc_log = ""
    if os.path.exists(log):
        with open(log, errors="replace") as f:
            exc_log = f.read()
    return text, exc_log


def report_values(text):
    values = {}
    for line in text.splitlines():
        m = re.match(r"^(\w+) ([0-9A-F]{16})$", line)
        if m:
            values[m.group(1)] = int(m.group(2), 16)
    return values


def is_a72_at_el3(values):
    midr = values.get("MIDR")
    return (midr is not None and values.get("EL") == 3 and (midr >> 24) == MIDR_IMPLEMENTER_ARM
            and ((midr >> 4) & 0xFFF) == MIDR_PART_CORTEX_A72)


def machine_list(qemu):
    out = subprocess.run([qemu, "-machine", "help"], capture_output=True, text=True,
                         check=True).stdout
    names = []
    for line in out.splitlines()[1:]:
        if line.strip():
            name = line.split()[0]
            if name != "none":
                names.append(name)
    return names


def probe_machine(qemu, machine, elf, limit_s):
    with tempfile.TemporaryDirectory() as work:
        text, _ = run(qemu, machine, elf, work, limit_s,
                      done=lambda t: "EL " in t and "MIDR " in t)
    return is_a72_at_el3(report_values(text))


def find_machine(qemu, elf, names, limit_s):
    """The first machine, in QEMU's order, that passes the probe; several
    are tried at a time."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        futures = [pool.submit(probe_machine, qemu, name, elf, limit_s) for name in names]
        for name, fut in zip(names, futures):
            if fut.result():
                for later in futures:
                    later.cancel()
                return name
    return None


def choose_machine(qemu, elf, cache, limit_s):
    """(machine, None) or (None, why, exit status)."""
    names = machine_list(qemu)
    named = os.environ.get(MACHINE_VARIABLE)
    if named:
        if named not in names:
            return None, "%s names '%s', which %s does not have" % (MACHINE_VARIABLE, named, qemu), 1
        return named, None, 0
    if cache and os.path.exists(cache):
        with open(cache) as f:
            cached = f.read().strip()
        if cached in names:
            return cached, None, 0
    found = find_machine(qemu, elf, names, limit_s)
    if found is None:
        return None, ("none of %s's %d machines starts the probe at 0xFFFC0000 and reports "
                      "EL3 on a Cortex-A72 through a PL011 at 0xFF000000" % (qemu, len(names))), SKIP
    if cache:
        with open(cache, "w") as f:
            f.write(found + "\n")
    return found, None, 0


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
    ap.add_argument("--search-limit", type=float, default=5.0,
                    help="seconds each machine gets to report during the search")
    ap.add_argument("--cache", help="file that keeps the machine found")
    ap.add_argument("elf")
    args = ap.parse_args()

    machine, why, status = choose_machine(args.qemu, args.elf, args.cache, args.search_limit)
    if machine is None:
        print("boot run %s: %s" % ("skipped" if status == SKIP else "failed", why))
        return status
    print("boot run on QEMU machine '%s'" % machine)
    with tempfile.TemporaryDirectory() as work:
        text, log = run(args.qemu, machine, args.elf, work, args.limit)
    print("\n".join(text.splitlines()[:40]))
    values = report_values(text)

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
    expect("MIDR", is_a72_at_el3(values), "the core is not a Cortex-A72")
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
