#!/usr/bin/env python3
"""boardtest-sim --junit and --json: the reports of a passing pass, a failing
pass and passes that stop (time limit, bus fault, no board name, SIGINT),
parsed and checked against each other and against the result word and
console text; what a stopped or killed run leaves of earlier reports; and
signals that arrive together. With --image ELF: those signals on the image."""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

TABLE = ["Clocks", "RTC", "Ostrel", "DRAM", "OSPI", "PL UART", "LEDs", "Buttons", "DIP Switches"]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def paths(work):
    return os.path.join(work, "pass.xml"), os.path.join(work, "pass.json")


def load(work):
    junit, summary = paths(work)
    with open(summary, encoding="utf-8") as f:
        js = json.load(f)
    suites = ET.parse(junit).getroot()
    check(suites.tag == "testsuites" and len(suites) == 1, "not one testsuite in %s" % junit)
    return js, suites[0]


def run(sim, work, *args):
    junit, summary = paths(work)
    p = subprocess.run([sim, "--quiet", "--junit", junit, "--json", summary, *args],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    js, suite = load(work)
    check(js["exit_code"] == p.returncode, "%s: JSON exit_code %s, the program's %s" % (args, js["exit_code"], p.returncode))
    return js, suite, p.stdout.decode("utf-8")


def check_verdicts(name, js, suite, board):
    """Every verdict of the JSON is a testcase with the same outcome, its
    failure message the JSON's, its system-out the console from its header
    to its verdict."""
    cases = {c.get("name"): c for c in suite.findall("testcase")}
    for t in js["tests"]:
        c = cases.get(t["name"])
        check(c is not None, "%s: no testcase for %s's verdict" % (name, t["name"]))
        if c is None:
            continue
        failure = c.find("failure")
        check((failure is not None) == (t["verdict"] == "FAILED"),
              "%s: %s is %s in the JSON, failure=%s in the JUnit" % (name, t["name"], t["verdict"], failure is not None))
        if failure is not None:
            check(failure.get("message") == t["message"] and t["message"],
                  "%s: %s's failure message %r, the JSON's %r" % (name, t["name"], failure.get("message"), t["message"]))
        out = c.find("system-out").text or ""
        verdict = "%s Test %s!!\r\n" % (t["name"], t["verdict"])
        check(out.startswith("\n\r\n\r   **          %s - %s Test" % (board, t["name"])) and out.endswith(verdict),
              "%s: %s's system-out is not its header to its verdict: %r" % (name, t["name"], out[:80]))
        check(out in js["console"], "%s: %s's text is not the console's" % (name, t["name"]))
        check(t["board_time_s"] > 0 and abs(float(c.get("time")) - t["board_time_s"]) < 1e-5,
              "%s: %s took %s s in the JUnit, %s s in the JSON" % (name, t["name"], c.get("time"), t["board_time_s"]))


def check_pass(sim, work, name, *args, board="KOVTB1"):
    js, suite, _ = run(sim, work, *args)
    check(js["completed"], "%s: the pass did not complete" % name)
    check(suite.get("name") == board, "%s: suite named %r, not after the board" % (name, suite.get("name")))
    check(js["board_name"] == board, "%s: JSON board name %r" % (name, js["board_name"]))
    cases = suite.findall("testcase")
    wanted = [t for i, t in enumerate(TABLE) if js["request"] >> i & 1]
    check([c.get("name") for c in cases] == wanted, "%s: testcases %s, wanted %s in table order" %
          (name, [c.get("name") for c in cases], wanted))
    check([t["name"] for t in js["tests"]] == wanted, "%s: JSON tests %s" % (name, js["tests"]))
    failed = 0
    for t in js["tests"]:
        word_failed = bool(js["result"] >> (2 * t["bit"]) & 1)
        failed += word_failed
        check((t["verdict"] == "FAILED") == word_failed,
              "%s: %s is %s, the result word says failed=%s" % (name, t["name"], t["verdict"], word_failed))
    check_verdicts(name, js, suite, board)
    check(suite.get("tests") == str(len(cases)), "%s: tests=%s for %d testcases" % (name, suite.get("tests"), len(cases)))
    check(suite.get("failures") == str(failed) and suite.get("errors") == "0",
          "%s: suite counts failures=%s errors=%s, result word has %d failed" %
          (name, suite.get("failures"), suite.get("errors"), failed))
    props = {p.get("name"): p.get("value") for p in suite.iter("property")}
    check(props.get("result") == js["result_hex"], "%s: result property %s, JSON %s" %
          (name, props.get("result"), js["result_hex"]))
    return js


def check_stop(name, js, suite, kind, running, done, board="KOVTB1"):
    """A pass that stopped: the JSON and the JUnit name the stop and the test
    that was running (running; None when none was), keep the verdicts done
    before it (names) and skip the tests it never reached."""
    check(not js["completed"], "%s: a pass completed" % name)
    check(js["stop"] == kind, "%s: stop %r, wanted %r" % (name, js["stop"], kind))
    check(not js["message"].startswith(kind + ": "), "%s: the message repeats the stop: %r" % (name, js["message"]))
    got = js["test_in_progress"]["name"] if js["test_in_progress"] else None
    check(got == running, "%s: test in progress %r, wanted %r" % (name, got, running))
    check([t["name"] for t in js["tests"]] == done, "%s: verdicts kept %s, wanted %s" %
          (name, [t["name"] for t in js["tests"]], done))
    errors = [(c.get("name"), e) for c in suite.findall("testcase") for e in c.findall("error")]
    check(len(errors) == 1 and suite.get("errors") == "1", "%s: %d errors, wanted one" % (name, len(errors)))
    if errors:
        case, error = errors[0]
        check(case == (running or "pass"), "%s: the error is on %r, wanted %r" % (name, case, running or "pass"))
        check(error.get("type") == ("no board name" if kind == "main returned" and not board else kind),
              "%s: error type %r, wanted %r" % (name, error.get("type"), kind))
        check(js["message"] in error.get("message") and error.get("message").count(kind) <= 1,
              "%s: error %r does not say why once (%r)" % (name, error.get("message"), js["message"]))
    check_verdicts(name, js, suite, board)
    check(suite.get("tests") == str(len(suite.findall("testcase"))), "%s: tests=%s for %d testcases" %
          (name, suite.get("tests"), len(suite.findall("testcase"))))
    skipped = [c.get("name") for c in suite.findall("testcase") if c.find("skipped") is not None]
    check(skipped == js["tests_not_run"] and suite.get("skipped") == str(len(skipped)),
          "%s: skipped %s, the JSON's not run %s" % (name, skipped, js["tests_not_run"]))


def check_failure_lines(sim, work):
    """A failure's message is the line the console showed for it."""
    empty = os.path.join(work, "nobody.op")
    open(empty, "w").close()
    cases = [
        (["--test", "buttons", "--operator", empty], "Buttons", "Button read timeout"),
        (["--test", "ospi", "--flash-fault", "program-error@1"], "OSPI", "Flash write failed"),
        (["--test", "ostrel", "--fault", "gic-stays-asleep"], "Ostrel", "Ostrel Self Test Initialize failed"),
        (["--test", "clocks", "--clock", "A34001_Q7_OUT=150"], "Clocks", "A34001_Q7_OUT = 150.000000000 failed"),
    ]
    for args, test, line in cases:
        js, suite, out = run(sim, work, *args)
        got = [t["message"] for t in js["tests"] if t["name"] == test]
        check(got == [line], "%s: failure message %s, wanted %r" % (test, got, line))
        check(any(l.startswith("boardtest-sim:   %s FAILED" % test) and l.endswith(" s  " + line)
                  for l in out.splitlines()), "%s: no summary line ending in %r: %s" % (test, line, out))
        check_verdicts(test, js, suite, "KOVTB1")


def read_until(p, marker):
    """What the run p has printed once its console shows marker (or ends)."""
    seen = b""
    while marker not in seen:
        chunk = p.stdout.read1(4096)
        if not chunk:
            break
        seen += chunk
    return seen


def interrupt(sim, work, sig, *args, marker=b"PL UART Test"):
    """Starts a run, sends sig once its console has shown marker (the test
    that hangs has begun), returns its exit status and output."""
    junit, summary = paths(work)
    p = subprocess.Popen([sim, "--junit", junit, "--json", summary, *args], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    seen = read_until(p, marker)
    p.send_signal(sig)
    rest, _ = p.communicate()
    return p.returncode, (seen + rest).decode("utf-8", "replace")


def check_interrupts(sim, work):
    hang = ["--test", "clocks", "--test", "pl-uart", "--fault", "clocks-stopped", "--fault", "pl-uart-stuck"]
    status, out = interrupt(sim, work, signal.SIGINT, *hang)
    check(status == 130, "SIGINT: exit %s, wanted 130" % status)
    check("boardtest-sim: no pass completed" in out and "interrupted by SIGINT" in out and
          "boardtest-sim:   Clocks FAILED" in out, "SIGINT: no summary of what completed: %s" % out[-400:])
    js, suite = load(work)
    check(js["exit_code"] == 130, "SIGINT: JSON exit_code %s" % js["exit_code"])
    check_stop("SIGINT", js, suite, "interrupted", "PL UART", ["Clocks"])

    status, _ = interrupt(sim, work, signal.SIGTERM, *hang)
    js, suite = load(work)
    check(status == 143 and js["exit_code"] == 143 and js["stop"] == "interrupted",
          "SIGTERM: exit %s, JSON %s %s" % (status, js["exit_code"], js["stop"]))

    # SIGHUP (a closed terminal or SSH session) as SIGTERM.
    status, out = interrupt(sim, work, signal.SIGHUP, *hang)
    js, suite = load(work)
    check(status == 129 and js["exit_code"] == 129 and js["message"] == "interrupted by SIGHUP" and
          "boardtest-sim: no pass completed" in out, "SIGHUP: exit %s, JSON %s %r" % (status, js["exit_code"], js["message"]))
    check_stop("SIGHUP", js, suite, "interrupted", "PL UART", ["Clocks"])

    # A run killed outright leaves the earlier reports byte for byte, and
    # nothing a collector of "*.xml" or "*.json" would pick up.
    junit, summary = paths(work)
    before = {f: open(f, "rb").read() for f in (junit, summary)}
    status, _ = interrupt(sim, work, signal.SIGKILL, *hang)
    check(status == -signal.SIGKILL, "SIGKILL: exit %s" % status)
    for f, text in before.items():
        check(open(f, "rb").read() == text, "SIGKILL: %s changed" % f)
    reports = sorted(n for n in os.listdir(work) if n.endswith(".xml") or n.endswith(".json"))
    check(reports == ["pass.json", "pass.xml"], "SIGKILL: report files %s" % reports)


def check_reports_together(sim, work):
    """SIGINT from the summary on, while the reports are written: each run
    leaves all three earlier reports or all three new ones, never a mix,
    and no hidden file."""
    work = os.path.join(work, "together")
    os.mkdir(work)
    files = [os.path.join(work, n) for n in ("r.json", "r.xml", "r.vcd")]
    mixed, seen = [], set()
    for i in range(12):
        old = {}
        for n, f in enumerate(files):
            with open(f, "w") as g:
                g.write("old %d\n" % n)
            old[f] = "old %d\n" % n
        p = subprocess.Popen([sim, "--test", "clocks", "--test", "rtc", "--json", files[0], "--junit", files[1],
                              "--vcd", files[2]], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        seen_text = read_until(p, b"pass complete")
        time.sleep(i * 0.004)
        p.send_signal(signal.SIGINT)
        p.communicate()
        new = [open(f, errors="replace").read() != old[f] for f in files]
        seen.add(all(new))
        if any(new) != all(new):
            mixed.append((i, new))
        hidden = [n for n in os.listdir(work) if ".partial-" in n]
        check(not hidden, "SIGINT while reporting: hidden files left: %s" % hidden)
    check(not mixed, "SIGINT while reporting: runs with some reports new and some old: %s" % mixed)


def check_signals_together(sim, work, args, marker, repeats=12):
    """The same signal twice at once is one interruption. GNU timeout
    signals the program and then its process group, and so does a job
    runner that kills a process and its group: the run ends as for one
    signal, its three reports written and marked interrupted. timeout
    --foreground signals the program alone. Each way repeats times, the
    signals at a different moment of the run each time; the earlier
    reports must never survive."""
    work = os.path.join(work, "together-signals")
    os.makedirs(work, exist_ok=True)
    files = [os.path.join(work, n) for n in ("r.json", "r.xml", "r.vcd")]
    command = [sim, "--quiet", "--json", files[0], "--junit", files[1], "--vcd", files[2], *args]
    lost = []
    for way in ("timeout", "timeout --foreground", "group kill"):
        for i in range(repeats):
            for f in files:
                with open(f, "w") as g:
                    g.write("earlier\n")
            delay = 0.6 + 0.05 * i
            if way == "group kill":
                # The signal once the console shows the run under way.
                p = subprocess.Popen([sim, "--json", files[0], "--junit", files[1], "--vcd", files[2], *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
                seen = read_until(p, marker)
                time.sleep(0.01 * i)
                os.kill(p.pid, signal.SIGINT)
                os.killpg(p.pid, signal.SIGINT)
                p.communicate()
                status, want = p.returncode, (130, 130, "interrupted by SIGINT")
            else:
                timeout = ["timeout"] + (["--foreground"] if way != "timeout" else []) + ["%.2f" % delay]
                status = subprocess.run(timeout + command, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL).returncode
                want = (124, 143, "interrupted by SIGTERM")
            texts = [open(f, errors="replace").read() for f in files]
            if any(t == "earlier\n" for t in texts):
                lost.append("%s #%d (exit %s): %s" % (way, i, status,
                                                      [os.path.basename(f) for f, t in zip(files, texts) if t == "earlier\n"]))
                continue
            js = json.loads(texts[0])
            check(status == want[0] and js["exit_code"] == want[1] and js["stop"] == "interrupted" and
                  js["message"] == want[2] and texts[2].startswith("$"),
                  "%s #%d: exit %s, JSON %s %s %r" % (way, i, status, js["exit_code"], js["stop"], js["message"]))
            check(ET.fromstring(texts[1]).tag == "testsuites", "%s #%d: the JUnit report is not one" % (way, i))
    check(not lost, "signals together: runs that left the earlier reports: %s" % lost)


def check_second_interruption(sim, work):
    """While the run is stopping for a signal (its JSON report held up by a
    FIFO nobody reads), the same signal once the first has had its time,
    or another signal at once, ends the program at once with the earlier
    reports."""
    work = os.path.join(work, "second-signal")
    os.mkdir(work)
    fifo, junit = os.path.join(work, "r.fifo"), os.path.join(work, "r.xml")
    os.mkfifo(fifo)
    hang = ["--test", "clocks", "--test", "pl-uart", "--fault", "clocks-stopped", "--fault", "pl-uart-stuck"]
    for what, second, pause, statuses in (("SIGTERM again after 0.6 s", signal.SIGTERM, 0.6, (143,)),
                                          ("SIGINT at once", signal.SIGINT, 0, (130, 143))):
        with open(junit, "w") as g:
            g.write("earlier\n")
        p = subprocess.Popen([sim, "--json", fifo, "--junit", junit, *hang], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        seen = read_until(p, b"PL UART Test")
        p.send_signal(signal.SIGTERM)
        time.sleep(pause)
        check(p.poll() is None, "%s: the run ended before the FIFO was read (exit %s)" % (what, p.returncode))
        p.send_signal(second)
        try:
            _, err = p.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            # Still waiting for a reader: give it one, then end it.
            reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
            p.kill()
            p.communicate()
            os.close(reader)
            check(False, "%s: the program did not end" % what)
            continue
        check(p.returncode in statuses and b"the reports were left as they were" in err,
              "%s: exit %s, %r" % (what, p.returncode, err[-200:]))
        check(open(junit).read() == "earlier\n", "%s: the JUnit report was replaced" % what)


def check_edges(sim, work):
    """A board name with a control character in valid reports; a stop while
    a test's header is printed names that test."""
    js, suite, _ = run(sim, work, "--request", "0x1", "--board-name", "A\x01B")
    check(js["board_name"] == "A\x01B", "control character in the board name: JSON %r" % js["board_name"])
    check(suite.get("name") == "A\ufffdB", "control character in the board name: suite %r" % suite.get("name"))
    # The header begins where test_row rises; stop a few characters in.
    vcd = os.path.join(work, "h.vcd")
    subprocess.run([sim, "--quiet", "--test", "clocks", "--vcd", vcd], stdout=subprocess.DEVNULL)
    rise, now, row = None, 0, {}
    with open(vcd) as f:
        ids = {}
        for line in f:
            p = line.split()
            if p and p[0] == "$var" and p[4].startswith("test_row["):
                ids[p[3]] = int(p[4][9:-1])
            elif line.startswith("#"):
                now = int(line[1:])
            elif line[1:].strip() in ids and rise is None and now > 0:
                row[ids[line[1:].strip()]] = int(line[0])
                if len(row) == 8 and sum(v << k for k, v in row.items()) == 0:
                    rise = now
    check(rise is not None, "no Clocks header in the trace")
    if rise is not None:
        js, suite, out = run(sim, work, "--test", "clocks", "--board-time-limit", "%.9f" % (rise * 1e-9 + 30e-6))
        check(js["test_in_progress"] and js["test_in_progress"]["name"] == "Clocks" and "Clocks STOPPED" in out,
              "a stop in the header: in progress %s" % js["test_in_progress"])
        check_stop("stop in the header", js, suite, "time limit", "Clocks", [])


def main():
    sim = sys.argv[1]
    if len(sys.argv) == 4 and sys.argv[2] == "--image":
        # The board image: the same signals, during its full pass, on the
        # optimised simulator when it is built.
        if not os.path.exists(sim):
            print("signals on the image: skipped, no %s" % sim)
            return 77
        with tempfile.TemporaryDirectory() as work:
            check_signals_together(sim, work, ["--image", sys.argv[3]], b"Board Test")
        for f in failures:
            print("FAIL: " + f)
        print("signals on the image: %s" % ("ok" if not failures else "%d failure(s)" % len(failures)))
        return 1 if failures else 0
    with tempfile.TemporaryDirectory() as work:
        check_pass(sim, work, "passing pass", "--request", "0x20")
        js = check_pass(sim, work, "failing pass", "--request", "0x21", "--fault", "clocks-stopped")
        check([t["verdict"] for t in js["tests"]] == ["FAILED", "PASSED"], "failing pass: Clocks should fail and PL UART pass")
        # The characters XML must escape, in the suite's name and in the
        # console text of every test case; a UTF-8 name stays UTF-8.
        check_pass(sim, work, "markup in the board name", "--request", "0x20", "--board-name", "<&\"'>",
                   board="<&\"'>")
        js = check_pass(sim, work, "UTF-8 board name", "--request", "0x20", "--board-name", "Tür€", board="Tür€")
        check("Tür€ - PL UART Test" in js["console"], "UTF-8 board name: the JSON console is not UTF-8")
        with open(paths(work)[1], "rb") as f:
            check("Tür€".encode() in f.read(), "UTF-8 board name: the JSON carries it escaped, not as UTF-8")

        # A hang in PL UART after Clocks failed: Clocks' verdict is kept and
        # PL UART named; the tests after it were never run.
        js, suite, _ = run(sim, work, "--fault", "clocks-stopped", "--fault", "pl-uart-stuck", "--board-time-limit", "5",
                           "--request", "0x1E1")
        check_stop("hang in PL UART", js, suite, "time limit", "PL UART", ["Clocks"])
        check(js["tests_not_run"] == ["LEDs", "Buttons", "DIP Switches"], "hang in PL UART: not run %s" % js["tests_not_run"])
        js, suite, _ = run(sim, work, "--test", "clocks", "--test", "rtc", "--fault", "rtc-absent")
        check_stop("bus fault in RTC", js, suite, "bus fault", "RTC", ["Clocks"])
        js, suite, _ = run(sim, work, "--request", "0x20", "--fault", "pl-uart-absent")
        check_stop("bus fault in PL UART", js, suite, "bus fault", "PL UART", [])
        js, suite, _ = run(sim, work, "--fault", "mux-nack")
        check_stop("no board name", js, suite, "main returned", None, [], board=None)
        # Stopped before the banner for another reason: the error says that reason.
        js, suite, _ = run(sim, work, "--board-time-limit", "0.001")
        check_stop("time limit before the banner", js, suite, "time limit", None, [], board=None)
        check_failure_lines(sim, work)
        check_interrupts(sim, work)
        check_edges(sim, work)
        check_reports_together(sim, work)
        check_second_interruption(sim, work)
        check_signals_together(sim, work, ["--test", "clocks", "--test", "pl-uart", "--fault", "clocks-stopped",
                                           "--fault", "pl-uart-stuck"], b"PL UART Test")
    for f in failures:
        print("FAIL: " + f)
    print("junit reports: %s" % ("ok" if not failures else "%d failure(s)" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
