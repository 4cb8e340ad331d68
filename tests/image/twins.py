#!/usr/bin/env python3
"""The two builds of the firmware as twins: boardtest-sim runs one pass with
the firmware built into it and the same pass with --image (the board image
itself on the instruction-level core), on one board with the same options.
The two must agree on the console byte for byte, the result word, the exit
status, every verdict and everything the devices saw; board times may differ
by what the instructions cost, each test's within 10 % or 10 ms. The data
cache's hazards agree exactly; what reached the DDR (line fills and
write-backs) may differ by the lines the image's own on-chip memory
traffic moved: at most one DDR line for each line of the on-chip memory
the image's cache filled (the sandbox build's globals and stack are host
memory the cache never sees).

usage: twins.py SIM IMAGE [--case NAME]... [--list]
Each case is one pass (the default pass, each test alone, each fault with
the request it affects). A case that differs prints where, and the run
fails."""
import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

# Options of each case. Faults carry the request of the tests their device
# serves; the default pass runs everything.
TESTS = ["clocks", "rtc", "ostrel", "dram", "ospi", "pl-uart", "leds", "buttons", "dip-switches"]
FAULT_TESTS = {
    "mux-nack": ["clocks"], "eeprom-addr-nack": ["clocks"], "eeprom-read-nack": ["clocks"],
    "arb-lost": ["clocks"], "bus-stuck": ["clocks"], "no-complete": ["clocks"], "transfer-size-stuck": ["clocks"],
    "clocks-stopped": ["clocks"],
    "pl-uart-stuck": ["pl-uart"], "pl-uart-absent": ["pl-uart"],
    "rtc-stopped": ["rtc"], "rtc-no-seconds-event": ["rtc"], "rtc-ignores-set": ["rtc"],
    "rtc-scratch-stuck": ["rtc"], "rtc-absent": ["rtc"],
    "gpio-dip-lines-high": ["dip-switches"], "gpio-sw4-stuck": ["buttons"], "gpio-led3-open": ["leds"],
    "gic-no-redistributor": ["ostrel"], "gic-stays-asleep": ["ostrel"], "gic-rwp-stuck": ["ostrel"],
    "gic-absent": ["ostrel"],
    "ospi-never-idle": ["ospi"], "ospi-stig-stuck": ["ospi"], "ospi-dma-stuck": ["ospi"],
    "ospi-dll-no-lock": ["ospi"], "ospi-phy-no-window": ["ospi"],
}
# Faults that need a value, by option, with the tests they affect.
VALUE_CASES = {
    "ddr-stuck-bit": (["--ddr-stuck-bit", "0x800000010,3,1"], ["dram"]),
    "ddr-addr-stuck": (["--ddr-addr-stuck", "0x800000000-0x80FFFFFFF,12,1"], ["dram"]),
    "ddr-addr-short": (["--ddr-addr-short", "0x800000000-0x80FFFFFFF,12,13"], ["dram"]),
    "ddr-drop-writes": (["--ddr-drop-writes", "0x800000100-0x8000001FF"], ["dram"]),
    "ddr-absent": (["--ddr-absent", "0x800000000-0x800000FFF"], ["dram"]),
    "flash-erase-error": (["--flash-fault", "erase-error@1"], ["ospi"]),
    "flash-program-error": (["--flash-fault", "program-error@3"], ["ospi"]),
    "flash-erase-stuck": (["--flash-fault", "erase-stuck@1"], ["ospi"]),
    "flash-program-stuck": (["--flash-fault", "program-stuck@300"], ["ospi"]),
    "flash-program-bit": (["--flash-fault", "program-bit@600"], ["ospi"]),
    "flash-config-bad": (["--flash-fault", "config-bad@1"], ["ospi"]),
    "flash-dma-stuck": (["--flash-fault", "dma-stuck@1"], ["ospi"]),
    "flash-protect-error": (["--flash-fault", "protect-error@1"], ["ospi"]),
    "flash-supply-error": (["--flash-fault", "supply-error@2"], ["ospi"]),
    "flash-addressing-error": (["--flash-fault", "addressing-error@1"], ["ospi"]),
    "gic-previous-run": (["--gic-previous-run", "--gic-route", "40=1"], ["ostrel"]),
    "rtc-time": (["--rtc-time", "2026-12-18T12:00:00", "--fault", "rtc-ignores-set"], ["rtc"]),
    "rtc-slow-crystal": (["--rtc-crystal", "19661"], ["rtc"]),
    "clock-low": (["--clock", "A34001_Q6_OUT=100"], ["clocks"]),
    "no-operator": (["--operator", "/dev/null"], ["buttons", "dip-switches"]),
}
# The waits' edges. A wait bounded by a number of reads lasts as long on
# both ways in, so an operator or a flash just inside a wait's end passes on
# both and one just past it fails on both. SW4's wait is 50,000,000 reads of
# the button register, each 100 ns of bus time and the loop's 5 instructions:
# 5.104 s; a 4 KiB erase is waited for by 1,000,000 status reads 1 us apart,
# 4.451 s with the command each read is. A response starts at the first
# millisecond the prompt shows, the wait when it has been printed.
BUTTON_WAIT_S = 5.104
FLASH_READY_WAIT_S = 4.451


