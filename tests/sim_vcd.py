#!/usr/bin/env python3
"""boardtest-sim --vcd: the value change dump of a pass checked against the
same run's --json summary.

    sim_vcd.py SIM            the trace's signals against the JSON; a bad path
    sim_vcd.py --decode SIM   sigrok's i2c and uart decoders on the trace
                              (exit 77, a skip, when sigrok-cli is missing)
"""
import bisect
import json
import os
import shutil
import subprocess
import sys
import tempfile

TABLE = ["Clocks", "RTC", "Ostrel", "DRAM", "OSPI", "PL UART", "LEDs", "Buttons", "DIP Switches"]
SKIP = 77
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def parse_vcd(path):
    """The dump as {name: (width, [(ns, value or None for x), ...])} with the
    initial values at 0, the timescale, the module and the last time stamp.
    A bus is written as one-bit wires NAME[k] (sigrok reads no vector
    value), gathered here into NAME of their width. Checks the syntax on
    the way: one-bit wires only, known identifiers, time stamps that only
    grow, no change that repeats a wire's value."""
    bits, by_id, scale, module, last = {}, {}, None, None, -1
    with open(path) as f:
        text = f.read()
    head, _, body = text.partition("$enddefinitions $end")
    for decl in head.split("$end"):
        p = decl.split()
        if not p:
            continue
        if p[0] == "$timescale":
            scale = "".join(p[1:])
        elif p[0] == "$scope":
            module = p[2]
        elif p[0] == "$var":
            check(p[1] == "wire" and p[2] == "1" and len(p) == 5, "declaration %r (one-bit wires only)" % decl.strip())
            code, name = p[3], p[4]
            bus, _, k = name.partition("[")
            by_id[code] = (bus, int(k.rstrip("]")) if k else 0)
            bits.setdefault(bus, set()).add(by_id[code][1])
    widths = {n: max(b) + 1 for n, b in bits.items()}
    for n, b in bits.items():
        check(b == set(range(widths[n])), "%s: bits %s" % (n, sorted(b)))
    # Each wire's value after each time stamp's changes.
    now = {n: [None] * w for n, w in widths.items()}
    wires = {n: (w, []) for n, w in widths.items()}

    def value(n):
        v = now[n]
        return None if None in v else sum(b << k for k, b in enumerate(v))

    def flush(t, names):
        for n in sorted(names):
            changes = wires[n][1]
            v = value(n)
            if changes and changes[-1][0] == t:
                changes[-1] = (t, v)
            else:
                check(not changes or changes[-1][1] != v, "%s: change at %d repeats its value" % (n, t))
                changes.append((t, v))

    t, touched = 0, set()
    for line in body.split("\n"):
        line = line.strip()
        if not line or line in ("$dumpvars", "$end"):
            continue
        if line[0] == "#":
            flush(t, touched)
            touched = set()
            now_t = int(line[1:])
            check(now_t > last, "time %d after %d" % (now_t, last))
            t = last = now_t
            continue
        check(line[0] in "01x", "value %r is not one bit" % line)
        code = line[1:]
        if not check(code in by_id, "change of unknown wire %r" % line):
            continue
        n, k = by_id[code]
        now[n][k] = None if line[0] == "x" else int(line[0])
        touched.add(n)
    flush(t, touched)
    return wires, scale, module, last


def value_at(changes, t):
    i = bisect.bisect_right(changes, t, key=lambda c: c[0])
    return changes[i - 1][1] if i else None


