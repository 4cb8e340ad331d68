#!/usr/bin/env python3
"""Checks of the built firmware image, read with the cross binutils.

Usage: check_image.py CHECK --elf boardtest.elf [--probe io_probe.o] ...
Each CHECK is one CTest test; it prints what it found and exits 1 on the
first group of failures.
"""
import argparse
import importlib.util
import re
import struct
import subprocess
import sys

OCM_BASE = 0xFFFC0000
OCM_END = 0x100000000

GiB = 1 << 30
MiB = 1 << 20
TiB = 1 << 40

MEMORY = 0x705
DEVICE = 0x0060000000000409
INVALID = 0x0

# The memory map of the 44-bit address space, as the board's hardware lays
# it out: (first address, size, kind).
MEMORY_MAP = [
    (0x0000000000, 2 * GiB, MEMORY),        # DDR, low window
    (0x0080000000, 512 * MiB, DEVICE),
    (0x00A0000000, 64 * MiB, INVALID),
    (0x00A4000000, 1362 * MiB, DEVICE),
    (0x00F9200000, 46 * MiB, INVALID),
    (0x00FC000000, 62 * MiB, DEVICE),
    (0x00FFE00000, 2 * MiB, MEMORY),        # holds the on-chip memory
    (0x0100000000, 512 * MiB, DEVICE),
    (0x0120000000, 3584 * MiB, INVALID),
    (0x0200000000, 4 * GiB, DEVICE),
    (0x0300000000, 4 * GiB, INVALID),
    (0x0400000000, 16 * GiB, DEVICE),
    (0x0800000000, 30 * GiB, MEMORY),       # DDR, high window
    (0x0F80000000, 194 * GiB, INVALID),
    (0x4000000000, 512 * GiB, DEVICE),
    (0xC000000000, 1280 * GiB, INVALID),
    (0x20000000000, 3 * TiB, DEVICE),
    (0x50000000000, 3 * TiB, INVALID),
    (0x80000000000, 8 * TiB, DEVICE),
]

SECTION_ORDER = [".text", ".init", ".fini", ".rodata", ".data", ".mmu_tbl0", ".mmu_tbl1",
                 ".mmu_tbl2", ".init_array", ".fini_array", ".sbss", ".bss", ".heap", ".stack"]


class Failures:
    def __init__(self):
        self.items = []

    def check(self, ok, what):
        if not ok:
            self.items.append(what)
        return ok

    def finish(self, name):
        if self.items:
            print("%s: %d failure(s)" % (name, len(self.items)))
            for item in self.items:
                print("  FAIL: " + item)
            return 1
        print("%s: ok" % name)
        return 0


class Image:
    def __init__(self, args):
        module_spec = importlib.util.spec_from_file_location("footprint", args.footprint)
        self.fp = importlib.util.module_from_spec(module_spec)
        module_spec.loader.exec_module(self.fp)
        self.args = args
        self.sections = self.fp.sections(args.readelf, args.elf)
        self.by_name = {s["name"]: s for s in self.sections}
        self.syms = self.fp.symbols(args.nm, args.elf)
        self.globals = self.fp.symbols(args.nm, args.elf, kinds=("T",))
        with open(args.elf, "rb") as f:
            self.data = f.read()

    def read(self, addr, size):
        for s in self.sections:
            if s["type"] != "NOBITS" and s["addr"] <= addr and addr + size <= s["addr"] + s["size"]:
                off = s["offset"] + addr - s["addr"]
                return self.data[off:off + size]
        raise KeyError("0x%X is in no loaded section" % addr)

    def u32(self, addr):
        return struct.unpack("<I", self.read(addr, 4))[0]

    def u64(self, addr):
        return struct.unpack("<Q", self.read(addr, 8))[0]

    def disasm(self, start, stop):
        """(address, mnemonic, operands) of each instruction in [start, stop)."""
        out = subprocess.run([self.args.objdump, "-d", "--no-show-raw-insn",
                              "--start-address=0x%x" % start, "--stop-address=0x%x" % stop,
                              self.args.elf], check=True, capture_output=True, text=True).stdout
        return parse_disasm(out)

    def function(self, name):
        """Instructions from a global routine to the next one (its local
        labels and literal pool included)."""
        start = self.syms[name]
        later = sorted(a for a in self.globals.values() if a > start)
        return self.disasm(start, later[0] if later else start + 0x400)


_INSN_RE = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*([^/]*)")


def parse_disasm(text):
    result = []
    for line in text.splitlines():
        m = _INSN_RE.match(line)
        if m and not line.rstrip().endswith(">:"):
            result.append((int(m.group(1), 16), m.group(2), m.group(3).strip()))
    return result


def branch_target(word, addr):
    """Target of an unconditional B, or None."""
    if (word & 0xFC000000) != 0x14000000:
        return None
    imm = word & 0x03FFFFFF
    if imm & 0x02000000:
        imm -= 1 << 26
    return addr + imm * 4


def operand_target(operands):
    m = re.match(r"([0-9a-f]+)", operands)
    return int(m.group(1), 16) if m else None


