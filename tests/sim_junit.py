#!/usr/bin/env python3
"""boardtest-sim --junit: the report of a passing pass, a failing pass and a
pass that never completes, parsed and checked against the result word and
console text of the same run's --json summary."""
import json
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

TABLE = ["Clocks", "RTC", "Ostrel", "DRAM", "OSPI", "PL UART", "LEDs", "Buttons", "DIP Switches"]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def run(sim, work, *args):
    junit, summary = os.path.join(work, "pass.xml"), os.path.join(work, "pass.json")
    subprocess.run([sim, "--quiet", "--junit", junit, "--json", summary, *args],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(summary) as f:
        js = json.load(f)
    suites = ET.parse(junit).getroot()
    check(suites.tag == "testsuites" and len(suites) == 1, "%s: not one testsuite" % (args,))
    return js, suites[0]


def check_pass(sim, work, name, *args, board="KOVTB1"):
    js, suite = run(sim, work, *args)
    check(js["completed"], "%s: the pass did not complete" % name)
    check(suite.get("name") == board, "%s: suite named %r, not after the board" % (name, suite.get("name")))
    cases = suite.findall("testcase")
    wanted = [t for i, t in enumerate(TABLE) if js["request"] >> i & 1]
    check([c.get("name") for c in cases] == wanted, "%s: testcases %s, wanted %s in table order" %
          (name, [c.get("name") for c in cases], wanted))
    failed = 0
    for c in cases:
        bit = TABLE.index(c.get("name"))
        word_failed = bool(js["result"] >> (2 * bit) & 1)
        failed += word_failed
        check((c.find("failure") is not None) == word_failed,
              "%s: %s has failure=%s, result word says %s" % (name, c.get("name"), c.find("failure") is not None,
                                                             word_failed))
        out = c.find("system-out").text or ""
        verdict = "%s Test %s\r\n" % (c.get("name"), "FAILED!!" if word_failed else "PASSED!!")
        check(out.startswith("\n\r\n\r   **          %s - %s Test" % (board, c.get("name"))) and out.endswith(verdict),
              "%s: %s's system-out is not its header to its verdict: %r" % (name, c.get("name"), out[:80]))
        check(out in js["console"], "%s: %s's text is not the console's" % (name, c.get("name")))
        check(float(c.get("time")) > 0, "%s: %s took no board time" % (name, c.get("name")))
    check(suite.get("failures") == str(failed) and suite.get("errors") == "0",
          "%s: suite counts failures=%s errors=%s, result word has %d failed" %
          (name, suite.get("failures"), suite.get("errors"), failed))
    props = {p.get("name"): p.get("value") for p in suite.iter("property")}
    check(props.get("result") == js["result_hex"], "%s: result property %s, JSON %s" %
          (name, props.get("result"), js["result_hex"]))
    return cases


def check_no_pass(sim, work, name, kind, *args):
    js, suite = run(sim, work, *args)
    check(not js["completed"], "%s: a pass completed" % name)
    cases = suite.findall("testcase")
    errors = suite.findall("testcase/error")
    check(len(cases) == 1 and len(errors) == 1 and suite.get("errors") == "1",
          "%s: %d testcases, %d errors; wanted one error" % (name, len(cases), len(errors)))
    if errors:
        check(errors[0].get("type") == kind, "%s: error type %r, wanted %r" % (name, errors[0].get("type"), kind))
        check(js["message"] in errors[0].get("message"), "%s: error %r does not say why (%r)" %
              (name, errors[0].get("message"), js["message"]))


def main():
    sim = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        check_pass(sim, work, "passing pass", "--request", "0x20")
        cases = check_pass(sim, work, "failing pass", "--request", "0x21", "--fault", "clocks-stopped")
        check(len(cases) == 2 and cases[0].find("failure") is not None and cases[1].find("failure") is None,
              "failing pass: Clocks should fail and PL UART pass")
        # The characters XML must escape, in the suite's name and in the
        # console text of every test case.
        check_pass(sim, work, "markup in the board name", "--request", "0x20", "--board-name", "<&\"'>",
                   board="<&\"'>")
        check_no_pass(sim, work, "time limit", "time limit", "--request", "0", "--board-time-limit", "0.5")
        check_no_pass(sim, work, "bus fault", "bus fault", "--request", "0x20", "--fault", "pl-uart-absent")
        check_no_pass(sim, work, "no board name", "no board name", "--fault", "mux-nack")
    for f in failures:
        print("FAIL: " + f)
    print("junit reports: %s" % ("ok" if not failures else "%d failure(s)" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
