#!/usr/bin/env python3
"""boardtest-sim --gdb driven by Debian's gdb-multiarch in batch mode, as a
user drives it, and by a bare client where the test needs the protocol's
own bytes (a second connection, a dropped one, malformed packets).

Each session's run is compared with the same run without --gdb: where gdb
only stopped, read and went on, the reports are the same to the byte.

usage: gdb_session.py SIM ELF PROBE_DIR NM [SESSION...]    (exit 77: gdb-multiarch or SIM missing)"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from image_altered import BLOCK_2M, PL_UART, altered, file_offset, symbol

GDB = shutil.which("gdb-multiarch")
UART_RBR = 0xA4001000     # the NS16550's receive buffer: a read pops its FIFO
NO_PEEK = 0xFF000000      # the PL011: its model has no side-effect-free read
LISTEN = re.compile(r"--gdb: listening on [^ ;]+:(\d+)")
failures = []


def check(what, ok, detail=""):
    print("%s: %s%s" % ("ok" if ok else "FAILED", what, "" if ok or not detail else "\n    " + detail.replace("\n", "\n    ")))
    if not ok:
        failures.append(what)


class Run:
    """One boardtest-sim run, with --gdb (listening) or without."""

    def __init__(self, sim, args, tmp, name, gdb=None, env=None):
        self.json = os.path.join(tmp, name + ".json")
        cmd = [sim, "--json", self.json] + args + (["--gdb", gdb] if gdb else [])
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     env=dict(os.environ, **env) if env else None)
        self.port = None
        self.first = ""
        if gdb:
            self.first = self.proc.stderr.readline()
            m = LISTEN.search(self.first)
            self.port = int(m.group(1)) if m else None

    def finish(self):
        out, err = self.proc.communicate(timeout=600)
        self.out, self.err, self.rc = out, self.first + err, self.proc.returncode
        self.report = json.load(open(self.json)) if os.path.exists(self.json) else None
        return self


def plain(sim, args, tmp, name):
    return Run(sim, args, tmp, name).finish()


def gdb(elf, port, commands, interrupt_after=None):
    """gdb's output; with interrupt_after, Ctrl-C at gdb's terminal (gdb
    then sends the interrupt byte) half a second after gdb has printed
    that text."""
    # A loaded machine may keep the first reply waiting past gdb's 2 s.
    cmd = [GDB, "-batch", "-nx", elf, "-ex", "set remotetimeout 120", "-ex", "set tcp connect-timeout 120",
           "-ex", "target remote :%d" % port]
    for c in commands:
        cmd += ["-ex", c]
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    out = ""
    if interrupt_after is not None:
        for line in p.stdout:
            out += line
            if interrupt_after in line:
                time.sleep(0.5)
                p.send_signal(signal.SIGINT)
                break
    rest, _ = p.communicate(timeout=600)
    return out + rest


def same_reports(what, run, base):
    check(what + ": the summary and the JSON report are those of the run without --gdb",
          run.out == base.out and run.report == base.report and run.rc == base.rc,
          "with --gdb (exit %d):\n%s\nwithout (exit %d):\n%s" % (run.rc, run.out[:2000], base.rc, base.out[:2000]))


class Client:
    """A bare remote-protocol client: frames packets, reads replies."""

    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.buf = b""

    def send_raw(self, data):
        self.s.sendall(data)

    def send(self, payload):
        body = payload.encode("latin-1")
        self.send_raw(b"$" + body + b"#%02x" % (sum(body) & 0xFF))

    def read(self, n=1):
        while len(self.buf) < n:
            got = self.s.recv(4096)
            if not got:
                raise EOFError
            self.buf += got
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def ack(self):
        """The next acknowledgement byte."""
        return self.read(1)

    def packet(self):
        """The next packet's payload (acknowledging it), acks before it skipped."""
        while self.read(1) != b"$":
            pass
        body = b""
        while True:
            c = self.read(1)
            if c == b"#":
                break
            body += c
        self.read(2)
        self.send_raw(b"+")
        return body.decode("latin-1")

    def ask(self, payload):
        self.send(payload)
        return self.packet()