def trace_values(img, insns):
    """Events of a straight-line set-up routine: each msr with the value
    written (literal, immediate or a read-modify-write of a register),
    barriers, maintenance, calls and branches."""
    regs = {}
    events = []
    for addr, mnem, ops in insns:
        parts = [p.strip() for p in ops.split(",")]
        if mnem == "mov" and len(parts) == 2 and parts[1].startswith("#"):
            regs[parts[0]] = int(parts[1][1:], 0)
        elif mnem == "mov" and parts[0] == "sp":
            events.append(("sp", regs.get(parts[1])))
        elif mnem == "ldr" and len(parts) == 2 and re.match(r"^[0-9a-f]+ ", parts[1] + " "):
            regs[parts[0]] = img.u64(operand_target(parts[1]))
        elif mnem == "mrs":
            regs[parts[0]] = ("read", parts[1])
        elif mnem == "and" and len(parts) == 3 and parts[2].startswith("#"):
            regs[parts[0]] = ("and", regs.get(parts[1]), int(parts[2][1:], 0))
        elif mnem in ("str", "strb") and ops.count("[") == 1 and not ops.endswith("!") \
                and "], #" not in ops:
            # A store: (mnemonic, value, base, index or offset, as written).
            addr = [p.strip() for p in ops[ops.index("[") + 1:ops.index("]")].split(",")]
            value = 0 if parts[0] in ("xzr", "wzr") else regs.get(parts[0])
            index = regs.get(addr[1]) if len(addr) > 1 and addr[1][0] in "xw" else \
                (addr[1] if len(addr) > 1 else None)
            events.append((mnem, value, regs.get(addr[0]), index) + tuple(addr[2:]))
        elif mnem == "orr" and len(parts) == 3 and parts[2].startswith("#"):
            regs[parts[0]] = ("set", regs.get(parts[1]), int(parts[2][1:], 0))
        elif mnem == "orr" and len(parts) == 3 and isinstance(regs.get(parts[2]), int):
            regs[parts[0]] = ("set", regs.get(parts[1]), regs[parts[2]])
        elif mnem == "msr":
            if parts[1].startswith("#"):
                events.append((parts[0], int(parts[1][1:], 0)))
            else:
                events.append((parts[0], regs.get(parts[1])))
        elif mnem in ("isb", "tlbi", "ic"):
            events.append((mnem, ops.lower()))
        elif mnem == "dsb" or mnem == "dmb":
            events.append((mnem, ops))
        elif mnem in ("bl", "b"):
            events.append((mnem, img.symbol_at(operand_target(ops))))
    return events


def symbol_at(self, addr):
    names = sorted(n for n, a in self.syms.items() if a == addr and not n.startswith("$"))
    return names[0] if names else "0x%x" % addr


Image.symbol_at = symbol_at


# ---------------------------------------------------------------------------

def check_entry_and_vectors(img, f):
    out = subprocess.run([img.args.readelf, "-h", img.args.elf], check=True,
                         capture_output=True, text=True).stdout
    entry = int(re.search(r"Entry point address:\s+0x([0-9a-fA-F]+)", out).group(1), 16)
    vt = img.syms["_vector_table"]
    f.check(entry == OCM_BASE, "entry point 0x%X, not 0x%X" % (entry, OCM_BASE))
    f.check(vt == OCM_BASE, "_vector_table at 0x%X, not at the image start" % vt)
    f.check(vt % 2048 == 0, "_vector_table not 2 KiB aligned")

    wanted = {0x000: "_boot", 0x200: "SynchronousInterruptHandler",
              0x280: "IRQInterruptHandler", 0x300: "FIQInterruptHandler",
              0x380: "SErrorInterruptHandler"}
    for off in range(0, 0x800, 0x80):
        target = branch_target(img.u32(vt + off), vt + off)
        if off in wanted:
            f.check(target == img.syms[wanted[off]],
                    "entry 0x%03X branches to %s, not %s" % (
                        off, None if target is None else img.symbol_at(target), wanted[off]))
        else:
            # No handler: the core stops in the entry itself.
            f.check(target == vt + off, "unused entry 0x%03X is not a self-branch" % off)

    # Each handler calls its dispatcher and returns with ERET.
    for handler, dispatcher in (("SynchronousInterruptHandler", "SynchronousInterrupt"),
                                ("IRQInterruptHandler", "IRQInterrupt"),
                                ("FIQInterruptHandler", "FIQInterrupt"),
                                ("SErrorInterruptHandler", "SErrorInterrupt")):
        insns = img.function(handler)
        calls = [img.symbol_at(operand_target(o)) for _, m, o in insns if m == "bl"]
        f.check(calls == [dispatcher], "%s calls %s, not %s" % (handler, calls, dispatcher))
        f.check(any(m == "eret" for _, m, _ in insns), "%s has no eret" % handler)
    sync = img.function("SynchronousInterruptHandler")
    text = ["%s %s" % (m, o) for _, m, o in sync]
    f.check("ubfx x0, x0, #26, #6" in text and "cmp x0, #0x7" in text,
            "synchronous handler does not test ESR_EL3.EC for the FP trap (0x07)")
    # Returning from an interrupt, the FP context is loaded back only when
    # the handler's trap saved one (FPUContextBase moved off FPUContext).
    for handler in ("IRQInterruptHandler", "FIQInterruptHandler"):
        insns = img.function(handler)
        lits = {}
        for a, m, o in insns:
            if m == "ldr" and re.match(r"x\d+, [0-9a-f]+ ", o):
                lits[o.split(",")[0]] = img.u64(operand_target(o.split(",")[1].strip()))
        first_fp_load = min((a for a, m, o in insns if m == "ldp" and o.startswith("q")),
                            default=None)
        guard = [a for a, m, o in insns if m == "cmp"]
        f.check(img.syms["FPUContext"] in lits.values() and guard and first_fp_load and
                guard[0] < first_fp_load,
                "%s restores the FP context without checking one was saved" % handler)
    ctx = img.syms.get("FPUContext")
    base = img.syms.get("FPUContextBase")
    f.check(ctx is not None and base is not None and base - ctx == 0x210,
            "FPUContext is not one 0x210-byte context")
    f.check("FPUStatus" in img.syms, "FPUStatus missing")
    # VBAR_EL3 and this core's reset vector base both get the table.
    boot = trace_values(img, img.function("_boot"))
    f.check(("vbar_el3", vt) in boot, "VBAR_EL3 is not set to _vector_table")