def operator_script(sw4_press_s):
    return ('on "Press SW4 button"\nwait %.3f\npress SW4\nwait 0.2\nrelease SW4\n'
            'on "Press SW5 button"\nwait 0.5\npress SW5\nwait 0.2\nrelease SW5\n'
            'on "Press any button"\nwait 0.5\npress SW4\nwait 0.2\nrelease SW4\n' % sw4_press_s)


def edge_cases(tmp):
    cs = {}
    for side, f in (("inside", 0.99), ("past", 1.01)):
        path = os.path.join(tmp, "sw4-%s.operator" % side)
        with open(path, "w") as out:
            out.write(operator_script(BUTTON_WAIT_S * f))
        cs["edge-sw4-%s" % side] = ["--operator", path, "--test", "buttons"]
        cs["edge-erase-%s" % side] = ["--flash-erase-time", "%.4f" % (FLASH_READY_WAIT_S * f), "--test", "ospi"]
    # Nothing drains the debug channel: every character waits out the
    # channel's time-out, the same number of status reads on both.
    cs["edge-no-host"] = ["--no-host", "--test", "clocks", "--board-time-limit", "10"]
    return cs


# What each side of an edge gives: a pass just inside, a failed test just
# past (on both ways in: the sandbox build is checked here, the image
# against it).
EDGE_EXIT = {"edge-sw4-inside": 0, "edge-sw4-past": 1, "edge-erase-inside": 0, "edge-erase-past": 1,
             "edge-no-host": 2}


# Times, and what only counts time: how often a poll read one value while it
# waited (its repeat) is the wait divided by what one turn of the loop
# costs, and the image's turns cost their instructions too.
TIME_KEYS = {"t", "last_t", "end", "board_time_s", "from_s", "to_s", "tick", "repeat"}
# Likewise the reads of a poll that gives up after a time, and the clock's
# time when the run ends, later in the image by what its instructions cost.
TIME_PATHS = {".gic.reads", ".rtc.time", ".rtc.date"}


def faults_of(sim):
    """The fault names --help lists."""
    out = subprocess.run([sim, "--help"], capture_output=True, text=True, check=True).stdout
    names, on = [], False
    for line in out.splitlines():
        if line.startswith("Faults:"):
            on = True
        elif on and line.startswith("  ") and line.strip():
            names.append(line.split()[0])
    return names


def cases(sim, tmp):
    cs = {"default": []}
    for t in TESTS:
        cs["test-" + t] = ["--test", t]
    for f in faults_of(sim):
        if f not in FAULT_TESTS:
            raise SystemExit("twins: fault '%s' of --help has no case: add it to FAULT_TESTS" % f)
        cs["fault-" + f] = ["--fault", f] + sum((["--test", t] for t in FAULT_TESTS[f]), [])
    # A transmitter that never empties hangs the test until the limit: a
    # short one says as much, and the image's core needs about a second of
    # wall time for each second of board time in that loop.
    cs["fault-pl-uart-stuck"] += ["--board-time-limit", "2"]
    for name, (opts, tests) in VALUE_CASES.items():
        cs[name] = opts + sum((["--test", t] for t in tests), [])
    cs.update(edge_cases(tmp))
    return cs


def strip_times(v, path=""):
    if isinstance(v, dict):
        return {k: strip_times(x, path + "." + k) for k, x in v.items()
                if k not in TIME_KEYS and path + "." + k not in TIME_PATHS}
    if isinstance(v, list):
        return [strip_times(x, path) for x in v]
    return v


def differences(a, b, path=""):
    """Where two JSON values differ, as 'path: a != b' lines."""
    if isinstance(a, dict) and isinstance(b, dict):
        out = []
        for k in sorted(set(a) | set(b)):
            if k not in a or k not in b:
                out.append("%s.%s: only in the %s build" % (path, k, "sandbox" if k in a else "image"))
            else:
                out += differences(a[k], b[k], path + "." + k)
        return out
    if isinstance(a, list) and isinstance(b, list):
        if len(a) != len(b):
            return ["%s: %d entries in the sandbox build, %d in the image" % (path, len(a), len(b))]
        out = []
        for i, (x, y) in enumerate(zip(a, b)):
            out += differences(x, y, "%s[%d]" % (path, i))
        return out
    return [] if a == b else ["%s: %r in the sandbox build, %r in the image" % (path, a, b)]