def session_reads(sim, elf, tmp):
    """Break at a test, backtrace, registers, memory of a global and of
    devices, step and next, detach: the run is the one without --gdb."""
    args = ["--image", elf, "--test", "dram"]
    base = plain(sim, args, tmp, "reads_base")
    run = Run(sim, args, tmp, "reads", gdb="0")
    out = gdb(elf, run.port, [
        "break dram_test", "continue", "bt", "info registers", "p/x $ESR_EL3", "p $CurrentEL", "p/x $SCTLR_EL3",
        "p/x $VBAR_EL3", "x/4wx &DataBuffer", "x/4wx 0x%X" % UART_RBR, "x/wx 0x%X" % NO_PEEK, "next", "step",
        "info frame", "monitor time", "monitor board", "tbreak outbyte", "continue", "detach"])
    run.finish()
    check("the attach line names gdb-multiarch and 'target remote :PORT', and on loopback no warning",
          "gdb-multiarch %s -ex 'target remote :%d'" % (elf, run.port) in run.first and "whoever" not in run.first,
          run.first)
    check("break at a test function, continue: stopped there", re.search(r"Breakpoint 1, dram_test \(\) at .*dram\.cpp:\d+", out), out)
    check("bt runs through main", re.search(r"#\d+ .*RunPass.*main\.cpp", out) and re.search(r"#\d+ +main \(\) at .*main\.cpp", out), out)
    check("info registers: x0 to x30, sp, pc, cpsr at EL3",
          all(re.search(r"^%s +0x" % r, out, re.M) for r in ["x0", "x30", "sp", "pc"]) and re.search(r"^cpsr .*EL=3", out, re.M), out)
    check("p $ESR_EL3, $CurrentEL (EL3: 12), $SCTLR_EL3 (MMU on), $VBAR_EL3 (the vectors)",
          re.search(r"^\$1 = 0x[0-9a-f]+$", out, re.M) and re.search(r"^\$2 = 12$", out, re.M)
          and re.search(r"^\$3 = 0x[0-9a-f]*[13579bdf]$", out, re.M) and re.search(r"^\$4 = 0xfffc0000$", out, re.M), out)
    check("x/4wx of a global, through the image's translation",
          re.search(r"<_ZL10DataBuffer>:\s+0x[0-9a-f]{8}\s+0x[0-9a-f]{8}\s+0x[0-9a-f]{8}\s+0x[0-9a-f]{8}", out), out)
    check("x/4wx of the UART's FIFO register: read", re.search(r"0xa4001000:\s+0x[0-9a-f]{8}(\s+0x[0-9a-f]{8}){3}", out), out)
    check("x/wx of a device that cannot be read without changing it: an error",
          "Cannot access memory at address 0x%x" % NO_PEEK in out, out)
    check("next and step move by source lines", len(re.findall(r"^\d+\t", out, re.M)) >= 2, out)
    check("monitor time", re.search(r"board time \d+\.\d{9} s \(\d+ ticks", out), out)
    check("a breakpoint on code that has run before (the console's outbyte) stops there",
          re.search(r"Temporary breakpoint 2, outbyte \(", out), out)
    check("monitor board: the verdicts so far", re.search(r"the run so far, at \d+\.\d{3} s board time:\n"
                                                       r"boardtest-sim:   DRAM STOPPED .* in progress", out), out)
    check("detach", "[Inferior 1 (Remote target) detached]" in out, out)
    check("a read of the UART never counts as an access (its report line stays away)",
          "PL UART received" not in run.out, run.out)
    same_reports("reads", run, base)