def check_boot_sequence(img, f):
    insns = img.function("_boot")
    # Registers x0-x30 cleared first.
    zeroed = [o.split(",")[0] for _, m, o in insns[:31] if m == "mov" and o.endswith("#0x0")]
    f.check(zeroed == ["x%d" % i for i in range(31)], "x0-x30 are not cleared first")
    # Nothing touches memory before the exception-level check has passed.
    el3 = img.syms["InitEL3"]
    early = [(a, m) for a, m, _ in insns if a < el3 and (m.startswith("ld") or m.startswith("st"))]
    f.check(not early, "memory accessed before the EL check: %s" % early)
    # At EL1 or EL2 every way leads to error.
    el1 = img.syms["InitEL1"]
    for a, m, o in insns:
        if a < el3 and (m == "b" or m.startswith("b.")):
            f.check(operand_target(o) in (el3, el1, img.syms["error"]),
                    "branch at 0x%X leaves the level check elsewhere" % a)
    f.check(branch_target(img.u32(el1), el1) == img.syms["error"], "InitEL1 does not go to error")
    error = img.syms["error"]
    f.check(branch_target(img.u32(error), error) == error, "error is not a self-branch")
    f.check(img.syms["_prestart"] == img.syms["_boot"], "_prestart is not _boot")
    rvbar = [o for _, m, o in insns if m == "str" and "lsl #3" in o]
    f.check(len(rvbar) == 1, "no store of the vector base at rvbar_base + 8 * core")

    events = [e for e in trace_values(img, insns) if e[0] not in ("b",) or e[1] == "_startup"]
    events = [e for e in events if not (e[0] == "b" and e[1] in ("error", "InitEL3"))]
    s = img.syms
    expected = [
        ("vbar_el3", s["_vector_table"]),
        # This core's reset vector base: rvbar_base + 8 * MPIDR_EL1[7:0].
        ("str", s["_vector_table"], 0xFD5C0040, ("and", ("read", "mpidr_el1"), 0xFF), "lsl #3"),
        ("sp", s["__el3_stack"]),
        ("cptr_el3", 0x400), ("isb", ""),
        ("strb", 0, s["FPUStatus"], None),
        ("scr_el3", 0xC0E),
        ("s3_1_c15_c2_0", 0x00001000080CA000),
        ("cntfrq_el0", 0x05F5DD19),
        ("s3_1_c15_c2_1", ("set", ("read", "s3_1_c15_c2_1"), 0x40)), ("isb", ""),
        ("tlbi", "alle3"), ("ic", "iallu"), ("bl", "invalidate_dcaches"), ("dsb", "sy"),
        ("isb", ""),
        ("ttbr0_el3", s["MMUTableL0"]),
        ("mair_el3", 0x000000BB0400FF44),
        ("tcr_el3", 0x80843514), ("isb", ""),
        ("daifclr", 0x4),
        ("sctlr_el3", 0x100D), ("dsb", "sy"), ("isb", ""),
        ("b", "_startup"),
    ]
    for i in range(max(len(expected), len(events))):
        got = events[i] if i < len(events) else None
        want = expected[i] if i < len(expected) else None
        if not f.check(got == want, "step %d: %s, expected %s" % (i, fmt(got), fmt(want))):
            break
    # The rvbar slot base is the literal the store uses.
    lits = [img.u64(operand_target(o.split(",")[1].strip())) for _, m, o in insns
            if m == "ldr" and re.match(r"x\d+, [0-9a-f]+ ", o)]
    f.check(0xFD5C0040 in lits, "rvbar_base 0xFD5C0040 not loaded")

    # Data cache walk: DC CISW by set and way, level selected in CSSELR_EL1.
    inv = [m + " " + o for _, m, o in img.function("invalidate_dcaches")]
    f.check(inv[0] == "dmb ish", "invalidate_dcaches does not start with DMB ISH")
    f.check(any(x.startswith("dc cisw") for x in inv), "invalidate_dcaches issues no DC CISW")
    f.check(any(x.startswith("clz w") for x in inv), "way shift not from a 32-bit CLZ")

    # _startup: power-control bit, zero fill, init, cycle counter, main, exit.
    st = img.function("_startup")
    lits = [img.u64(operand_target(o.split(",")[1].strip())) for _, m, o in st
            if m == "ldr" and re.match(r"x\d+, [0-9a-f]+ ", o)]
    f.check(lits[:5] == [0xFD5C0090, s["__sbss_start"], s["__sbss_end"], s["__bss_start__"],
                         s["__bss_end__"]],
            "_startup literals %s" % [hex(x) for x in lits])
    f.check(any(m == "ldr" and o.startswith("w0, [x0]") for _, m, o in st),
            "APU_PWRCTL not read as one 32-bit word")
    f.check(sum(1 for _, m, o in st if m == "str" and o == "xzr, [x0], #8") == 2,
            "zero fill is not 8 bytes at a time over .sbss and .bss")
    calls = [img.symbol_at(operand_target(o)) for _, m, o in st if m == "bl"]
    f.check(calls == ["__libc_init_array", "main", "exit"], "_startup calls %s" % calls)
    skip = [operand_target(o.split(",")[-1].strip()) for _, m, o in st if m == "tbnz"]
    init_call = [a for a, m, o in st if m == "bl" and "__libc_init_array" in o]
    f.check(len(skip) == 2 and skip[0] == init_call[0],
            "a set power-control bit does not skip straight to the initialisers")
    ev = trace_values(img, st)
    f.check(("pmcr_el0", ("set", ("read", "pmcr_el0"), 0xD)) in ev,
            "PMCR_EL0 is not read back with E, C and D set")
    rd = [i for i, (_, m, o) in enumerate(st) if m == "mrs" and o.endswith("pmcr_el0")]
    main_call = [a for a, m, o in st if m == "bl" and "<main>" in o]
    f.check(len(rd) == 1 and st[rd[0] + 1][1] == "tbnz" and
            re.match(r"^[wx]0, #0(x0)?,", st[rd[0] + 1][2]) and
            operand_target(st[rd[0] + 1][2].split(",")[-1].strip()) == main_call[0],
            "PMCR_EL0 with E set is not left as it was")
    ex = img.syms["_exit"]
    f.check(branch_target(img.u32(ex), ex) == ex, "_exit is not a self-branch")
    exit_calls = [img.symbol_at(operand_target(o)) for _, m, o in img.function("exit")
                  if m == "bl"]
    f.check("__libc_fini_array" in exit_calls and "_exit" in exit_calls,
            "exit does not run the fini array and end in _exit: %s" % exit_calls)