def cache_differences(sand, img):
    """The hazards exactly; the DDR's line fills and write-backs within the
    image's on-chip memory line fills; the caches' own counts (the image's
    include its on-chip memory's) taken out of the comparison."""
    found = []
    cs, ci = sand.pop("cache", None), img.pop("cache", None)
    if cs is None or ci is None:
        return ["cache: missing in the %s build" % ("sandbox" if cs is None else "image")]
    if cs["hazards"]["by_kind"] != ci["hazards"]["by_kind"]:
        found.append("cache hazards: %r in the sandbox build, %r in the image" %
                     (cs["hazards"]["by_kind"], ci["hazards"]["by_kind"]))
    rs, ri = sand.get("ddr", {}).pop("reached", None), img.get("ddr", {}).pop("reached", None)
    if rs is None or ri is None:
        return found + ["ddr.reached: missing in the %s build" % ("sandbox" if rs is None else "image")]
    ocm_fills = ci["line_fills"] - ri["line_fills"]
    for k in ("line_fills", "write_backs"):
        if abs(rs[k] - ri[k]) > ocm_fills:
            found.append("ddr.reached.%s: %d in the sandbox build, %d in the image, more apart than the image's "
                         "%d on-chip memory line fills" % (k, rs[k], ri[k], ocm_fills))
    if rs["uncached"] != ri["uncached"]:
        found.append("ddr.reached.uncached: %r in the sandbox build, %r in the image" % (rs["uncached"], ri["uncached"]))
    return found


def run(sim, opts, json_path):
    p = subprocess.run([sim, "--quiet", "--json", json_path] + opts, capture_output=True, text=True, timeout=900)
    if not os.path.exists(json_path):
        raise RuntimeError("no report (exit %d): %s" % (p.returncode, p.stderr.strip()))
    with open(json_path) as f:
        return p.returncode, json.load(f)


def compare(sim, image, name, opts, tmp):
    try:
        code_s, sand = run(sim, opts, os.path.join(tmp, name + ".sandbox.json"))
        code_i, img = run(sim, opts + ["--image", image], os.path.join(tmp, name + ".image.json"))
    except (RuntimeError, subprocess.TimeoutExpired, ValueError) as e:
        return name, ["the case did not run: %s" % e]
    found = []
    # Start-up leaves FP/SIMD trapped and every pass prints through an FP
    # prologue: the board takes the lazy FP trap once, and only once.
    traps = img.get("image", {}).get("fp_traps")
    if traps != 1:
        found.append("lazy FP traps: %r in the image, where the board takes 1" % traps)
    img.pop("image", None)
    if code_s != code_i:
        found.append("exit status: %d in the sandbox build, %d in the image" % (code_s, code_i))
    if name in EDGE_EXIT and code_s != EDGE_EXIT[name]:
        found.append("exit status: %d in the sandbox build, where this side of the wait's edge gives %d" %
                     (code_s, EDGE_EXIT[name]))
    for ts, ti in zip(sand.get("tests", []), img.get("tests", [])):
        a, b = ts["board_time_s"], ti["board_time_s"]
        if abs(a - b) > max(0.010, 0.10 * a):
            found.append("%s: board time %.6f s in the sandbox build, %.6f s in the image" % (ts["name"], a, b))
    found += cache_differences(sand, img)
    # Why a pass stopped is told differently (the image's core takes the
    # exception into its own handler); what it did is not.
    for k in ("stop", "message"):
        sand.pop(k, None)
        img.pop(k, None)
    found += differences(strip_times(sand), strip_times(img))
    return name, found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("sim")
    ap.add_argument("image")
    ap.add_argument("--case", action="append", default=[])
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--skip-missing", action="store_true", help="exit 77 when SIM is not built")
    ap.add_argument("-j", type=int, default=os.cpu_count() or 1)
    a = ap.parse_args()
    if a.skip_missing and not os.access(a.sim, os.X_OK):
        print("twins: %s is not built: skipped" % a.sim)
        return 77
    tmp_dir = tempfile.TemporaryDirectory()
    tmp = tmp_dir.name
    cs = cases(a.sim, tmp)
    if a.list:
        for n, o in cs.items():
            print(n, " ".join(o))
        return 0
    if a.case:
        unknown = [c for c in a.case if c not in cs]
        if unknown:
            raise SystemExit("twins: no case named " + ", ".join(unknown))
        cs = {c: cs[c] for c in a.case}
    failed = 0
    with tmp_dir, concurrent.futures.ThreadPoolExecutor(a.j) as pool:
        for name, found in pool.map(lambda kv: compare(a.sim, a.image, kv[0], kv[1], tmp), cs.items()):
            if found:
                failed += 1
                print("%s: the twins differ (%s):" % (name, " ".join(cs[name]) or "the default pass"))
                for line in found[:20]:
                    print("  " + line)
                if len(found) > 20:
                    print("  ... and %d more" % (len(found) - 20))
            else:
                print("%s: the same" % name)
    print("%d of %d cases differ" % (failed, len(cs)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