def run(sim, *args):
    return subprocess.run([sim, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def full_pass(sim, work, *args):
    vcd, summary = os.path.join(work, "pass.vcd"), os.path.join(work, "pass.json")
    run(sim, "--quiet", "--json", summary, "--vcd", vcd, *args)
    with open(summary) as f:
        return json.load(f), vcd


def check_trace(sim, work):
    out = run(sim, "--vcd", "/nonexistent/dir/pass.vcd")
    check(out.returncode == 2 and out.stdout.count("\n") == 1 and "--vcd: cannot write" in out.stdout,
          "unwritable path: exit %d, output %r (wanted one line and exit 2 before the pass)" %
          (out.returncode, out.stdout[:200]))

    js, vcd = full_pass(sim, work)
    plain = os.path.join(work, "plain.json")
    run(sim, "--quiet", "--json", plain)
    with open(plain) as f, open(os.path.join(work, "pass.json")) as g:
        check(f.read() == g.read(), "the --json summary differs with --vcd")
    check(js["completed"] and js["exit_code"] == 0, "default pass did not pass: %s" % js["message"])

    wires, scale, module, end = parse_vcd(vcd)
    check(scale == "1ns" and module == "board", "timescale %s, module %s" % (scale, module))
    want = {"i2c1_scl": 1, "i2c1_sda": 1, "pl_uart_tx": 1, "console_tx": 1, "flash_reset_n": 1, "ospi_cs0_n": 1,
            "ospi_opcode": 8, "mailbox_request": 32, "mailbox_result": 32, "test_row": 8, "rtc_seconds": 1,
            **{"led%d" % i: 1 for i in range(4)}, **{"button%d" % i: 1 for i in range(2)},
            **{"dip%d" % i: 1 for i in range(4)}}
    check({n: w[0] for n, w in wires.items()} == want, "wires %s" % sorted(wires))
    if failures:
        return
    ch = {n: w[1] for n, w in wires.items()}
    ns = lambda s: round(s * 1e9)
    check(abs(end - ns(js["board_time_s"])) < 1e6, "the trace ends at %d ns, the pass at %s s" %
          (end, js["board_time_s"]))

    # The LEDs: one change of the four lines per entry of the LED history.
    times = sorted({t for i in range(4) for t, _ in ch["led%d" % i][1:]})
    shown = [(t, sum(value_at(ch["led%d" % i], t) << i for i in range(4))) for t in times]
    check(len(shown) == len(js["leds"]) and
          all(v == e["value"] and abs(t - ns(e["t"])) <= 1000 for (t, v), e in zip(shown, js["leds"])),
          "LEDs in the trace %s, the JSON's history %s" % (shown[:6], js["leds"][:6]))

    # The mailbox: the request as the controller wrote it, each test's bit
    # taken in table order, and the result word with the completion bit at
    # the end of the pass.
    req = [v for _, v in ch["mailbox_request"]]
    taken, word = [], js["request"]
    for i in range(len(TABLE)):
        if word >> i & 1:
            word &= ~(1 << i)
            taken.append(word)
    check(req == [0, js["request"]] + taken, "mailbox_request %s" % [hex(v) for v in req])
    res = ch["mailbox_result"]
    check(res[-1][1] == js["result"] and res[-1][1] & 0x80000000 and res[-1][0] == end,
          "mailbox_result %s, result word %s" % ([(t, hex(v)) for t, v in res], js["result_hex"]))

    # test_row: each requested row in turn, 0xFF before, between and after,
    # each starting once the supervisor has taken its bit.
    rows = [v for _, v in ch["test_row"]]
    check(rows == [0xFF] + [x for i in range(len(TABLE)) for x in (i, 0xFF)], "test_row %s" % rows)
    takes = ch["mailbox_request"][2:]
    starts = [t for t, v in ch["test_row"] if v != 0xFF]
    check(len(starts) == len(takes) and all(t0 <= t1 < t0 + 1e6 for (t0, _), t1 in zip(takes, starts)),
          "test rows start at %s, the bits were taken at %s" % (starts, [t for t, _ in takes]))

    # The buttons and switches follow the operator's actions, at most one
    # poll step (164 us) after the script's time.
    for n, sw in ((0, "SW4"), (1, "SW5")):
        presses = [t for t, v in ch["button%d" % n][1:] if v == 1]
        releases = [t for t, v in ch["button%d" % n][1:] if v == 0]
        acts_p = [ns(a["t"]) for a in js["operator"]["actions"] if a["action"] == "press " + sw]
        acts_r = [ns(a["t"]) for a in js["operator"]["actions"] if a["action"] == "release " + sw]
        check(len(presses) == len(acts_p) and len(releases) == len(acts_r) and
              all(-1000 <= e - a <= 200000 for e, a in zip(presses + releases, acts_p + acts_r)),
              "button%d: presses %s releases %s, operator %s %s" % (n, presses, releases, acts_p, acts_r))
    dips = sorted({t for i in range(4) for t, _ in ch["dip%d" % i][1:]})
    settings = [sum(value_at(ch["dip%d" % i], t) << i for i in range(4)) for t in dips]
    acts = [int(a["action"].split()[1], 16) for a in js["operator"]["actions"] if a["action"].startswith("switches")]
    check(settings == acts, "DIP switches %s, operator %s" % (settings, acts))

    # The flash: its reset line's edges, chip select 0 low once per command
    # the controller put on it, with the opcode while low.
    reset = [(ns(e["t"]), e["level"]) for e in js["ospi"]["reset_line"]]
    check([v for _, v in ch["flash_reset_n"]] == [1] + [v for _, v in reset] and
          all(abs(t - r) <= 1 for (t, _), (r, _) in zip(ch["flash_reset_n"][1:], reset)),
          "flash_reset_n %s, JSON %s" % (ch["flash_reset_n"], reset))
    cmds = [t for t in js["ospi"]["transactions"] if t["cs"] == 0]
    lows = [t for t, v in ch["ospi_cs0_n"] if v == 0]
    check(len(lows) == sum(t["repeat"] for t in cmds), "ospi_cs0_n low %d times for %d commands" %
          (len(lows), sum(t["repeat"] for t in cmds)))
    i = 0
    for t in cmds:
        if i < len(lows):
            check(abs(lows[i] - ns(t["t"])) <= 1 and value_at(ch["ospi_opcode"], lows[i]) == int(t["opcode"], 16),
                  "command %s at %s: chip select low at %d, opcode %s" %
                  (t["opcode"], t["t"], lows[i], value_at(ch["ospi_opcode"], lows[i])))
        i += t["repeat"]
    check(value_at(ch["ospi_opcode"], end) is None, "ospi_opcode not x with the chip select high")

    # rtc_seconds: 1 us pulses one second apart, a second after each time set.
    rises = [t for t, v in ch["rtc_seconds"] if v == 1]
    falls = [t for t, v in ch["rtc_seconds"][1:] if v == 0]
    check(len(rises) == len(falls) and all(f - r == 1000 for r, f in zip(rises, falls)), "rtc_seconds pulses")
    sets = [ns(w["board_time_s"]) for w in js["rtc"]["writes"] if w["register"] == "SET_TIME_WR"]
    for a, b in zip([0] + rises, rises):
        s = [x for x in sets if a < x < b]
        start = s[-1] if s else a
        check(abs(b - start - 1e9) < 31000, "rtc seconds event at %d, %d ns after the second began" % (b, b - start))
    check(len(rises) >= int(js["board_time_s"]) - 2, "%d seconds events in %s s" % (len(rises), js["board_time_s"]))

    # I2C: bit-level changes only while the bus carried the board-name
    # read; both lines high after it.
    iic_end = max(ns(t["board_time_s"]) for t in js["iic_transactions"]) + 1e6
    check(all(t < iic_end for n in ("i2c1_scl", "i2c1_sda") for t, _ in ch[n]) and
          ch["i2c1_scl"][-1][1] == 1 and ch["i2c1_sda"][-1][1] == 1, "I2C changes outside the board-name read")


def check_same_time(sim, work):
    """Several changes of one wire at one board time: the last one the run
    made is the wire's value there, with nothing between."""
    script = os.path.join(work, "same.op")
    with open(script, "w") as f:
        f.write("at 0.5\nswitches 0x1\nswitches 0x3\nswitches 0x2\npress SW4\nrelease SW4\n")
    vcd = os.path.join(work, "same.vcd")
    run(sim, "--quiet", "--test", "clocks", "--operator", script, "--vcd", vcd)
    wires, _, _, _ = parse_vcd(vcd)
    dips = sorted({t for i in range(4) for t, _ in wires["dip%d" % i][1][1:]})
    setting = [sum(value_at(wires["dip%d" % i][1], t) << i for i in range(4)) for t in dips]
    check(len(dips) == 1 and setting == [0x2] and abs(dips[0] - 5e8) < 2e5,
          "three settings at one time: the trace shows %s at %s, wanted 0x2 alone" % (setting, dips))
    check(wires["button0"][1] == [(0, 0)], "a press and release at one time: button0 %s" % wires["button0"][1])


def sigrok(vcd, decoder, annotations):
    """sigrok-cli's annotations for one decoder, on the file as written."""
    out = subprocess.run(["sigrok-cli", "-I", "vcd:downsample=100:compress=10000", "-i", vcd, "-P", decoder,
                          "-A", annotations], capture_output=True, text=True)
    check(out.returncode == 0, "sigrok-cli failed: %s" % out.stderr[:300])
    return [line.split(": ", 1)[1] for line in out.stdout.splitlines() if ": " in line]


def i2c_transactions(vcd):
    """The decoded bus as the JSON lists it: address, direction, address
    acknowledged, bytes; plus every acknowledge and whether each ended in a
    stop."""
    found = []
    for a in sigrok(vcd, "i2c:scl=i2c1_scl:sda=i2c1_sda",
                    "i2c=start:repeat-start:stop:ack:nack:address-read:address-write:data-read:data-write"):
        if a in ("Start", "Repeated Start"):
            found.append({"address": None, "acks": [], "bytes": "", "stop": False})
        elif not found:
            continue
        elif a.startswith("Address"):
            found[-1]["address"] = "0x" + a.split(": ")[1].upper()
            found[-1]["direction"] = "read" if "read" in a else "write"
        elif a.startswith("Data"):
            found[-1]["bytes"] += a.split(": ")[1].upper()
        elif a in ("ACK", "NACK"):
            found[-1]["acks"].append(a == "ACK")
        elif a == "Stop":
            found[-1]["stop"] = True
    return found


def check_decoded(sim, work):
    js, vcd = full_pass(sim, work)
    got = i2c_transactions(vcd)
    want = js["iic_transactions"]
    check([(g["address"], g["direction"], g["acks"][0], g["bytes"]) for g in got] ==
          [(w["address"], w["direction"], w["acknowledged"], w["bytes"]) for w in want],
          "decoded I2C %s, JSON %s" % (got, want))
    # The board-name read: the multiplexer's channel, the EEPROM's address,
    # then the name, every byte acknowledged but the last one read.
    check([(g["address"], g["direction"]) for g in got] == [("0x74", "write"), ("0x54", "write"), ("0x54", "read")]
          and all(g["stop"] for g in got) and got[2]["bytes"] == "KOVTB1".encode().hex().upper() + "00"
          and [g["acks"] for g in got] == [[True, True], [True, True, True], [True] * 7 + [False]],
          "board-name read decoded as %s" % got)

    seg = js["pl_uart"]["segments"]
    check(len(seg) == 1 and seg[0]["format"] == "8N1", "PL UART segments %s" % seg)
    text = sigrok(vcd, "uart:tx=pl_uart_tx:baudrate=%d:format=hex" % round(seg[0]["baud"]),
                  "uart=tx-data:tx-warnings:tx-parity-err")
    decoded = bytes(int(a, 16) for a in text if len(a) == 2).decode("latin-1")
    check(decoded == js["pl_uart"]["text"] == "Testing UART\r\nHello world!\r\n" and len(text) == len(decoded),
          "pl_uart_tx decoded as %r (%d annotations), JSON %r" % (decoded, len(text), js["pl_uart"]["text"]))

    # The console copy at its 115200 baud: the console text, but for what
    # is still in the PL011's 32-character FIFO when the pass ends.
    text = sigrok(vcd, "uart:tx=console_tx:baudrate=115200:format=hex", "uart=tx-data:tx-warnings")
    decoded = bytes(int(a, 16) for a in text if len(a) == 2).decode("latin-1")
    check(len(text) == len(decoded) and js["console"].startswith(decoded) and len(decoded) >= len(js["console"]) - 33,
          "console_tx decoded %d of %d characters" % (len(decoded), len(js["console"])))

    js, vcd = full_pass(sim, work, "--fault", "mux-nack", "--board-time-limit", "1")
    got = i2c_transactions(vcd)
    check(len(js["iic_transactions"]) == 1 and not js["iic_transactions"][0]["acknowledged"] and
          [(g["address"], g["direction"], g["acks"], g["bytes"], g["stop"]) for g in got] ==
          [("0x74", "write", [False], "", True)], "mux-nack decoded as %s" % got)


def main():
    decode = sys.argv[1] == "--decode"
    sim = sys.argv[-1]
    if decode and shutil.which("sigrok-cli") is None:
        print("SKIP: sigrok-cli is not installed (Debian package sigrok-cli)")
        return SKIP
    with tempfile.TemporaryDirectory() as work:
        if decode:
            check_decoded(sim, work)
        else:
            check_trace(sim, work)
            check_same_time(sim, work)
    for f in failures:
        print("FAIL: " + f)
    print("vcd trace%s: %s" % (" decoded" if decode else "", "ok" if not failures else "%d failure(s)" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