# ---------------------------------------------------------------------------
# invalidate_dcaches run on a model of the core's cache identification
# registers: a small interpreter of the integer instructions such a leaf
# routine uses, recording the system register accesses, barriers and DC ops.

class Unsupported(Exception):
    pass


_COND = {
    "eq": lambda n, z, c, v: z, "ne": lambda n, z, c, v: not z,
    "hs": lambda n, z, c, v: c, "cs": lambda n, z, c, v: c,
    "lo": lambda n, z, c, v: not c, "cc": lambda n, z, c, v: not c,
    "mi": lambda n, z, c, v: n, "pl": lambda n, z, c, v: not n,
    "hi": lambda n, z, c, v: c and not z, "ls": lambda n, z, c, v: not c or z,
    "ge": lambda n, z, c, v: n == v, "lt": lambda n, z, c, v: n != v,
    "gt": lambda n, z, c, v: not z and n == v, "le": lambda n, z, c, v: z or n != v,
}


def run_leaf(insns, sysregs, max_steps=2000000):
    """Runs a leaf routine to its RET. sysregs: CLIDR_EL1 value and the
    CCSIDR_EL1 value for each CSSELR_EL1 value. Returns the events."""
    code = {a: (m, o) for a, m, o in insns}
    order = [a for a, _, _ in insns]
    nxt = {a: order[i + 1] for i, a in enumerate(order[:-1])}
    x = [0] * 32
    flags = (False, False, False, False)
    csselr = [None]
    events = []

    def width(r):
        return 32 if r.startswith("w") else 64

    def get(r):
        if r in ("xzr", "wzr"):
            return 0
        return x[int(r[1:])] & ((1 << width(r)) - 1)

    def put(r, val):
        if r not in ("xzr", "wzr"):
            x[int(r[1:])] = val & ((1 << width(r)) - 1)

    def operand(text, bits):
        text = text.strip()
        if text.startswith("#"):
            return int(text[1:], 0)
        m = re.match(r"^([wx]\d+|[wx]zr)(?:,\s*(lsl|lsr)\s+#(\d+))?$", text)
        if not m:
            raise Unsupported(text)
        val = get(m.group(1))
        if m.group(2) == "lsl":
            val = (val << int(m.group(3))) & ((1 << bits) - 1)
        elif m.group(2) == "lsr":
            val >>= int(m.group(3))
        return val

    def sub_flags(a, b, bits):
        mask = (1 << bits) - 1
        r = (a - b) & mask
        sign = 1 << (bits - 1)
        n = bool(r & sign)
        z = r == 0
        c = a >= b
        v = bool((a ^ b) & (a ^ r) & sign)
        return r, (n, z, c, v)

    pc = order[0]
    for _ in range(max_steps):
        if pc not in code:
            raise Unsupported("branch out of the routine to 0x%x" % pc)
        m, o = code[pc]
        parts = [p.strip() for p in re.split(r",(?![^\[]*\])", o)] if o else []
        target = None
        if m == "ret":
            return events
        if m in ("dmb", "dsb", "isb"):
            events.append((m, o))
        elif m == "mrs":
            reg = parts[1].lower()
            if reg == "clidr_el1":
                put(parts[0], sysregs["clidr"])
            elif reg == "ccsidr_el1":
                put(parts[0], sysregs["ccsidr"][csselr[0]])
            elif reg == "sctlr_el3" and "sctlr" in sysregs:
                put(parts[0], sysregs["sctlr"])
            else:
                raise Unsupported("mrs " + reg)
            events.append(("mrs", reg))
        elif m == "msr":
            reg = parts[0].lower()
            if reg == "csselr_el1":
                csselr[0] = get(parts[1])
                events.append(("msr", reg, csselr[0]))
            elif reg == "sctlr_el3" and "sctlr" in sysregs:
                events.append(("msr", reg, get(parts[1])))
            else:
                raise Unsupported("msr " + reg)
        elif m == "dc":
            events.append(("dc", parts[0].lower(), get(parts[1])))
        elif m == "tlbi":
            events.append(("tlbi", o.lower()))
        elif m == "mov":
            put(parts[0], operand(parts[1], width(parts[0])))
        elif m in ("add", "sub", "subs", "and", "orr", "eor", "lsl", "lsr"):
            bits = width(parts[0])
            a = get(parts[1])
            b = operand(",".join(parts[2:]), bits)
            if m == "add":
                r = a + b
            elif m in ("sub", "subs"):
                r, f = sub_flags(a, b, bits)
                if m == "subs":
                    flags = f
            elif m == "and":
                r = a & b
            elif m == "orr":
                r = a | b
            elif m == "eor":
                r = a ^ b
            elif m == "lsl":
                r = a << (b % bits)
            else:
                r = a >> (b % bits)
            put(parts[0], r)
        elif m == "cmp":
            bits = width(parts[0])
            _, flags = sub_flags(get(parts[0]), operand(",".join(parts[1:]), bits), bits)
        elif m == "ubfx":
            lsb, w = int(parts[2][1:], 0), int(parts[3][1:], 0)
            put(parts[0], (get(parts[1]) >> lsb) & ((1 << w) - 1))
        elif m == "clz":
            bits = width(parts[0])
            val = get(parts[1])
            put(parts[0], bits - val.bit_length())
        elif m in ("cbz", "cbnz"):
            if (get(parts[0]) == 0) == (m == "cbz"):
                target = operand_target(parts[1])
        elif m in ("tbz", "tbnz"):
            bit = (get(parts[0]) >> int(parts[1][1:], 0)) & 1
            if (bit == 0) == (m == "tbz"):
                target = operand_target(parts[2])
        elif m == "b":
            target = operand_target(parts[0])
        elif m.startswith("b."):
            if _COND[m[2:]](*flags):
                target = operand_target(parts[0])
        else:
            raise Unsupported("%s %s" % (m, o))
        pc = target if target is not None else nxt.get(pc)
    raise Unsupported("no RET within %d instructions" % max_steps)