def session_translation(sim, nm, elf, tmp):
    """Memory is read through the image's own translation: with the PL
    UART's block made invalid in the tables, a read there answers an error
    once the MMU is on, and reads the register before."""
    table = symbol(nm, elf, "MMUTableL2")

    def hole(data):
        at = file_offset(data, table + 8 * (PL_UART // BLOCK_2M))
        data[at:at + 8] = bytes(8)
    image = altered(tmp, elf, "hole", hole)
    run = Run(sim, ["--image", image, "--test", "clocks"], tmp, "hole", gdb="0")
    out = gdb(image, run.port, ["x/wx 0x%X" % UART_RBR, "break main", "continue", "x/wx 0x%X" % UART_RBR,
                                "x/wx &DataBuffer", "kill"])
    run.finish()
    check("MMU off: the PL UART read as it is", re.search(r"^0xa4001000:\s+0x[0-9a-f]{8}$", out, re.M), out)
    check("MMU on: where the tables leave a hole, an error (and a mapped global still read)",
          "Cannot access memory at address 0xa4001000" in out and "<_ZL10DataBuffer>:" in out, out)


def session_watch(sim, elf, tmp):
    """A watchpoint on a global stops at the store that changes it."""
    args = ["--image", elf, "--test", "dram"]
    base = plain(sim, args, tmp, "watch_base")
    run = Run(sim, args, tmp, "watch", gdb="0")
    out = gdb(elf, run.port, ["hbreak dram_test", "continue", "watch DataBuffer[0]", "continue", "x/i $pc - 4",
                              "p/x DataBuffer[0]", "delete", "detach"])
    run.finish()
    check("hbreak: a hardware breakpoint (Z1) stops the core",
          "Hardware assisted breakpoint 1 at" in out and "Breakpoint 1, dram_test" in out, out)
    check("watch: gdb reports the old and the new value",
          re.search(r"Hardware watchpoint 2: DataBuffer\[0\]\s+Old value = 0\s+New value = \d+", out), out)
    m = re.search(r"^\s+0x[0-9a-f]+ <[^>]+>:\s+(\w+)", out, re.M)
    check("the instruction just run is the store to the global", m and m.group(1).startswith("st"), out)
    same_reports("watch", run, base)


def session_interrupt(sim, elf, tmp):
    """Ctrl-C during the button test with nobody at the board: the core
    stops, and board time stands still while it is stopped. The run under
    gdb makes every turn of the button waits on the engine, so that the
    test lasts seconds of wall time, not the fraction of one its skipped
    waits take; its reports are still those of the run that skips them."""
    nobody = os.path.join(tmp, "nobody")
    open(nobody, "w").close()
    args = ["--image", elf, "--test", "buttons", "--operator", nobody]
    base = plain(sim, args, tmp, "interrupt_base")
    run = Run(sim, args, tmp, "interrupt", gdb="0", env={"BOARDTEST_IMAGE_NO_SKIP": "1"})
    out = gdb(elf, run.port, ["break buttons_test", "continue", "continue", "monitor time", "shell sleep 1",
                              "monitor time", "bt", "detach"], interrupt_after="Breakpoint 1, buttons_test")
    run.finish()
    check("Ctrl-C stops the running core", "Program received signal SIGINT" in out, out)
    times = re.findall(r"board time (\d+\.\d+) s \((\d+) ticks", out)
    check("board time unchanged over a wall-clock pause", len(times) == 2 and times[0] == times[1] and times[0][1] != "0", out)
    check("stopped inside the button test", re.search(r"#\d+ .*buttons_test", out), out)
    same_reports("interrupt", run, base)


def session_abort(sim, probes, tmp):
    """monitor catch exceptions: a data abort stops at its vector as SIGSEGV,
    FAR_EL3 naming the address; the run's end is told to gdb."""
    elf = os.path.join(probes, "fault_probe_vacant.elf")
    args = ["--image", elf]
    base = plain(sim, args, tmp, "abort_base")
    run = Run(sim, args, tmp, "abort", gdb="0")
    out = gdb(elf, run.port, ["monitor catch exceptions", "continue", "p/x $FAR_EL3", "p/x $ESR_EL3 >> 26",
                              "p/x $pc - $VBAR_EL3", "continue"])
    run.finish()
    check("the data abort stops the core as SIGSEGV", "Program received signal SIGSEGV" in out, out)
    check("FAR_EL3 names the address, ESR_EL3 the class (0x25), at the vector (+0x200)",
          re.search(r"^\$1 = 0x90000000$", out, re.M) and re.search(r"^\$2 = 0x25$", out, re.M)
          and re.search(r"^\$3 = 0x200$", out, re.M), out)
    first = base.out.splitlines()[0] if base.out else "?"
    check("the run's end: its line as console output, then the exit status",
          first in out and "exited with code 02" in out, out)
    same_reports("abort", run, base)


def session_every_exception(sim, probes, tmp):
    """The core probe takes every exception the core takes, each handler
    going back to the probe: caught one by one, each stops at its vector
    with its class's signal, and the run is the one without --gdb."""
    elf = os.path.join(probes, "core_probe.elf")
    args = ["--image", elf]
    base = plain(sim, args, tmp, "every_base")
    taken = base.report["image"]["exceptions"]
    run = Run(sim, args, tmp, "every", gdb="0")
    commands = ["monitor catch exceptions"]
    for _ in range(taken):
        commands += ["continue", "p/x ($ESR_EL3 >> 26) * 0x10000 + ($pc - $VBAR_EL3)"]
    out = gdb(elf, run.port, commands + ["continue"])
    run.finish()
    signals = re.findall(r"Program received signal (\w+)", out)
    stops = [int(v, 16) for v in re.findall(r"^\$\d+ = (0x[0-9a-f]+)$", out, re.M)]
    want = {0x00: "SIGILL", 0x21: "SIGSEGV", 0x25: "SIGSEGV"}
    check("%d exceptions, each caught with its class's signal at its vector" % taken,
          len(signals) == taken == len(stops) and taken > 5
          and all(sig == want.get(v >> 16, "SIGTRAP") and (v & 0xFFFF) in (0, 0x200) for sig, v in zip(signals, stops))
          and {v >> 16 for v in stops} >= {0x00, 0x07, 0x15, 0x25},
          "\n".join("%s %x" % p for p in zip(signals, stops)) + "\n" + out[-3000:])
    same_reports("every exception", run, base)


def session_signal(sim, elf, tmp):
    """SIGINT to boardtest-sim while its core waits for the debugger: the
    run ends as interrupted, its reports written."""
    run = Run(sim, ["--image", elf, "--test", "clocks"], tmp, "signal", gdb="0")
    run.proc.send_signal(signal.SIGINT)
    run.finish()
    check("SIGINT while waiting for gdb: exit 130, the reports written with the run interrupted",
          run.rc == 130 and run.report is not None and run.report["stop"] == "interrupted"
          and "stopped for the debugger" in (run.report["message"] or ""), "exit %d\n%s" % (run.rc, run.out))


def session_kill(sim, elf, tmp):
    """k: the run ends as interrupted, its reports written."""
    run = Run(sim, ["--image", elf, "--test", "clocks"], tmp, "kill", gdb="0")
    gdb(elf, run.port, ["break clocks_test", "continue", "kill"])
    run.finish()
    check("kill: exit 2, the reports written with the run interrupted",
          run.rc == 2 and run.report is not None and run.report["stop"] == "interrupted"
          and "killed by the debugger" in (run.report["message"] or ""), "exit %d\n%s" % (run.rc, run.out))


def instructions(c):
    """The instructions the core has run, by `monitor time`."""
    out = c.ask("qRcmd," + b"time".hex())
    c.packet()   # OK
    return int(re.search(r"(\d+) instructions run", bytes.fromhex(out[1:]).decode()).group(1))


def continue_twice(c):
    """Two continues in a row: each stop reply and the instructions run by
    then."""
    stops = []
    for _ in range(2):
        c.send("c")
        stop = c.packet()
        stops += [stop, instructions(c)]
    return stops


def session_points(sim, nm, elf, tmp):
    """A client that leaves its breakpoint or watchpoint in place and
    continues: the core goes on from the instruction it stopped at (a
    breakpoint there is stepped off, a watched access made) and stops at
    the next hit, later; the image's bytes are never patched."""
    args = ["--image", elf, "--test", "dram"]
    base = plain(sim, args, tmp, "points_base")
    run = Run(sim, args, tmp, "points", gdb="0")
    c = Client(run.port)
    c.ask("?")
    target = symbol(nm, elf, "_Z11DdrxMemTestmm")
    word = c.ask("m%x,4" % target)
    check("Z0 at a function", c.ask("Z0,%x,4" % target) == "OK")
    check("its bytes read as they were", c.ask("m%x,4" % target) == word)
    first, n1, second, n2 = continue_twice(c)
    check("the breakpoint stops the core, and again later after a continue from it",
          first.startswith("T05") and "swbreak" in first and second.startswith("T05") and "swbreak" in second and n2 > n1,
          "%s %d / %s %d" % (first, n1, second, n2))
    c.ask("z0,%x,4" % target)
    buf = symbol(nm, elf, "_ZL10DataBuffer")
    check("Z2 on a global", c.ask("Z2,%x,4" % buf) == "OK")
    first, n1, second, n2 = continue_twice(c)
    check("the watchpoint stops the core before the store, and again at a later store after a continue",
          re.match(r"T05thread:1;watch:%x;" % buf, first) and re.match(r"T05thread:1;watch:%x;" % buf, second) and n2 > n1,
          "%s %d / %s %d" % (first, n1, second, n2))
    c.ask("z2,%x,4" % buf)
    # The test stores the buffer word by word in one loop, then reads it
    # back: a write watchpoint on the next word, set at a read, passes over
    # the reads; an access one on the word after, set at that store, stops
    # at the loop's next store (the same instruction, another address); a
    # read one on the next word passes over the stores.
    for kind, name, at, load in ((3, "rwatch", buf, 1), (2, "watch", buf + 4, 0), (4, "awatch", buf + 8, 0),
                                 (3, "rwatch", buf + 12, 1)):
        c.ask("Z%d,%x,4" % (kind, at))
        c.send("c")
        stop = c.packet()
        # The instruction stopped at: a load has bit 22 (L) set, a store not.
        pc = int.from_bytes(bytes.fromhex(c.ask("p20")), "little")
        word = int.from_bytes(bytes.fromhex(c.ask("m%x,4" % pc)), "little")
        check("Z%d on 0x%x: the core stops before %s with '%s' and the address" % (kind, at, "a load" if load else "a store", name),
              re.match(r"T05thread:1;%s:%x;" % (name, at), stop) and (word >> 22) & 1 == load,
              "%s at 0x%x: 0x%08x" % (stop, pc, word))
        c.ask("z%d,%x,4" % (kind, at))
    # Writes of memory and registers read back, then put back as they were.
    was = c.ask("m%x,8" % buf)
    x_ok = c.ask("X%x,4:" % buf + "\x7d\x03\x7d\x04\x2a\x7d") == "OK"
    m_ok = c.ask("M%x,4:0badf00d" % (buf + 4)) == "OK"
    now = c.ask("m%x,8" % buf)
    c.ask("M%x,8:%s" % (buf, was))
    x5 = c.ask("p5")
    p_ok = c.ask("P5=efbeadde00000000") == "OK"
    check("X and M write memory, P a register: each reads back",
          x_ok and m_ok and p_ok and now == "23242a7d0badf00d" and c.ask("p5") == "efbeadde00000000"
          and c.ask("m%x,8" % buf) == was, now)
    c.ask("P5=" + x5)
    c.ask("D")
    run.finish()
    same_reports("points", run, base)


def session_protocol(sim, elf, tmp):
    """The protocol's own bytes: acknowledgements, a packet sent again on
    '-', malformed packets answered and never fatal, a second debugger
    refused, a dropped connection detached."""
    args = ["--image", elf, "--test", "dram"]
    base = plain(sim, args, tmp, "protocol_base")
    run = Run(sim, args, tmp, "protocol", gdb="0")
    c = Client(run.port)
    c.send("?")
    check("a good packet is acknowledged '+'", c.ack() == b"+")
    check("'?' at the start: stopped with SIGTRAP", c.packet().startswith("T05"))
    c.send_raw(b"$g#00")
    check("a bad checksum is answered '-'", c.ack() == b"-")
    c.send("mfffc0000,4")
    c.ack()
    reply = c.packet()
    c.send_raw(b"-")
    check("a reply answered '-' is sent again", c.packet() == reply, reply)
    c.send_raw(b"$" + b"0" * 5000 + b"#%02x" % ((ord("0") * 5000) & 0xFF))
    check("a packet past PacketSize is answered '-'", c.ack() == b"-")
    cases = [("qSupported:swbreak+", r"PacketSize=1000;qXfer:features:read\+;swbreak\+;hwbreak\+;vContSupported\+"),
             ("vCont?", r"^vCont;c;C;s;S$"), ("mzz,4", r"^E"), ("m fffc0000", r"^E"), ("Mfffc0000,2:1", r"^E"),
             ("p999", r"^E"), ("Pzz=00", r"^E"), ("Z9,0,4", r"^$"), ("Z0,90000000,4", r"^E"),
             ("Z2,fffc0000,4", r"^E"), ("qNoSuchThing", r"^$"), ("m90000000,4", r"^E"),
             ("qXfer:features:read:target.xml:0,40", r"^m<\?xml"), ("qXfer:features:read:other.xml:0,40", r"^E"),
             ("qRcmd," + b"nonsense".hex(), r"^O[0-9a-f]+\|unknown monitor command 'nonsense' \(monitor help lists them\)\n\|OK$"),
             ("QStartNoAckMode", r"^OK$")]
    for ask, want in cases:
        got = c.ask(ask)
        if ask.startswith("qRcmd"):
            rest = c.packet()
            got = got + "|" + bytes.fromhex(got[1:]).decode() + "|" + rest
        check("'%s' answered %s" % (ask, want), re.search(want, got), got)
    c.send("?")
    check("no acknowledgement after QStartNoAckMode", c.read(1) == b"$")
    c.buf = b"$" + c.buf
    c.packet()
    second = socket.create_connection(("127.0.0.1", run.port), timeout=10)
    try:
        closed = second.recv(16) == b""
    except ConnectionResetError:
        closed = True
    except socket.timeout:
        closed = False
    check("a second connection while one is attached is closed", closed)
    c.send("c")
    time.sleep(0.3)
    c.s.close()   # dropped while the core runs: the run goes on as if never stopped
    run.finish()
    check("the second debugger is named on standard error", "refused a second debugger from 127.0.0.1:" in run.err, run.err)
    same_reports("protocol (dropped while running)", run, base)


def session_dropped_stopped(sim, elf, tmp):
    """A connection dropped while the core is stopped detaches."""
    args = ["--image", elf, "--test", "clocks"]
    base = plain(sim, args, tmp, "dropped_base")
    run = Run(sim, args, tmp, "dropped", gdb="0")
    c = Client(run.port)
    c.ask("?")
    c.s.close()
    run.finish()
    same_reports("dropped while stopped", run, base)


def session_not_loopback(sim, elf, tmp):
    """Listening on anything but loopback says who drives the run."""
    run = Run(sim, ["--image", elf, "--test", "clocks"], tmp, "anyhost", gdb="0.0.0.0:0")
    check("a port on every address says whoever reaches it drives the run",
          "(not loopback: whoever reaches this port drives the run)" in run.first, run.first)
    c = Client(run.port)
    c.ask("?")
    c.ask("D")
    run.finish()
    check("after 'D' the run ends as it would", run.rc == 0, run.out)


def errors(sim, elf, tmp):
    """Each refusal: one line, exit 2, before anything runs (no report)."""
    busy = socket.socket()
    busy.bind(("127.0.0.1", 0))
    busy.listen(1)
    cases = [(["--gdb", "1234"], r"^boardtest-sim: --gdb needs --image FILE: the built-in firmware is a host program"),
             (["--image", elf, "--gdb", "127.0.0.1:%d" % busy.getsockname()[1]], r"^boardtest-sim: --gdb: 127\.0\.0\.1:\d+ is in use"),
             (["--image", elf, "--gdb", "99999"], r"^boardtest-sim: --gdb: '99999' is not a port"),
             (["--image", elf, "--gdb", "port"], r"^boardtest-sim: --gdb: 'port' is not a port"),
             (["--image", elf, "--gdb", ":1234"], r"^boardtest-sim: --gdb: ':1234' names no host"),
             (["--image", elf, "--gdb", "no-such-host.invalid:1234"], r"^boardtest-sim: --gdb: no host 'no-such-host\.invalid'"),
             (["--image", elf, "--gdb", "192.0.2.1:1234"], r"^boardtest-sim: --gdb: 192\.0\.2\.1 is not an address of this host")]
    for i, (args, want) in enumerate(cases):
        path = os.path.join(tmp, "refused%d.json" % i)
        p = subprocess.run([sim, "--json", path] + args, capture_output=True, text=True, timeout=60)
        check("refused: %s" % " ".join(args[-2:]),
              p.returncode == 2 and re.search(want, p.stderr) and p.stderr.count("\n") == 1 and not os.path.exists(path),
              "exit %d: %s" % (p.returncode, p.stderr))
    busy.close()


def main():
    sim, elf, probes, nm = sys.argv[1:5]
    if GDB is None:
        print("gdb_session: gdb-multiarch is not installed (scripts/deps.sh): skipped")
        return 77
    if not os.access(sim, os.X_OK):
        print("gdb_session: %s is not built: skipped" % sim)
        return 77
    only = sys.argv[5:]
    with tempfile.TemporaryDirectory() as tmp:
        for name, fn, arg in [("reads", session_reads, elf), ("watch", session_watch, elf),
                              ("translation", lambda s, e, t: session_translation(s, nm, e, t), elf),
                              ("points", lambda s, e, t: session_points(s, nm, e, t), elf),
                              ("interrupt", session_interrupt, elf), ("abort", session_abort, probes),
                              ("every", session_every_exception, probes),
                              ("kill", session_kill, elf), ("signal", session_signal, elf), ("protocol", session_protocol, elf),
                              ("dropped", session_dropped_stopped, elf), ("anyhost", session_not_loopback, elf),
                              ("errors", errors, elf)]:
            if not only or name in only:
                print("-- %s" % name)
                fn(sim, arg, tmp)
    print("%d failed" % len(failures) if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