def expected_dcache_walk(clidr, ccsidr):
    """DMB ISH, CLIDR_EL1; then for each data or unified level below the
    level of coherency, the level selected, ISB, CCSIDR_EL1, and DC CISW
    for every set from the highest down and within it every way from the
    highest down."""
    events = [("dmb", "ish"), ("mrs", "clidr_el1")]
    loc = (clidr >> 24) & 7
    for level in range(loc):
        if (clidr >> (3 * level)) & 7 < 2:
            continue
        sel = level << 1
        events += [("msr", "csselr_el1", sel), ("isb", ""), ("mrs", "ccsidr_el1")]
        c = ccsidr[sel]
        line_shift = (c & 7) + 4
        ways = ((c >> 3) & 0x3FF) + 1
        sets = ((c >> 13) & 0x7FFF) + 1
        way_shift = 32 - (ways - 1).bit_length()
        for s in range(sets - 1, -1, -1):
            for w in range(ways - 1, -1, -1):
                setway = ((w << way_shift) | (s << line_shift) | (level << 1)) & 0xFFFFFFFF
                events.append(("dc", "cisw", setway))
    return events


DCACHE_CASES = [
    # Cortex-A72: L1 I and D (32 KiB, 2 ways, 64-byte lines), unified L2
    # (1 MiB, 16 ways); level of coherency 2.
    ("Cortex-A72", 0x0A200023, {0: 0x701FE00A, 1: 0x201FE012, 2: 0x707FE07A}),
    # Level of coherency 0: nothing to clean.
    ("no level of coherency", 0x00000023, {0: 0x701FE00A}),
    # Level 1 instruction only (skipped), level 2 data only and direct
    # mapped with 16-byte lines, level 3 unified, 4 ways of 32-byte lines,
    # 8 sets, level 4 past the level of coherency.
    ("instruction-only level, one way", 0x03000911,
     {2: 0x00006000, 4: 0x0000E019, 6: 0x0000E019}),
    # The widest set number, 15 bits, under set write-through/back and
    # allocation flags: 16385 sets of one way.
    ("15-bit set count", 0x01000002, {0: 0xF8000000}),
    # The widest way number, 10 bits: 513 ways of one set.
    ("10-bit way count", 0x01000002, {0: 0x00001000}),
]


def check_dcache_walk(img, f):
    insns = img.function("invalidate_dcaches")
    for name, clidr, ccsidr in DCACHE_CASES:
        try:
            got = run_leaf(insns, {"clidr": clidr, "ccsidr": ccsidr})
        except (Unsupported, KeyError) as e:
            f.check(False, "%s: routine not run to its end: %s" % (name, e))
            continue
        want = expected_dcache_walk(clidr, ccsidr)
        dcs = sum(1 for e in want if e[0] == "dc")
        if got == want:
            print("%s: %d DC CISW in order" % (name, dcs))
            continue
        i = next((k for k in range(min(len(got), len(want))) if got[k] != want[k]),
                 min(len(got), len(want)))
        f.check(False, "%s: event %d is %s, expected %s (%d events, expected %d)" % (
            name, i, fmt(got[i]) if i < len(got) else "nothing",
            fmt(want[i]) if i < len(want) else "nothing", len(got), len(want)))


def expected_dcache_disable(sctlr, ccsidr):
    """C cleared between two DSBs (the low 32 bits carried), then level 1
    and level 2 cleaned by set/way, ways outer and sets inner, each walk
    closed by a DSB, then the EL3 TLB invalidated."""
    events = [("dsb", "sy"), ("mrs", "sctlr_el3"), ("msr", "sctlr_el3", sctlr & 0xFFFFFFFB), ("dsb", "sy")]
    for sel, level in ((0, 0), (2, 1)):
        events += [("msr", "csselr_el1", sel), ("isb", ""), ("mrs", "ccsidr_el1")]
        c = ccsidr[sel]
        ways = ((c >> 3) & 0x3FF) + 1
        sets = ((c >> 13) & 0x7FFF) + 1
        line = 1 << ((c & 7) + 4)
        way_shift = (64 - ways.bit_length()) - 31
        for w in range(ways):
            for st in range(sets):
                events.append(("dc", "cisw", ((w << way_shift) | (st * line) | (level << 1)) & 0xFFFFFFFF))
        events.append(("dsb", "sy"))
    return events + [("tlbi", "alle3"), ("dsb", "sy"), ("isb", "")]


MEMORY_ACCESS = re.compile(r"^(ld|st|prfm|cas|swp|dc\s+zva)")


def check_dcache_disable(img, f):
    """Kov_DCacheDisable works on registers only from the write that clears
    SCTLR_EL3.C to the end of the clean: with the cache no longer allocating,
    a stack spill there would go around lines still dirty."""
    name = "_Z17Kov_DCacheDisablev"
    if not f.check(name in img.syms, "Kov_DCacheDisable is not in the image"):
        return
    insns = img.function(name)
    addrs = [a for a, _, _ in insns]
    start = next((i for i, (_, m, o) in enumerate(insns)
                  if m == "msr" and o.lower().startswith("sctlr_el3")), None)
    cleans = [i for i, (_, m, o) in enumerate(insns) if m == "dc" and o.lower().startswith("cisw")]
    if not f.check(start is not None and cleans and cleans[0] > start,
                   "no SCTLR_EL3 write followed by DC CISW found"):
        return
    end = next((i for i in range(cleans[-1], len(insns)) if insns[i][1] == "dsb"), cleans[-1])
    lo, hi = addrs[start], addrs[end]
    before = len(f.items)
    for a, m, o in insns[start:end + 1]:
        f.check(not MEMORY_ACCESS.match(m + " " + o), "0x%x: %s %s accesses memory" % (a, m, o))
        f.check(m not in ("bl", "blr", "br", "ret"), "0x%x: %s %s leaves the routine" % (a, m, o))
        if m == "b" or m.startswith("b.") or m in ("cbz", "cbnz", "tbz", "tbnz"):
            t = operand_target(o.split(",")[-1].strip())
            f.check(t is not None and lo <= t <= hi, "0x%x: %s %s branches out of the stretch" % (a, m, o))
    if len(f.items) != before:
        return
    print("Kov_DCacheDisable: %d instructions from the SCTLR_EL3 write to the DSB after the clean, "
          "none touching memory" % (end - start + 1))
    # Run on the Cortex-A72's geometry with the upper half of SCTLR_EL3 set.
    ccsidr = {0: 0x701FE00A, 1: 0x201FE012, 2: 0x707FE07A}
    sctlr = 0xFFFF000030C5183D
    try:
        got = run_leaf(insns, {"clidr": 0x0A200023, "ccsidr": ccsidr, "sctlr": sctlr})
    except (Unsupported, KeyError) as e:
        f.check(False, "routine not run to its end: %s" % e)
        return
    want = expected_dcache_disable(sctlr, ccsidr)
    if got == want:
        print("Kov_DCacheDisable: %d events in order" % len(want))
        return
    i = next((k for k in range(min(len(got), len(want))) if got[k] != want[k]), min(len(got), len(want)))
    f.check(False, "event %d is %s, expected %s (%d events, expected %d)" % (
        i, fmt(got[i]) if i < len(got) else "nothing",
        fmt(want[i]) if i < len(want) else "nothing", len(got), len(want)))


def fmt(e):
    if e is None:
        return "nothing"
    return "(%s)" % ", ".join(hex(x) if isinstance(x, int) else str(x) for x in e)


def check_sections(img, f):
    names = [s["name"] for s in img.sections]
    f.check(names == SECTION_ORDER, "sections %s, expected %s" % (names, SECTION_ORDER))
    prev_end = OCM_BASE
    for s in img.sections:
        f.check(s["addr"] >= prev_end, "%s at 0x%X overlaps what precedes it" % (s["name"],
                                                                               s["addr"]))
        f.check(OCM_BASE <= s["addr"] and s["addr"] + s["size"] <= OCM_END,
                "%s outside the on-chip memory" % s["name"])
        prev_end = s["addr"] + s["size"]
    y = img.syms
    f.check(y["_end"] == prev_end, "_end 0x%X is not the end of .stack (0x%X)" % (y["_end"],
                                                                                prev_end))
    f.check(y["_end"] <= OCM_END, "image ends past the on-chip memory")
    sizes = [("EL3 stack", "_el3_stack_end", "__el3_stack", 0x2000),
             ("EL2 stack", "_el2_stack_end", "__el2_stack", 0x400),
             ("EL1 stack", "_el1_stack_end", "__el1_stack", 0x800),
             ("EL0 stack", "_el0_stack_end", "__el0_stack", 0x400),
             ("heap", "_heap_start", "_heap_end", 0x2000)]
    for what, lo, hi, size in sizes:
        f.check(y[hi] - y[lo] == size, "%s is 0x%X bytes, not 0x%X" % (what, y[hi] - y[lo], size))
    f.check(y["__el3_stack"] % 16 == 0, "EL3 stack top not 16-byte aligned")
    stack = img.by_name[".stack"]
    f.check(stack["addr"] <= y["_el3_stack_end"] and y["__el0_stack"] <= y["_end"],
            "stacks not inside .stack")
    heap = img.by_name[".heap"]
    f.check(img.by_name[".bss"]["addr"] < heap["addr"] < stack["addr"],
            ".heap is not between .bss and .stack")
    for zero in (".sbss", ".bss", ".heap", ".stack"):
        f.check(img.by_name[zero]["type"] == "NOBITS" or img.by_name[zero]["size"] == 0,
                "%s takes room in the loaded image" % zero)


def check_debug_info(img, f):
    """The image carries debug information for gdb (sources, lines, locals)
    in sections that are never loaded: the on-chip memory gets the same
    bytes as without it."""
    out = subprocess.run([img.args.readelf, "-S", "-W", img.args.elf], check=True, capture_output=True,
                         text=True).stdout
    debug = {}
    for m in re.finditer(r"\]\s+(\.debug_\w+)\s+\w+\s+[0-9a-f]+\s+[0-9a-f]+\s+[0-9a-f]+\s+[0-9a-f]+\s*([A-Z]*)", out):
        debug[m.group(1)] = m.group(2)
    for name in (".debug_info", ".debug_line", ".debug_abbrev"):
        f.check(name in debug, "no %s section: the image has no debug information" % name)
    for name, flags in debug.items():
        f.check("A" not in flags, "%s is loaded (flags %s)" % (name, flags))
    info = subprocess.run([img.args.readelf, "--debug-dump=info", img.args.elf], check=True, capture_output=True,
                          text=True).stdout
    f.check(re.search(r"DW_AT_name\s*:.*src/main\.cpp", info) is not None, "main.cpp has no compilation unit")
    f.check(re.search(r"DW_AT_name\s*:.*\bmain\n", info) is not None, "main has no debug entry")


def check_footprint(img, f):
    out = subprocess.run([sys.executable, img.args.footprint, "--readelf", img.args.readelf,
                          "--nm", img.args.nm, img.args.elf], capture_output=True, text=True)
    print(out.stdout, end="")
    f.check(out.returncode == 0, "footprint report failed: " + out.stderr)
    got = {}
    for line in out.stdout.splitlines():
        m = re.match(r"^\s+(.+?)\s{2,}(\d+) bytes", line)
        if m:
            got[m.group(1)] = int(m.group(2))
    for label, names in (("code", (".text", ".init", ".fini")),
                         ("translation tables", (".mmu_tbl0", ".mmu_tbl1", ".mmu_tbl2")),
                         ("zero-initialised data", (".sbss", ".bss")),
                         ("heap", (".heap",)), ("stacks", (".stack",))):
        want = sum(img.by_name[n]["size"] for n in names)
        f.check(got.get(label) == want, "%s reported %s, sections hold %d" % (
            label, got.get(label), want))
    end = img.syms["_end"]
    m = re.search(r"image end \(_end\)\s+0x([0-9A-F]+)", out.stdout)
    f.check(m is not None and int(m.group(1), 16) == end, "end address not reported as 0x%X" % end)
    f.check(got.get("headroom") == OCM_END - end, "headroom not 0x100000000 - _end")
    f.check(OCM_END - end >= 0, "no headroom left")


def check_translation_tables(img, f):
    y = img.syms
    for level, count in ((0, 1), (1, 32), (2, 5)):
        sec = img.by_name[".mmu_tbl%d" % level]
        f.check(sec["addr"] % 4096 == 0, ".mmu_tbl%d not 4 KiB aligned" % level)
        f.check(y["MMUTableL%d" % level] == sec["addr"], "MMUTableL%d not at its section" % level)
        f.check(sec["size"] >= (256 if level == 0 else count * 4096),
                ".mmu_tbl%d too small: 0x%X" % (level, sec["size"]))
    if f.items:
        return

    def entry(table, i):
        return img.u64(table + 8 * i)

    l0, l1, l2 = y["MMUTableL0"], y["MMUTableL1"], y["MMUTableL2"]
    for i in range(32):
        f.check(entry(l0, i) == (l1 + i * 4096) | 3,
                "L0[%d] = 0x%X, not a table descriptor to L1 table %d" % (i, entry(l0, i), i))

    # Walk the tables as the MMU would for every 2 MiB / 1 GiB granule.
    def lookup(va):
        d0 = entry(l0, va >> 39)
        if d0 & 3 != 3:
            return ("fault-l0", d0)
        t1 = d0 & 0x0000FFFFFFFFF000
        d1 = img.u64(t1 + 8 * ((va >> 30) & 511))
        if d1 & 3 == 3:
            d2 = img.u64((d1 & 0x0000FFFFFFFFF000) + 8 * ((va >> 21) & 511))
            return ("l2", d2)
        return ("l1", d1)

    for start, size, kind in MEMORY_MAP:
        name = {MEMORY: "Memory", DEVICE: "Device", INVALID: "invalid"}[kind]
        bad = 0
        va = start
        while va < start + size:
            level, d = lookup(va)
            want_level = "l2" if va < 0x140000000 else "l1"
            mask = 0x0000FFFFFFE00000 if level == "l2" else 0x0000FFFFC0000000
            ok = (level == want_level and (d & mask) == va and (d & ~mask) == kind)
            if not ok:
                bad += 1
                if bad <= 3:
                    f.check(False, "0x%X (%s range at 0x%X): %s descriptor 0x%016X" % (
                        va, name, start, level, d))
            va += 2 * MiB if va < 0x140000000 else GiB
        if bad > 3:
            f.check(False, "... %d more wrong entries in the range at 0x%X" % (bad - 3, start))
    # The map is contiguous and covers the 44-bit space.
    pos = 0
    for start, size, _ in MEMORY_MAP:
        f.check(start == pos, "map gap at 0x%X" % pos)
        pos = start + size
    f.check(pos == 1 << 44, "map ends at 0x%X" % pos)

    # L1 entries 0-4 are the five L2 tables.
    for i in range(5):
        f.check(entry(l1, i) == (l2 + i * 4096) | 3, "L1[%d] is not L2 table %d" % (i, i))

    # The attribute indexes the descriptors use mean what MAIR_EL3 says.
    boot = dict(e for e in trace_values(img, img.function("_boot")) if len(e) == 2 and e[0] != "isb")
    mair = boot.get("mair_el3")
    f.check(isinstance(mair, int) and (mair >> 8) & 0xFF == 0xFF and (mair >> 16) & 0xFF == 0,
            "MAIR_EL3 attribute 1 is not write-back / 2 is not Device-nGnRnE")
    f.check(boot.get("ttbr0_el3") == l0, "TTBR0_EL3 is not MMUTableL0")
    tcr = boot.get("tcr_el3")
    f.check(isinstance(tcr, int) and tcr & 0x3F == 20 and (tcr >> 14) & 3 == 0,
            "TCR_EL3 does not select T0SZ 20 with the 4 KiB granule")


def check_no_runtime_bloat(img, f):
    forbidden = [r"^__cxa_", r"^_Unwind_", r"^__gxx_personality", r"^_ZTI", r"^_ZTS",
                 r"^_ZTV", r"^malloc$", r"^free$", r"^calloc$", r"^realloc$", r"^_Znw",
                 r"^_Zna", r"^_Zdl", r"^_Zda", r"^sbrk$", r"^_sbrk$", r"^__retarget_lock",
                 r"^_start$", r"^_cstart$", r"^__eh_frame"]
    for name in sorted(img.syms):
        for pat in forbidden:
            f.check(not re.search(pat, name), "linked in: %s" % name)
    for bad in (".eh_frame", ".gcc_except_table", ".interp", ".dynamic", ".got", ".plt"):
        f.check(bad not in img.by_name, "section %s in the image" % bad)


def check_io_access(img, f):
    out = subprocess.run([img.args.objdump, "-d", "--no-show-raw-insn", img.args.probe],
                         check=True, capture_output=True, text=True).stdout
    funcs = {}
    current = None
    for line in out.splitlines():
        m = re.match(r"^[0-9a-f]+ <(\w+)>:", line)
        if m:
            current = funcs.setdefault(m.group(1), [])
            continue
        if current is not None:
            insn = parse_disasm(line)
            if insn:
                current.append(insn[0][1:])
    want = {"probe_in32": ("ldr", "w"), "probe_out32": ("str", "w"), "probe_in64": ("ldr", "x"),
            "probe_out64": ("str", "x"), "probe_in8": ("ldrb", "w"), "probe_out8": ("strb", "w"),
            "probe_in16": ("ldrh", "w"), "probe_out16": ("strh", "w"), "probe_out32_const": ("str", "w")}
    for name, (op, width) in want.items():
        insns = funcs.get(name)
        if not f.check(insns is not None, "%s missing from the probe" % name):
            continue
        mem = [(m, o) for m, o in insns if re.match(r"^(ld|st)", m)]
        f.check(len(mem) == 1 and mem[0][0] == op and mem[0][1].startswith(width),
                "%s: accesses %s, expected one %s of a %s register" % (name, mem, op, width))
        barriers = [m for m, _ in insns if m in ("dmb", "dsb", "isb")]
        f.check(not barriers, "%s has barriers %s" % (name, barriers))
        f.check(insns[-1][0] == "ret", "%s is not inline straight-line code" % name)


# The word copy: (routine, what its loads reach, what its stores reach).
MEM_COPIES = [
    ("_Z10Kov_MemCpyPvPKvj", "memory", "memory"),
    ("_Z15Kov_MemCpyToBusmPKvj", "memory", "device"),
    ("_Z17Kov_MemCpyFromBusPvmj", "device", "memory"),
]

# A single access of one width: (load or store, bits) by mnemonic; the
# operand's register class says the rest (w for 8 to 32 bits).
COPY_ACCESS = {"ldr": ("load", 32), "ldur": ("load", 32), "ldrh": ("load", 16),
               "ldurh": ("load", 16), "ldrb": ("load", 8), "ldurb": ("load", 8),
               "str": ("store", 32), "stur": ("store", 32), "strh": ("store", 16),
               "sturh": ("store", 16), "strb": ("store", 8), "sturb": ("store", 8)}

CONDITIONAL_BRANCH = re.compile(r"^(b\.\w+|cbn?z|tbn?z)$")


def control_flow(insns):
    """The instructions reachable from a routine's entry and each one's
    successors in it; branches that leave the instructions given are
    returned apart, (address, mnemonic, operands)."""
    code = {a: (m, o) for a, m, o in insns}
    order = [a for a, _, _ in insns]
    nxt = {a: order[i + 1] for i, a in enumerate(order[:-1])}
    succ, out, todo = {}, [], [order[0]]
    while todo:
        a = todo.pop()
        if a in succ:
            continue
        m, o = code[a]
        targets = []
        if m == "b" or CONDITIONAL_BRANCH.match(m):
            t = operand_target(o.split(",")[-1].strip())
            if t in code:
                targets.append(t)
            else:
                out.append((a, m, o))
        if m not in ("ret", "b", "br") and a in nxt:
            targets.append(nxt[a])
        succ[a] = targets
        todo.extend(targets)
    return succ, out


def in_cycle(succ, a):
    seen, todo = set(), list(succ[a])
    while todo:
        b = todo.pop()
        if b == a:
            return True
        if b not in seen:
            seen.add(b)
            todo.extend(succ[b])
    return False


def check_mem_copy_widths(img, f):
    """Kov_MemCpy and its bus forms copy the words with one 32-bit access
    per side in a loop, then the half-word with one 16-bit access and the
    last byte with one byte access, all in the routine itself: no byte loop
    where a word belongs, no pair or vector access that would merge words,
    no library copy and no call out."""
    for name, load_side, store_side in MEM_COPIES:
        if not f.check(name in img.syms, "%s is not in the image" % name):
            continue
        before = len(f.items)
        insns = img.function(name)
        succ, out = control_flow(insns)
        for a, m, o in out:
            f.check(False, "%s: 0x%x: %s %s leaves the routine" % (name, a, m, o))
        accesses = {"load": [], "store": []}
        for a, m, o in insns:
            if a not in succ:
                continue
            if m in ("bl", "blr", "br"):
                f.check(False, "%s: 0x%x: %s %s calls out" % (name, a, m, o))
            elif re.match(r"^(ld|st)", m):
                kind = COPY_ACCESS.get(m)
                if not f.check(kind is not None and o.startswith("w"),
                               "%s: 0x%x: %s %s is not a single access of 8, 16 or 32 bits"
                               % (name, a, m, o)):
                    continue
                if not f.check("[sp" not in o, "%s: 0x%x: %s %s goes through the stack"
                               % (name, a, m, o)):
                    continue
                accesses[kind[0]].append((kind[1], in_cycle(succ, a), "%s %s" % (m, o)))

        for kind, side in (("load", load_side), ("store", store_side)):
            seen = accesses[kind]
            by_width = {w: [x for x in seen if x[0] == w] for w in (32, 16, 8)}
            words = by_width[32]
            f.check(words and all(loop for _, loop, _ in words),
                    "%s: the %s %ss of the words are not 32-bit accesses in the loop: %s"
                    % (name, side, kind, [t for _, _, t in seen]))
            for bits, what in ((16, "half-word"), (8, "last byte")):
                f.check(len(by_width[bits]) == 1 and not by_width[bits][0][1],
                        "%s: the %s %s of the %s is not one %d-bit access after the loop: %s"
                        % (name, side, kind, what, bits, [t for _, _, t in by_width[bits]]))
        if len(f.items) == before:
            print("%s: %s" % (name, "; ".join(t for kind in ("load", "store")
                                               for _, _, t in accesses[kind])))


CHECKS = {
    "debug_info": check_debug_info,
    "entry_and_vectors": check_entry_and_vectors,
    "boot_sequence": check_boot_sequence,
    "dcache_walk": check_dcache_walk,
    "dcache_disable": check_dcache_disable,
    "sections": check_sections,
    "footprint": check_footprint,
    "translation_tables": check_translation_tables,
    "no_runtime_bloat": check_no_runtime_bloat,
    "io_access": check_io_access,
    "mem_copy_widths": check_mem_copy_widths,
}


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("check", choices=sorted(CHECKS))
    ap.add_argument("--elf", required=True)
    ap.add_argument("--probe")
    ap.add_argument("--objdump", default="aarch64-linux-gnu-objdump")
    ap.add_argument("--readelf", default="aarch64-linux-gnu-readelf")
    ap.add_argument("--nm", default="aarch64-linux-gnu-nm")
    ap.add_argument("--footprint", required=True)
    args = ap.parse_args()
    img = Image(args)
    f = Failures()
    CHECKS[args.check](img, f)
    return f.finish(args.check)


if __name__ == "__main__":
    sys.exit(main())
