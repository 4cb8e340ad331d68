#!/usr/bin/env python3
"""boardtest-sim's failure campaign.

    sim_campaign.py SIM          the whole campaign (the optimised build):
                                 its catalogue against --help and the
                                 firmware, every case ending with a report,
                                 what the firmware does not detect, cases run
                                 alone giving the same verdicts, dictionary
                                 entries for known console lines (times,
                                 kept or lost), coverage against the
                                 firmware's sources and docs/campaign.md,
                                 --diagnose on captured consoles,
                                 --campaign-list through GNU parallel and
                                 --campaign-merge giving the same tables, a
                                 merge of missing and broken reports, a
                                 second run stopped by Ctrl-C and resumed, a
                                 case killed
    sim_campaign.py --quick SIM  what needs no whole campaign (the sanitizer
                                 build): bad command lines, a merge of a few
                                 real reports beside missing and broken ones,
                                 reports of another run, request or build and
                                 of an interrupted case, the tables' and the
                                 list's write errors, SIGHUP, outputs that
                                 would overwrite inputs, run identifiers of
                                 the wrong length, the clock kept to within a
                                 second, candidates tied on what the log
                                 lacks
"""
import glob
import html.parser
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
JOBS = str(min(8, os.cpu_count() or 1))
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def run(*cmd, **kw):
    return subprocess.run(list(cmd), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def listed(sim, d, *more):
    p = run(sim, "--campaign-list", d, *more)
    check(p.returncode == 0 and p.stderr == "", "--campaign-list: exit %d, %r" % (p.returncode, p.stderr))
    return [shlex.split(line) for line in p.stdout.splitlines()]


def case_name(argv):
    return os.path.basename(argv[argv.index("--json") + 1])[:-len(".json")]


class HtmlCheck(html.parser.HTMLParser):
    """Open and closed tags, the anchors and the links of a page."""
    VOID = {"meta", "br"}

    def __init__(self, text):
        super().__init__()
        self.stack, self.bad, self.ids, self.links = [], [], [], []
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if "id" in a:
            self.ids.append(a["id"])
        if tag == "a" and a.get("href", "").startswith("#"):
            self.links.append(a["href"][1:])
        if tag not in self.VOID:
            self.stack.append(tag)

    def handle_endtag(self, tag):
        if self.stack and self.stack[-1] == tag:
            self.stack.pop()
        else:
            self.bad.append(tag)


def line_pattern(line):
    """A dictionary line as a pattern of the console lines it stands for."""
    out = ""
    for piece in re.split(r"(0x…|#…)", line):
        out += "0x[0-9A-Fa-f]+" if piece == "0x…" else "#[0-9]+" if piece == "#…" else re.escape(piece)
    return re.compile(out)


def run_id(d):
    with open(os.path.join(d, "campaign-run")) as f:
        return f.readline().strip()


def merged(sim, d):
    """A merge: its exit status, its summary's counts and the names and
    whys it gives for the cases missing and broken."""
    p = run(sim, "--campaign-merge", d)
    return p, summary(p.stdout)


def summary(text):
    m = re.search(r"(\d+) cases, (\d+) reports read \((\d+) missing, (\d+) broken\); (\d+) cases failing, "
                  r"(\d+) of them at their board-time limit", text)
    named = [l.split()[3:] for l in text.splitlines() if l.startswith("boardtest-sim: campaign: missing: ")]
    why = dict(re.findall(r"^boardtest-sim: campaign: (\S+) is missing: (.*)$", text, re.M))
    return {"counts": [int(g) for g in m.groups()] if m else None,
            "missing": named[0] if named else [], "why": why}


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []


def running_case(pid):
    """A case the campaign pid runs, once the case's own signal handlers are
    in (SIGINT caught, in a process whose command line is a case's)."""
    for _ in range(2000):
        kids = children(pid)
        try:
            caught = [l for l in open("/proc/%d/status" % kids[0]) if l.startswith("SigCgt:")] if kids else []
            if caught and int(caught[0].split()[1], 16) & (1 << (signal.SIGINT - 1)) and \
                    b"--campaign-run" in open("/proc/%d/cmdline" % kids[0], "rb").read():
                return kids[0]
        except OSError:
            pass
        time.sleep(0.005)
    return None


def ownership(sim, work):
    """Every report read is this run's: a report of an earlier run (the
    directory listed anew), of another request, of another build or of an
    interrupted case is never read as a result."""
    d = os.path.join(work, "own")
    first = {case_name(c): c for c in listed(sim, d)}
    a, b, c = "fault-mux-nack", "fault-gic-absent", "clock-A34001_Q6_OUT-stopped"
    for n in (a, b):
        run(*first[n])
    second = {case_name(c): c for c in listed(sim, d)}
    check(run_id(d) != "" and second[a] != first[a], "a new listing did not start a new run")
    run(*second[b])
    run(*second[c])
    p, got = merged(sim, d)
    check(p.returncode == 1 and got["counts"] is not None and got["counts"][1] == 2,
          "merge after a new listing: exit %d, %s" % (p.returncode, p.stdout))
    check(a in got["missing"] and "another campaign run" in got["why"].get(a, ""),
          "the earlier run's report of %s was read as this run's: %s" % (a, p.stdout))
    # A report outside any run (the command without --campaign-run).
    argv = second[a][:]
    k = argv.index("--campaign-run")
    del argv[k:k + 2]
    run(*argv)
    p, got = merged(sim, d)
    check("outside a campaign run" in got["why"].get(a, ""), "a report outside the run was read: %s" % p.stdout)
    # The report of another request in a case's place; the report of
    # another build (the same sources, an executable one byte longer).
    shutil.copy(os.path.join(d, "cases", c + ".json"), os.path.join(d, "cases", a + ".json"))
    other = os.path.join(work, "other-build")
    shutil.copy(sim, other)
    with open(other, "ab") as f:
        f.write(b"\0")
    run(other, *second[b][1:])
    p, got = merged(sim, d)
    check(p.returncode == 1 and "broken: %s: the report of another request" % a in p.stdout,
          "the report of another request was not refused: %s" % p.stdout)
    check("broken: %s: the report of another build" % b in p.stdout,
          "the report of another build was not refused: %s" % p.stdout)
    # A case's options edited, the run, build and request the same: the
    # report of another command line, not the case's; the flash image of the
    # campaign's directory named by another path is the case's.
    for name, word, edited in ((b, "gic-absent", "gic-rwp-stuck"), (c, "A34001_Q6_OUT=0", "A34001_Q7_OUT=0"),
                               (c, "10", "11")):
        argv = [edited if w == word else w for w in second[name]]
        run(*argv)
        p, got = merged(sim, d)
        check(p.returncode == 1 and "broken: %s: the report of another command line than the case's" % name in p.stdout,
              "a report of %s with %s for %s was read as the case's: %s" % (name, edited, word, p.stdout[-400:]))
    run(*second[c])
    flash = [n for n, argv in second.items() if "--flash-image" in argv][0]
    argv = second[flash][:]
    k = argv.index("--flash-image") + 1
    argv[k] = os.path.join(d, ".", "flash-image.bin")
    run(*argv)
    p, got = merged(sim, d)
    check("broken: %s:" % c not in p.stdout and "broken: %s:" % flash not in p.stdout and flash not in got["missing"],
          "the case's own command line not read: %s" % p.stdout[-400:])
    # An interrupted case: its report says so, and it is missing.
    case = subprocess.Popen(second["operator-absent"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.3)
    case.send_signal(signal.SIGINT)
    case.wait()
    try:
        report = load(os.path.join(d, "cases", "operator-absent.json"))
    except (OSError, ValueError):
        report = {"stop": "no report"}
    if check(report["stop"] == "interrupted", "operator-absent not interrupted in time: %s" % report["stop"]):
        p, got = merged(sim, d)
        check("operator-absent" in got["missing"] and got["why"].get("operator-absent") == "interrupted by SIGINT",
              "an interrupted case was read as a result: %s" % p.stdout)


def clock_kept(sim, work):
    """The clock's time is kept when it reads the board time at the end to
    within one second, and lost a second beyond: a real RTC case's report
    with its clock's time moved."""
    d = os.path.join(work, "rtc")
    name = "fault-rtc-no-seconds-event"
    case = [c for c in listed(sim, d) if case_name(c) == name]
    if not check(len(case) == 1, "no case %s in the list" % name):
        return
    run(*case[0])
    path = os.path.join(d, "cases", name + ".json")
    report = load(path)
    end = int(report["board_time_s"])   # whole seconds since power-on at 0
    for moved, kept in ((0, "yes"), (-1, "yes"), (1, "yes"), (-2, "no ("), (2, "no (")):
        report["rtc"]["time"] = end + moved
        with open(path, "w") as f:
            json.dump(report, f)
        run(sim, "--campaign-merge", d)
        got = {c["case"]: c for c in load(os.path.join(d, "campaign.json"))["by_fault"]}[name]
        check((got.get("rtc_time_kept") or "").startswith(kept),
              "a clock %+d s from the board time: RTC kept %r, wanted %r" % (moved, got.get("rtc_time_kept"), kept))


def tied_candidates(sim, work):
    """Faults that print a line of the log and differ only in lines the log
    does not show: as many such failure lines each, they share a rank,
    whatever the lines say (and lines that say no failure do not count);
    one more such line ranks it below them; one that lost the flash, all
    else the same, above them (the worse first). A line printed exactly
    ranks above the same words with other numbers, even at the log's
    count."""
    d = os.path.join(work, "tied")
    os.makedirs(d)
    hits = [("a", ["Flash program failed"]), ("b", ["Flash read failed"]),
            ("c", ["Flash read failed", "Flash program failed"]),
            ("d", ["Flash program failed", "Data = 0x00000012"]), ("e", ["Flash read failed"])]
    line = "Flash erase failed"
    js = {"cases": len(hits), "reports": len(hits), "missing": [], "broken": [],
          "by_fault": [{"case": n, "fault": "fault " + n, "report": "read"} for n, _ in hits],
          "dictionary": [{"line": line, "cases": [
              {"case": n, "command": "boardtest-sim --test ospi --flash-image DIR/flash-image.bin --image IMAGE", "times": 1,
               "flash_subsector_kept": "no (12 bytes differ)" if n == "e" else "yes",
               "rtc_time_kept": None, "also": also} for n, also in hits]}] +
          [{"line": "Clocks Failed: %d" % k, "cases": [
              {"case": n, "command": "boardtest-sim --test clocks", "times": times, "flash_subsector_kept": None,
               "rtc_time_kept": None, "also": []}]} for k, n, times in ((2, "x", 1), (3, "y", 2))]}
    js["by_fault"] += [{"case": n, "fault": "fault " + n, "report": "read"} for n in "xy"]
    js["cases"] = js["reports"] = len(js["by_fault"])
    with open(os.path.join(d, "campaign.json"), "w") as f:
        json.dump(js, f)
    # The run was made on a board image: each command rehearses it there.
    with open(os.path.join(d, "campaign-run"), "w") as f:
        f.write("0123456789abcdef\nimage /boards/boardtest.elf\n")
    log = os.path.join(work, "tied.log")
    with open(log, "w") as f:
        f.write(BANNER + line + "\r\nClocks Failed: 2\r\nClocks Failed: 2\r\n")
    p = run(sim, "--diagnose", log, "--campaign-dir", d, "--json", "-")
    ranks, commands = {}, set()
    if check(p.returncode == 0, "--diagnose of the tied candidates: exit %d, %r" % (p.returncode, p.stderr)):
        ranks = {f["case"]: f["rank"] for l in json.loads(p.stdout)["failure_lines"] for f in l["faults"]}
        commands = {f["command"] for l in json.loads(p.stdout)["failure_lines"] for f in l["faults"]
                    if f["case"] in "abcde"}
    check(commands == {"boardtest-sim --test ospi --flash-image %s/flash-image.bin --image /boards/boardtest.elf" %
                       os.path.realpath(d)}, "the commands of a run on an image: %s" % commands)
    check(ranks == {"e": 1, "a": 2, "b": 2, "d": 2, "c": 5, "x": 1, "y": 2}, "candidates differing in lines the log lacks: ranks %s" % ranks)


BANNER = "*" * 56 + "\r\n**                   KOVTB1 - Board Test              **\r\n" + "*" * 56 + "\r\n"


def incomplete_diagnosis(sim, work, d):
    """A diagnosis against a campaign with cases missing or broken says so
    first (standard error, and the JSON) naming them, exits 1, and a line
    no case read prints is not known rather than printed by none; line
    numbers are the file's, blank lines counted."""
    log = os.path.join(work, "partial.log")
    with open(log, "w", newline="") as f:
        f.write(BANNER + "\r\n\r\nKIicPs_MasterSendPolled error sending EEPROM OFFSET\n\nSomething no case prints failed\r\n")
    js = load(os.path.join(d, "campaign.json"))
    lacking = len(js["missing"]) + len(js["broken"])
    for out in ("-", os.path.join(work, "partial.json")):
        p = run(sim, "--diagnose", log, "--campaign-dir", d, "--json", out)
        text = p.stderr if out == "-" else p.stdout
        got = json.loads(p.stdout) if out == "-" else load(out)
        warned = [l for l in p.stderr.splitlines() if "the campaign is incomplete" in l]
        check(p.returncode == 1 and len(warned) == 1 and "%d of its %d cases missing or broken" % (lacking, js["cases"])
              in warned[0] and "fault-mux-nack" in warned[0] and "fault-arb-lost" in warned[0],
              "--diagnose on an incomplete campaign (--json %s): exit %d, %r" % (out, p.returncode, p.stderr[:300]))
        check(got["campaign"]["complete"] is False and "fault-mux-nack" in got["campaign"]["missing"] and
              "fault-arb-lost" in got["campaign"]["broken"], "the diagnosis's JSON: %s" % got.get("campaign"))
        lines = {l["line"]: l for l in got["failure_lines"]}
        unknown = lines.get("Something no case prints failed", {})
        check(unknown.get("found") is False and unknown.get("not_found") == "not known: %d cases missing" % lacking and
              "not known: %d cases missing" % lacking in text and "no case of the campaign prints" not in text,
              "a line of an incomplete campaign: %s" % unknown)
        sent = lines.get("KIicPs_MasterSendPolled error sending EEPROM OFFSET", {})
        check(sent.get("log_line") == 6 and unknown.get("log_line") == 8 and
              [f["case"] for f in sent.get("faults", [])] == ["fault-eeprom-addr-nack"],
              "line numbers %s and %s, wanted 6 and 8; faults %s" % (sent.get("log_line"), unknown.get("log_line"),
                                                                     sent.get("faults")))


def inputs_kept(sim, work, d):
    """No output overwrites an input, however it is spelt: a diagnosis's
    JSON naming its log or the campaign's tables, a table that is a link to
    a case's report or to the directory's run. Each is refused in one line,
    exit 2, the input as it was."""
    log = os.path.join(work, "inputs.log")
    with open(log, "w") as f:
        f.write("** KOVTB1 - Board Test **\r\nKIicPs_MasterSendPolled error sending EEPROM OFFSET\r\n")
    os.symlink(log, os.path.join(work, "inputs-link.log"))
    tables = os.path.join(d, "campaign.json")
    for out, kept in ((log, log), (os.path.join(work, "inputs-link.log"), log), (tables, tables),
                      (os.path.join(d, ".", "campaign.json"), tables)):
        before = open(kept, "rb").read()
        p = run(sim, "--diagnose", log, "--campaign-dir", d, "--json", out)
        check(p.returncode == 2 and p.stdout == "" and p.stderr.count("\n") == 1 and
              "must not overwrite an input" in p.stderr and open(kept, "rb").read() == before,
              "--diagnose --json %s: exit %d, %r" % (out, p.returncode, p.stderr))
    report = os.path.join(d, "cases", "fault-eeprom-addr-nack.json")
    for table, target in (("campaign.md", report), ("campaign.html", os.path.join(d, "campaign-run"))):
        before = open(target, "rb").read()
        saved = os.path.join(work, "saved-" + table)
        os.rename(os.path.join(d, table), saved)
        os.symlink(target, os.path.join(d, table))
        for args in (["--campaign-merge", d], ["--campaign", d, "--resume"]):
            p = run(sim, *args)
            check(p.returncode == 2 and p.stdout == "" and p.stderr.count("\n") == 1 and
                  "must not overwrite an input" in p.stderr and open(target, "rb").read() == before,
                  "%s with %s a link to %s: exit %d, %r" % (args[0], table, target, p.returncode, p.stderr))
        os.remove(os.path.join(d, table))
        os.rename(saved, os.path.join(d, table))


def tables_run(d):
    js = load(os.path.join(d, "campaign.json"))
    with open(os.path.join(d, "campaign.md"), encoding="utf-8") as f:
        md = f.read()
    with open(os.path.join(d, "campaign.html"), encoding="utf-8") as f:
        page = f.read()
    return js, md, page


def directory_runs(sim, work):
    """A run that takes a directory makes the tables its own before its
    first case (naming the run and the build): after a listing, a listing
    into a full device, a campaign killed in its first case; what a killed
    process left half written is removed; a directory is one build's and
    one campaign's at a time; cases/ that cannot be written is refused
    before any case."""
    d = os.path.join(work, "runs")
    first = {case_name(c): c for c in listed(sim, d)}
    run(*first["fault-mux-nack"])
    p, got = merged(sim, d)
    old = run_id(d)
    js, md, page = tables_run(d)
    check(js.get("run") == old and len(js.get("build", "")) == 16 and js["reports"] == 1 and old in md and old in page and
          js["build"] in md, "the tables do not name their run and build: %s %s" % (js.get("run"), js.get("build")))
    leftovers = [os.path.join(d, ".campaign.json.partial-a1b2c3"), os.path.join(d, "flash-image.bin.partial"),
                 os.path.join(d, "cases", ".fault-mux-nack.json.partial-x1y2z3")]

    def leave_leftovers():
        for f in leftovers:
            open(f, "w").close()
    leave_leftovers()
    p, _ = merged(sim, d)
    check([f for f in leftovers if os.path.exists(f)] == leftovers[2:],
          "a merge left the tables' half-written files (or took a case's): %s" % os.listdir(d))
    for how in ("list", "full", "killed"):
        leave_leftovers()
        before = run_id(d)
        if how == "list":
            listed(sim, d)
        elif how == "full":
            with open("/dev/full", "w") as full:
                subprocess.run([sim, "--campaign-list", d], stdout=full, stderr=subprocess.DEVNULL)
        else:
            c = subprocess.Popen([sim, "--campaign", d, "-j", "1"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, start_new_session=True)
            for _ in range(1000):
                if glob.glob(os.path.join(d, "cases", "*.log")) and children(c.pid):
                    break
                time.sleep(0.01)
            os.killpg(c.pid, signal.SIGKILL)
            c.wait()
        js, md, page = tables_run(d)
        now = run_id(d)
        check(now != before and js.get("run") == now and now in md and now in page and before not in md and
              js["reports"] == 0 and len(js["missing"]) == js["cases"],
              "after a new run (%s) the tables are of run %s with %d reports, the directory's is %s" %
              (how, js.get("run"), js["reports"], now))
        check([f for f in leftovers if os.path.exists(f)] == [], "a new run (%s) left %s" % (how, os.listdir(d)))
    # One build per directory: a run on a board image is merged, resumed or
    # replaced only with that image.
    now = run_id(d)
    with open(os.path.join(d, "campaign-run"), "w") as f:
        f.write(now + "\nimage /boards/boardtest.elf\n")
    before, cases_before = tables_of(d), sorted(os.listdir(os.path.join(d, "cases")))
    for args in (["--campaign-merge", d], ["--campaign", d, "--resume"], ["--campaign-list", d, "--resume"],
                 ["--campaign", d], ["--campaign-list", d]):
        p = run(sim, *args)
        check(p.returncode == 2 and p.stdout == "" and p.stderr.count("\n") == 1 and
              "run on the board image '/boards/boardtest.elf'" in p.stderr and "--image /boards/boardtest.elf" in p.stderr,
              "%s on an image's directory without --image: exit %d, %r" % (args, p.returncode, p.stderr))
    check(tables_of(d) == before and sorted(os.listdir(os.path.join(d, "cases"))) == cases_before,
          "a refused command on an image's directory wrote into it")
    # One campaign at a time.
    d2 = os.path.join(work, "locked")
    c = subprocess.Popen([sim, "--campaign", d2, "-j", "1"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True, start_new_session=True)
    kid = running_case(c.pid)
    if not check(kid is not None, "the campaign started no case"):
        c.kill()
        c.communicate()
        return
    # The case held still, so it cannot end on its own first.
    os.kill(kid, signal.SIGSTOP)
    for args in (["--campaign", d2], ["--campaign-merge", d2], ["--campaign-list", d2, "--resume"]):
        p = run(sim, *args)
        check(p.returncode == 2 and p.stderr.count("\n") == 1 and
              "is in use by another campaign (boardtest-sim process %d)" % c.pid in p.stderr,
              "%s while a campaign writes there: exit %d, %r" % (args[0], p.returncode, p.stderr))
    # A SIGINT to the campaign alone stops its cases as Ctrl-C does.
    os.kill(c.pid, signal.SIGINT)
    time.sleep(2.5)   # past the second the campaign waits before passing it on
    os.kill(kid, signal.SIGCONT)
    out, err = c.communicate()
    got = summary(out)
    check(c.returncode == 130 and got["why"].get("no-fault") == "interrupted by SIGINT",
          "SIGINT to the campaign alone: exit %d, %s" % (c.returncode, out[-300:]))
    # cases/ not writable: refused before any case, the tables kept.
    d3 = os.path.join(work, "unwritable")
    os.makedirs(d3)
    os.symlink("/proc", os.path.join(d3, "cases"))
    with open(os.path.join(d3, "campaign.json"), "w") as f:
        f.write("kept")
    p = run(sim, "--campaign", d3)
    check(p.returncode == 2 and p.stderr.count("\n") == 1 and "cannot write in '%s/cases'" % d3 in p.stderr and
          open(os.path.join(d3, "campaign.json")).read() == "kept",
          "--campaign with cases/ not writable: exit %d, %r" % (p.returncode, p.stderr))


def bad_input(sim, work):
    """Each bad command line: one line on stderr naming what was wrong,
    exit status 2, nothing written."""
    d = os.path.join(work, "bad")
    big = os.path.join(work, "big.log")
    with open(big, "wb") as f:
        f.truncate((64 << 20) + 1)
    empty, binary = os.path.join(work, "empty.log"), os.path.join(work, "binary.log")
    open(empty, "w").close()
    with open(binary, "wb") as f:
        f.write(bytes(range(256)) * 64)
    for args, says in [
        (["--campaign"], "needs a value DIR"),
        (["--campaign", d, "-j", "0"], "-j: '0'"),
        (["--campaign", d, "-j", "many"], "-j: 'many'"),
        (["--campaign", d, "--test", "ospi"], "unexpected argument '--test'"),
        (["--campaign", d, "--campaign-merge", d], "one campaign command at a time"),
        (["--campaign-list", d, "-j", "4"], "-j: only --campaign runs cases"),
        (["--campaign-merge", os.path.join(work, "nonexistent")], "no directory"),
        (["--campaign="], "the directory name is empty"),
        (["--campaign-merge", work, "--resume"], "--resume: only --campaign and --campaign-list"),
        (["--campaign", d, "--resume"], "--campaign --resume: '%s' holds no campaign run" % d),
        (["--campaign-list", d, "--resume"], "--campaign-list --resume: '%s' holds no campaign run" % d),
        (["--campaign-merge", work], "holds no campaign run (no campaign-run)"),
        (["--campaign-run", "xyz", "--test", "clocks"], "--campaign-run: 'xyz' is not a campaign run"),
        # A run is 16 lower-case hexadecimal digits: one short, one long,
        # none, capitals.
        (["--campaign-run", "0123456789abcde", "--test", "clocks"], "--campaign-run: '0123456789abcde' is not"),
        (["--campaign-run", "0123456789abcdef0", "--test", "clocks"], "--campaign-run: '0123456789abcdef0' is not"),
        (["--campaign-run=", "--test", "clocks"], "--campaign-run: '' is not a campaign run"),
        (["--campaign-run", "0123456789ABCDEF", "--test", "clocks"], "--campaign-run: '0123456789ABCDEF' is not"),
        (["--diagnose", os.path.join(work, "no-log")], "--diagnose: cannot read"),
        (["--diagnose", work], "is a directory, not a console log"),
        (["--diagnose", TOP + "/README.md", "--campaign-dir", os.path.join(work, "nonexistent")], "--campaign-dir: cannot read"),
        (["--campaign", d, "--json", os.path.join(work, "x.json")], "--json: only with --diagnose"),
        (["--diagnose", TOP + "/README.md", "--campaign-dir", work, "-j", "2"], "-j: only --campaign runs cases"),
        (["--diagnose", TOP + "/README.md", "--json", d + ".a", "--json", d + ".b"], "option '--json' given twice"),
        (["--diagnose", TOP + "/README.md", "--campaign-dir="], "--campaign-dir: the name is empty"),
        (["--diagnose="], "--diagnose: the log's name is empty"),
        (["--diagnose", big], "larger than the 64 MiB a console log may be"),
        # Nothing of the firmware's: not a console that passed.
        (["--diagnose", empty], "'%s' is not a console of the board test" % empty),
        (["--diagnose", binary, "--json", d + ".json"], "'%s' is not a console of the board test" % binary),
    ]:
        p = run(sim, *args)
        check(p.returncode == 2 and p.stdout == "" and p.stderr.count("\n") == 1 and says in p.stderr,
              "%s: exit %d, stderr %r (wanted one line with %r)" % (args, p.returncode, p.stderr, says))
    check(not os.path.exists(d) and not os.path.exists(d + ".json"), "a refused command created %s" % d)
    os.remove(big)
    # A directory whose campaign-run is not a run's identifier holds no run
    # to merge or go on with.
    held = os.path.join(work, "held")
    os.makedirs(held)
    for text in ("0123456789abcde\n", "0123456789abcdef0\n", "\n", ""):
        with open(os.path.join(held, "campaign-run"), "w") as f:
            f.write(text)
        for args in (["--campaign-merge", held], ["--campaign-list", held, "--resume"]):
            p = run(sim, *args)
            check(p.returncode == 2 and p.stdout == "" and p.stderr.count("\n") == 1 and
                  "does not hold a campaign run" in p.stderr,
                  "%s with campaign-run %r: exit %d, %r" % (args[0], text, p.returncode, p.stderr))
    check(sorted(os.listdir(held)) == ["campaign-run"], "a refused merge wrote into %s: %s" % (held, os.listdir(held)))


def broken_merge(sim, d, cases):
    """Take three more reports away (one missing, one cut short, one not a
    report); the merge names each, exits 1 and still writes the rest."""
    before = load(os.path.join(d, "campaign.json"))
    gone, cut, alien = cases[0], cases[1], cases[2]
    os.remove(os.path.join(d, "cases", gone + ".json"))
    path = os.path.join(d, "cases", cut + ".json")
    with open(path, "rb") as f:
        text = f.read()
    with open(path, "wb") as f:
        f.write(text[:len(text) // 2])
    with open(os.path.join(d, "cases", alien + ".json"), "w") as f:
        f.write("[" * 100000)
    p = run(sim, "--campaign-merge", d)
    check(p.returncode == 1, "merge with missing and broken reports: exit %d" % p.returncode)
    named = [l.split()[3:] for l in p.stdout.splitlines() if l.startswith("boardtest-sim: campaign: missing: ")]
    check(len(named) == 1 and gone in named[0], "merge does not name the missing %s: %s" % (gone, p.stdout))
    for b in (cut, alien):
        check("broken: " + b + ": " in p.stdout, "merge does not name the broken %s: %s" % (b, p.stdout))
    js = load(os.path.join(d, "campaign.json"))
    check(sorted(js["missing"]) == sorted(before["missing"] + [gone]), "campaign.json missing: %s" % js["missing"])
    names = lambda broken: sorted(b.split(":")[0] for b in broken)
    check(names(js["broken"]) == sorted(names(before["broken"]) + [cut, alien]), "campaign.json broken: %s" % js["broken"])
    read = [c["case"] for c in js["by_fault"] if c["report"] == "read"]
    check(js["reports"] == len(read) == before["reports"] - 3 and gone not in read and cut not in read,
          "the rest of the reports not read: %d of %d" % (len(read), before["reports"]))
    with open(os.path.join(d, "campaign.md"), encoding="utf-8") as f:
        md = f.read()
    check(("| %s |" % gone) in md and "report missing" in md and "report broken" in md,
          "campaign.md does not name the missing and broken reports")


def quick(sim):
    with tempfile.TemporaryDirectory() as work:
        bad_input(sim, work)
        # A few cheap cases, run from the list as any engine would.
        d = os.path.join(work, "c")
        commands = listed(sim, d)
        wanted = [c for c in commands if case_name(c) in
                  ("fault-mux-nack", "fault-eeprom-addr-nack", "fault-gic-rwp-stuck", "fault-gic-absent",
                   "fault-ospi-stig-stuck", "clock-A34001_Q6_OUT-stopped")]
        check(len(wanted) == 6, "the list lacks some of the sample cases")
        for c in wanted:
            run(*c)
        # Every other case is missing; five more are broken (one nested a
        # million deep: a broken report, not a crash).
        for name, text in [("fault-arb-lost", "{\"completed\": tru"), ("fault-bus-stuck", "\"a string\""),
                           ("fault-no-complete", "\xff\xfe not text"),
                           ("fault-eeprom-read-nack", "{\"completed\":true,\"result_hex\":\"0x80000000\"}"),
                           ("fault-transfer-size-stuck", "[" * 1000000 + "]" * 1000000)]:
            with open(os.path.join(d, "cases", name + ".json"), "w", encoding="latin-1") as f:
                f.write(text)
        p = run(sim, "--campaign-merge", d)
        check(p.returncode == 1, "merge of a partial campaign: exit %d" % p.returncode)
        js = load(os.path.join(d, "campaign.json"))
        check(js["reports"] == 6, "%d reports read, wanted the 6 run" % js["reports"])
        check(sorted(b.split(":")[0] for b in js["broken"]) ==
              ["fault-arb-lost", "fault-bus-stuck", "fault-eeprom-read-nack", "fault-no-complete",
               "fault-transfer-size-stuck"],
              "broken: %s" % js["broken"])
        check(len(js["missing"]) == js["cases"] - 11, "missing: %d" % len(js["missing"]))
        entry = {e["line"]: e for e in js["dictionary"]}
        sent = entry.get("KIicPs_MasterSendPolled error sending EEPROM OFFSET")
        check(sent is not None and [c["case"] for c in sent["cases"]] == ["fault-eeprom-addr-nack"],
              "no dictionary entry from the reports that were there")
        # A message no case read reaches may be reached by a case not read:
        # not known, rather than not reached.
        lacking = len(js["missing"]) + len(js["broken"])
        unread = [c for c in js["coverage"] if not c["reached_by"]]
        with open(os.path.join(d, "campaign.md"), encoding="utf-8") as f:
            md = f.read()
        check(unread and all(c["reached"] is None for c in unread) and "**not reached**" not in md and
              md.count("**not known: %d cases missing**" % lacking) == len(unread),
              "coverage of a partial campaign: %s" % [(c["shown"], c["reached"]) for c in unread[:3]])
        broken_merge(sim, d, ["fault-mux-nack", "fault-gic-absent", "clock-A34001_Q6_OUT-stopped"])
        inputs_kept(sim, work, d)
        incomplete_diagnosis(sim, work, d)
        ownership(sim, work)
        outputs(sim, work)
        clock_kept(sim, work)
        directory_runs(sim, work)
        tied_candidates(sim, work)


def tables_of(d):
    """The three tables, the run they name aside (every run has its own)."""
    out = {}
    for table in ("campaign.json", "campaign.md", "campaign.html"):
        with open(os.path.join(d, table), "rb") as f:
            out[table] = f.read().replace(run_id(d).encode(), b"RUN")
    return out


def interrupted_second_run(sim, d, names):
    """A second campaign into a finished directory, stopped by Ctrl-C: none
    of the first run's reports is read, an interrupted case is missing; the
    merge names exactly the cases still to run, --campaign-list --resume
    lists exactly those, and running them completes the campaign with the
    first run's tables; a case killed in a resumed run is missing."""
    before = tables_of(d)
    first = run_id(d)
    p = subprocess.Popen([sim, "--campaign", d, "-j", JOBS], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True, start_new_session=True)
    # Ctrl-C once some of the second run's cases have their reports.
    for _ in range(600):
        time.sleep(0.05)
        if run_id(d) == first:
            continue
        done = 0
        for n in names:
            try:
                done += load(os.path.join(d, "cases", n + ".json")).get("campaign", {}).get("run") == run_id(d)
            except (OSError, ValueError):
                pass
        if done >= 5:
            break
    os.killpg(p.pid, signal.SIGINT)
    out, err = p.communicate()
    check(p.returncode == 130, "Ctrl-C on a second campaign: exit %d: %s %s" % (p.returncode, out, err))
    second = run_id(d)
    check(second != first, "a second campaign kept the first run")
    got = summary(out)
    js = load(os.path.join(d, "campaign.json"))
    ours = set()
    for n in names:
        try:
            r = load(os.path.join(d, "cases", n + ".json"))
        except (OSError, ValueError):
            continue
        if r.get("campaign", {}).get("run") == second and r["stop"] != "interrupted":
            ours.add(n)
    read = {c["case"] for c in js["by_fault"] if c["report"] == "read"}
    check(read == ours and js["broken"] == [], "after Ctrl-C read %d reports, %d are whole reports of this run" %
          (len(read), len(ours)))
    check(set(js["missing"]) == set(names) - ours and set(got["missing"]) == set(js["missing"]),
          "after Ctrl-C the missing are not the cases still to run: %s" % out)
    interrupted = [n for n, why in got["why"].items() if why == "interrupted by SIGINT"]
    check(interrupted, "no case interrupted by the Ctrl-C is named missing: %s" % out)
    m, again = merged(sim, d)
    check(m.returncode == 1 and set(again["missing"]) == set(js["missing"]),
          "the merge after Ctrl-C: exit %d, missing %s" % (m.returncode, again["missing"]))
    # The list of what is still to run, run as any engine would.
    rest = listed(sim, d, "--resume")
    check(sorted(case_name(c) for c in rest) == sorted(js["missing"]),
          "--campaign-list --resume lists %d cases, %d are missing" % (len(rest), len(js["missing"])))
    check(run_id(d) == second, "--campaign-list --resume started a new run")
    for c in rest:
        run(*c)
    m, done = merged(sim, d)
    check(m.returncode == 0 and done["counts"][1] == len(names), "the resumed campaign: exit %d: %s" % (m.returncode, m.stdout))
    check(tables_of(d) == before, "the resumed campaign's tables differ from the first run's")
    # A broken report alone fails the merge.
    path = os.path.join(d, "cases", "operator-absent.json")
    with open(path, "w") as f:
        f.write("{")
    m, got = merged(sim, d)
    check(m.returncode == 1 and got["counts"][2:4] == [0, 1], "a merge with one broken report: exit %d, %s" %
          (m.returncode, got["counts"]))
    # That case run again and killed: its old report does not stand in.
    p = subprocess.Popen([sim, "--campaign", d, "--resume", "-j", "1"], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    killed = False
    for _ in range(500):
        kids = children(p.pid)
        if kids:
            time.sleep(0.05)
            os.kill(kids[0], signal.SIGKILL)
            killed = True
            break
        time.sleep(0.005)
    out, err = p.communicate()
    if check(killed, "the resumed case ended before it could be killed"):
        got = summary(out)
        check(p.returncode == 1 and got["missing"] == ["operator-absent"] and
              got["why"].get("operator-absent") == "killed by SIGKILL",
              "a killed case: exit %d: %s" % (p.returncode, out))
        m, got = merged(sim, d)
        check(got["missing"] == ["operator-absent"] and got["counts"][3] == 0,
              "a killed case left its old report: %s" % m.stdout)
    p = run(sim, "--campaign", d, "--resume")
    check(p.returncode == 0 and summary(p.stdout)["counts"][1] == len(names) and tables_of(d) == before,
          "the campaign resumed once more: exit %d: %s" % (p.returncode, p.stdout))
    # Stopped while its last case ends as it would (a SIGTERM to the campaign
    # alone): every report is there, the campaign is complete.
    os.remove(path)
    p = subprocess.Popen([sim, "--campaign", d, "--resume", "-j", "1"], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    kid = running_case(p.pid)
    if kid is not None:
        os.kill(kid, signal.SIGSTOP)
        p.send_signal(signal.SIGTERM)
        time.sleep(0.2)
        os.kill(kid, signal.SIGCONT)
    out, err = p.communicate()
    check(kid is not None and p.returncode == 0 and summary(out)["counts"][1] == len(names) and tables_of(d) == before,
          "a campaign stopped once its last report was written: exit %d: %s" % (p.returncode, out[-300:]))


def outputs(sim, work):
    """The campaign's outputs held to the rules of the reports: its options
    in --help, write errors exit 2, the tables checked writable before any
    case runs and written all or none, symbolic links followed, SIGHUP."""
    text = run(sim, "--help").stdout
    for option in ("--campaign DIR", "--campaign-list DIR", "--campaign-merge DIR", "-j N", "--jobs N", "--resume",
                   "--campaign-run ID", "--diagnose LOG", "--campaign-dir DIR"):
        check("\n  " + option in text or ", " + option in text, "--help does not list %s" % option)
    d = os.path.join(work, "out")
    os.makedirs(os.path.join(d, "campaign.md"))
    p = run(sim, "--campaign", d)
    check(p.returncode == 2 and p.stderr.count("\n") == 1 and "campaign.md" in p.stderr,
          "--campaign with an unwritable campaign.md: exit %d, %r" % (p.returncode, p.stderr))
    check(glob.glob(os.path.join(d, "cases", "*.json")) == [], "a case ran before the tables were found unwritable")
    check(not os.path.exists(os.path.join(d, "campaign.json")), "campaign.json written beside an unwritable campaign.md")
    os.rmdir(os.path.join(d, "campaign.md"))
    listed(sim, d)
    with open(os.path.join(d, "campaign.json"), "w") as f:
        f.write("old")
    os.remove(os.path.join(d, "campaign.html"))   # the new run's, which the list wrote
    os.makedirs(os.path.join(d, "campaign.html"))
    p = run(sim, "--campaign-merge", d)
    with open(os.path.join(d, "campaign.json")) as f:
        kept = f.read()
    check(p.returncode == 2 and kept == "old" and "campaign.html" in p.stderr,
          "a merge with an unwritable campaign.html: exit %d, campaign.json %r" % (p.returncode, kept[:20]))
    check([n for n in os.listdir(d) if n.startswith(".")] == [], "hidden files left: %s" % os.listdir(d))
    os.rmdir(os.path.join(d, "campaign.html"))
    elsewhere = os.path.join(work, "elsewhere.md")
    os.remove(os.path.join(d, "campaign.md"))
    os.symlink(elsewhere, os.path.join(d, "campaign.md"))
    p = run(sim, "--campaign-merge", d)
    check(os.path.islink(os.path.join(d, "campaign.md")) and os.path.exists(elsewhere) and
          open(elsewhere, encoding="utf-8").read().startswith("# Failure campaign"),
          "a symbolic link campaign.md was not followed")
    for args in (["--campaign-list", d], ["--campaign-merge", d]):
        with open("/dev/full", "w") as full:
            p = subprocess.run([sim] + args, stdout=full, stderr=subprocess.PIPE, text=True)
        check(p.returncode == 2 and p.stderr.count("\n") == 1 and "standard output" in p.stderr,
              "%s into a full device: exit %d, %r" % (args[0], p.returncode, p.stderr))
    # SIGHUP (a closed terminal) ends a campaign as SIGTERM does.
    p = subprocess.Popen([sim, "--campaign", d, "-j", "2"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(0.5)
    p.send_signal(signal.SIGHUP)
    out, err = p.communicate()
    check(p.returncode == 129 and "stopped by SIGHUP" in out, "SIGHUP on a campaign: exit %d, %r" % (p.returncode, out[-200:]))


def diagnose_logs(sim, d, work, cases):
    """--diagnose on consoles as a serial terminal saves them (CR/LF, noise
    before the banner, the last line cut short): the fault that printed
    each is ranked first for every failure line; a line no case prints is
    said; a passing console has no failure line and exits 0."""
    for true in ("pair-flash-two-erases", "fault-clocks-stopped", "ddr-stuck-bit-low-word-at-1"):
        console = load(os.path.join(d, "cases", true + ".json"))["console"]
        lines = console.replace("\r\n", "\n").split("\n")
        last = max(i for i, l in enumerate(lines) if re.search(r"fail|error\b|can't|timeout(?!\s*=)", l, re.I) and
                   "Test FAILED!!" not in l)
        cut = lines[last][:-3]
        log = os.path.join(work, true + ".log")
        first = min(i for i, l in enumerate(lines) if re.search(r"fail|error\b", l, re.I))
        lines[first] = "\x00" + lines[first]   # line noise, which a terminal does not show
        with open(log, "wb") as f:
            f.write(b"\x00\xff\x1b[0mboot: DDR training error 3\r\n" + "\r\n".join(lines[:last]).encode() +
                    b"\r\nSomething no case prints failed\r\n" + cut.encode())
        out = os.path.join(work, true + ".json")
        p = run(sim, "--diagnose", log, "--campaign-dir", d, "--json", out)
        if not check(p.returncode == 0 and p.stderr == "", "--diagnose %s: exit %d, %r" % (true, p.returncode, p.stderr)):
            continue
        js = load(out)
        lines = {l["line"]: l for l in js["failure_lines"]}
        check(not any("DDR training" in l for l in lines), "%s: the noise before the banner was read: %s" % (true, list(lines)))
        unknown = lines.get("Something no case prints failed", {})
        check(unknown.get("found") is False and "no case of the campaign prints this line" in p.stdout,
              "%s: a line no case prints: %s" % (true, unknown))
        known = [l for l in js["failure_lines"] if l["found"]]
        # The console ends inside the test, as a hung board's does: a case
        # may or may not stop there.
        check(all(l["found"] or l["line"] == "Something no case prints failed" or
                  l["line"].startswith("the console stops") for l in js["failure_lines"]),
              "%s: lines not found: %s" % (true, [l["line"] for l in js["failure_lines"] if not l["found"]]))
        check(any(l["cut"] and l["found"] and " ".join(l["line"].split()).startswith(" ".join(cut.split()))
                  for l in js["failure_lines"]),
              "%s: the line cut short (%r) was not found" % (true, cut))
        for l in known:
            first = l["faults"][0]
            said = p.stdout.split('line %d: "%s"' % (l["log_line"], l["line"]), 1)
            check(first["case"] == true and first["rank"] == 1 and all(f["rank"] > 1 for f in l["faults"][1:]) and
                  len(said) == 2 and said[1].split("\n")[1].startswith("  1. %s: " % true),
                  "%s: %r ranks %s first" % (true, l["line"], [(f["rank"], f["case"]) for f in l["faults"][:3]]))
            check(os.path.join(d, "flash-image.bin") in first["command"] or "--flash-image" not in first["command"],
                  "%s: the command does not name the campaign's flash image: %s" % (true, first["command"]))
    # Two stopped clocks: the fault that explains both ranks above each
    # clock's own, though it prints more the log lacks.
    log = os.path.join(work, "two-clocks.log")
    with open(log, "w") as f:
        f.write("A34001_Q6_OUT            =    0.000000000\t failed\r\n"
                "A34001_Q7_OUT            =    0.000000000\t failed\r\n")
    p = run(sim, "--diagnose", log, "--campaign-dir", d, "--json", "-")
    firsts = [l["faults"][0]["case"] for l in json.loads(p.stdout)["failure_lines"]] if p.returncode == 0 else []
    check(firsts == ["fault-clocks-stopped"] * 2, "two stopped clocks: ranked first %s" % firsts)

    def ranked(name, text):
        """The diagnosis of a console: each failure line's faults, (rank,
        case, exact) best first."""
        log = os.path.join(work, name + ".log")
        with open(log, "w", newline="") as f:
            f.write(BANNER + text)
        p = run(sim, "--diagnose", log, "--campaign-dir", d, "--json", "-")
        if not check(p.returncode == 0, "--diagnose %s: exit %d, %r" % (name, p.returncode, p.stderr)):
            return {}
        return {l["line"]: [(f["rank"], f["case"], f["exact"]) for f in l["faults"]]
                for l in json.loads(p.stdout)["failure_lines"]}
    # The restore's erase refused twice, the sub-sector lost: the count ranks
    # the case that prints it twice and loses the flash first, above those
    # that also explain the step's message but print it once, keeping it.
    got = ranked("erase-twice", "Flash write failed\r\nFlash erase sub sector failed\r\nFlash erase sub sector failed\r\n")
    erase = got.get("Flash erase sub sector failed", [])
    check(erase[:1] == [(1, "pair-flash-two-erases", True)] and all(r > 1 for r, _, _ in erase[1:]),
          "the erase failing twice ranks %s" % erase[:3])
    # A count is matched as a count: two clocks failing rank each clock's
    # own case (one clock failed) above every clock stopped (13 of them).
    got = ranked("two-of-13", "A34001_Q6_OUT            =    0.000000000\t failed\r\n"
                 "A34001_Q7_OUT            =    0.000000000\t failed\r\n2 Clocks Failed\r\n")
    q6 = got.get("A34001_Q6_OUT            =    0.000000000\t failed", [])
    count = got.get("2 Clocks Failed", [])
    check(q6[:1] == [(1, "clock-A34001_Q6_OUT-stopped", True)] and q6[1:2] == [(2, "fault-clocks-stopped", True)],
          "two clocks of 13 failing rank %s" % q6[:3])
    check(sorted(count[:2]) == [(1, "clock-A34001_Q6_OUT-stopped", False), (1, "clock-A34001_Q7_OUT-stopped", False)] and
          all(r > 2 for r, _, _ in count[2:]), "'2 Clocks Failed' ranks %s" % count[:3])
    # A last line cut short: taken once for the one line it begins; one
    # that begins two is either, each candidate said; the banner is no
    # test the console stops in.
    for text, line, times, begins in (
            ("Flash erase sub sector fail", "Flash erase sub sector failed", 1, []),
            ("Flash erase sub sector failed\r\nFlash erase sub sector fa", "Flash erase sub sector failed", 2, []),
            ("Flash erase", "Flash erase", 1, ["Flash erase failed", "Flash erase sub sector failed"])):
        log = os.path.join(work, "cut.log")
        with open(log, "w", newline="") as f:
            f.write(BANNER + text)
        p = run(sim, "--diagnose", log, "--campaign-dir", d, "--json", "-")
        got = json.loads(p.stdout)["failure_lines"] if p.returncode == 0 else []
        cases = {f["case"] for l in got for f in l["faults"]}
        check([(l["line"], l["times"], l["cut"], l["begins"]) for l in got] == [(line, times, True, begins)] and
              "pair-flash-two-erases" in cases and ("flash-erase-error-1" in cases) == bool(begins),
              "a log ending %r: %s" % (text, [(l["line"], l["times"], l["cut"], l["begins"]) for l in got]))
    # A date is matched as numbers: the clock that ignores a set, read a
    # second later than in the campaign.
    console = load(os.path.join(d, "cases", "fault-rtc-ignores-set.json"))["console"]
    console = console.replace("00:00:04", "00:00:05").replace("00:00:02", "00:00:03")
    got = ranked("rtc-later", console[console.index("\n", console.index("Board Test")) + 1:])
    dated = [v for k, v in got.items() if k.startswith("RTC Test FAILED!! with no failure line")]
    check(len(dated) == 1 and dated[0][:1] == [(1, "fault-rtc-ignores-set", False)],
          "an RTC console with other dates ranks %s" % dated)
    # The fault-free console, here with no campaign directory: none needed.
    log = os.path.join(work, "passing.log")
    with open(log, "w") as f:
        f.write(load(os.path.join(d, "cases", "no-fault.json"))["console"])
    p = run(sim, "--diagnose", log, "--json", "-")
    check(p.returncode == 0 and json.loads(p.stdout)["failure_lines"] == [] and "shows no failure line" in p.stderr,
          "--diagnose on a passing console: exit %d, %r %r" % (p.returncode, p.stdout[:200], p.stderr))
    # A campaign of its own when no directory is given.
    p = run(sim, "--diagnose", os.path.join(work, "fault-clocks-stopped.log"), "-j", JOBS)
    check(p.returncode == 0 and re.search(r"^  1\. fault-clocks-stopped: ", p.stdout, re.M) is not None,
          "--diagnose with a campaign of its own: exit %d, %r" % (p.returncode, p.stdout[:300]))


def help_faults(sim):
    text = run(sim, "--help").stdout
    faults = text.split("\nFaults:\n", 1)[1]
    return [line.split()[0] for line in faults.splitlines() if line.startswith("  ")], text


def source_failure_messages():
    """The failure messages of the firmware's tests and supervisor, found
    here another way: the kov_printf formats and the message constants of
    src/ that say failed, error, timeout (not its length) or can't."""
    found = set()
    for path in glob.glob(os.path.join(TOP, "src", "*.cpp")):
        if path.endswith("util.cpp"):
            continue
        with open(path, encoding="utf-8") as f:
            text = re.sub(r"//[^\n]*", "", f.read())
        piece = r'"(?:[^"\\\n]|\\.)*"'
        for m in re.finditer(piece + r"(?:\s*" + piece + ")*", text):
            s = "".join(p[1:-1] for p in re.findall(piece, m.group(0)))
            if re.search(r"fail|error\b|can't|timeout(?!\s*=)", s, re.I):
                found.add(s.encode().decode("unicode_escape"))
    return found


def readme_unreached():
    with open(os.path.join(TOP, "docs", "campaign.md"), encoding="utf-8") as f:
        text = f.read()
    part = text.split("\n## Failure messages no case reaches\n", 1)
    if not check(len(part) == 2, "docs/campaign.md: no list of the failure messages no case reaches"):
        return {}
    section = part[1].split("\n#", 1)[0]
    return {m.group(1): m.group(2) for m in re.finditer(r"^- `([^`]+)`(.*)$", section, re.M)}


def whole(sim):
    with tempfile.TemporaryDirectory() as work:
        bad_input(sim, work)
        d1 = os.path.join(work, "local")
        p = run(sim, "--campaign", d1, "-j", JOBS)
        check(p.returncode == 0, "--campaign: exit %d: %s %s" % (p.returncode, p.stdout, p.stderr))
        check(p.stderr == "", "--campaign off a terminal printed more than its summary: %r" % p.stderr)
        check("wall time" in p.stdout and "core-seconds" in p.stdout, "no wall time or core-seconds in %r" % p.stdout)
        js = load(os.path.join(d1, "campaign.json"))
        cases = {c["case"]: c for c in js["by_fault"]}
        commands = listed(sim, os.path.join(work, "listed"))
        check(js["cases"] == len(cases) == len(commands), "%d cases, %d in the tables, %d listed" %
              (js["cases"], len(cases), len(commands)))
        print("campaign: %d cases; %s" % (js["cases"], p.stdout.strip().splitlines()[-2]))

        # The catalogue: every named fault of --help, every DDR and flash
        # fault kind, every clock stopped and fast, the operator absent, the
        # pairs docs/campaign.md names.
        faults, help_text = help_faults(sim)
        for f in faults:
            check("fault-" + f in cases, "no case for the named fault %s" % f)
        ddr_options = set(re.findall(r"--(ddr-[a-z-]+)", help_text))
        kinds = re.search(r"--flash-fault KIND\[@N\] +fault on[^:]*: (.*)", help_text).group(1)
        flash_kinds = set(re.findall(r"\b([a-z]+-[a-z]+)\b \(", kinds)) | set(re.findall(r"([a-z]+-[a-z]+), ", kinds))
        check(len(ddr_options) >= 5 and len(flash_kinds) >= 9, "could not read the fault kinds from --help")
        used = " ".join(c["command"] for c in cases.values())
        for o in ddr_options:
            check("--" + o + " " in used, "no case with --%s" % o)
        for k in flash_kinds:
            check("--flash-fault " + k + "@" in used, "no case with the flash fault %s" % k)
        base = load(os.path.join(d1, "cases", "no-fault.json"))
        clocks = [c["name"] for c in base["clocks"]]
        check(len(clocks) == 13, "the fault-free case shows %d clocks" % len(clocks))
        for name in clocks:
            for what in ("stopped", "fast"):
                check("clock-%s-%s" % (name, what) in cases, "no case for clock %s %s" % (name, what))
        check("--operator /dev/null" in cases.get("operator-absent", {}).get("command", ""), "no case without an operator")
        check(any("erase-error@2" in c["command"] and "erase-error@3" in c["command"] for c in cases.values()),
              "no case of both of the restore's erases failing")

        # Every case ends with a report; a case that reaches its limit hung
        # in a test; the fault-free board passes.
        stops = {"completed", "time limit", "bus fault", "core halted", "main returned"}
        for name, c in cases.items():
            if not check(c["report"] == "read", "%s: report %s" % (name, c["report"])):
                continue
            check(c["stop"] in stops, "%s: stopped by %s" % (name, c["stop"]))
            if c["stop"] == "time limit":
                check(c["test_in_progress"] is not None, "%s: reached its limit between tests" % name)
        check(cases["no-fault"]["result"] == "0x80000000", "the fault-free case: %s" % cases["no-fault"]["result"])
        check(cases["fault-pl-uart-stuck"]["stop"] == "time limit", "the stuck PL UART did not hang to its limit")
        at_limit = [n for n, c in cases.items() if c.get("stop") == "time limit"]
        check(summary(p.stdout)["counts"][5] == len(at_limit), "the summary's count at the board-time limit is not %d: %s" %
              (len(at_limit), p.stdout))

        # What the firmware cannot see: exactly the open LED, the PHY's
        # faults on a path no test takes and the DDR faults in the 4 KiB
        # the data cache holds for the region primitives, each with why,
        # listed first. A fault that never acts is either one of those or
        # loses to the other fault of its pair by design.
        unseen = {n for n, c in cases.items() if c["detected"] is False}
        check(unseen == {"fault-gpio-led3-open", "fault-ospi-dll-no-lock", "fault-ospi-phy-no-window",
                         "ddr-stuck-bit-region-low", "ddr-stuck-bit-region-high"} and
              sorted(js["undetected"]) == sorted(unseen), "undetected: %s, campaign.json %s" % (sorted(unseen), js["undetected"]))
        check(cases["no-fault"]["detected"] is None, "the sound board's fault 'detected'")
        for n, c in cases.items():
            check((c["detected"] is False) == (c.get("undetected_why") is not None) and
                  (c["detected"] is not True or c["exit_code"] != 0),
                  "%s: detected %s with exit %s, why %r" % (n, c["detected"], c["exit_code"], c.get("undetected_why")))
            if c["unused_faults"]:
                check(c["detected"] is False or "wins" in c["fault"], "%s: a fault that never acts, unexplained: %s" %
                      (n, c["unused_faults"]))
        check("only someone watching" in (cases["fault-gpio-led3-open"]["undetected_why"] or ""),
              "the open LED's reason: %r" % cases["fault-gpio-led3-open"]["undetected_why"])
        check("through the data cache" in (cases["ddr-stuck-bit-region-low"]["undetected_why"] or ""),
              "the DDR region fault's reason: %r" % cases["ddr-stuck-bit-region-low"]["undetected_why"])
        with open(os.path.join(d1, "campaign.md"), encoding="utf-8") as f:
            headings = re.findall(r"^## (.*)$", f.read(), re.M)
        check(headings[:1] == ["Faults the tests do not see"], "campaign.md does not list the undetected first: %s" % headings)
        # A run that stops says which stop, once, and why: the I2C step that
        # failed before the firmware returned.
        with open(os.path.join(d1, "campaign.md"), encoding="utf-8") as f:
            rows = {r.split("|")[1].strip().split("<br>")[0]: r.split("|") for r in f.read().splitlines() if r.startswith("| ")}
        for name, why in (("fault-mux-nack", "Failed to set PS-side IIC Bus 1 Mux"),
                          ("fault-eeprom-addr-nack", "KIicPs_MasterSendPolled error sending EEPROM OFFSET"),
                          ("fault-pl-uart-stuck", "the console stops in the PL UART test")):
            result = rows.get(name, ["", "", "", "", ""])[4]
            stop = cases[name]["stop"]
            check(result.count(stop) == 1 and why in result, "%s's result %r does not say its stop once and why" % (name, result))
        # Each GPIO fault asks for the test of its lines alone.
        for n, c in cases.items():
            for prefix, test in (("fault-gpio-led", "leds"), ("fault-gpio-sw", "buttons"), ("fault-gpio-dip", "dip-switches")):
                if n.startswith(prefix):
                    asked = re.findall(r"--test (\S+)", c["command"])
                    check(asked == [test], "%s asks for %s, wanted %s alone" % (n, asked, test))

        # A case's command run alone gives the same verdicts: every
        # seventh, every one that stopped, and the pairs.
        by_name = {case_name(c): c for c in commands}
        names = list(cases)
        sample = [n for i, n in enumerate(names) if i % 7 == 0 or cases[n]["stop"] != "completed" or n.startswith("pair-")]
        for n in sample:
            argv = by_name[n][:]
            alone = os.path.join(work, "alone.json")
            argv[argv.index("--json") + 1] = alone
            run(*argv)
            a, b = load(alone), load(os.path.join(d1, "cases", n + ".json"))
            for key in ("result_hex", "stop", "message", "tests", "test_in_progress", "console", "board_time_s"):
                check(a[key] == b[key], "%s run alone: %s %r, in the campaign %r" % (n, key, a[key], b[key]))

        # The dictionary, for known lines: the cases that print them, what
        # else each prints, and each claim true of the case's console.
        entry = {e["line"]: {c["case"]: c["also"] for c in e["cases"]} for e in js["dictionary"]}
        said = {(e["line"], c["case"]): c for e in js["dictionary"] for c in e["cases"]}
        # In the order a reader looks a line up: by its words, blanks aside.
        words = [" ".join(e["line"].split()).lower() for e in js["dictionary"]]
        check(words == sorted(words), "the dictionary is not in the order of its lines' words")

        def shows(name, line, also_has=(), also_is=None):
            e = entry.get(line, {})
            if not check(name in e, "dictionary: %r not listed under %r (%s)" % (name, line, sorted(e))):
                return
            for a in also_has:
                check(a in e[name], "dictionary: %r under %r does not also show %r: %s" % (name, line, a, e[name]))
            if also_is is not None:
                check(e[name] == also_is, "dictionary: %r under %r also shows %s, wanted %s" % (name, line, e[name], also_is))
        shows("flash-erase-error-1", "Flash erase failed", also_is=[])
        # Both of the restore's erases refused: its line twice, the
        # sub-sector lost (one refusal alone leaves it put back).
        shows("pair-flash-two-erases", "Flash erase sub sector failed", also_is=[])
        shows("flash-erase-error-2", "Flash erase sub sector failed", also_is=[])
        for name, times, kept in [("pair-flash-two-erases", 2, "no ("), ("flash-erase-error-2", 1, "yes")]:
            e = said.get(("Flash erase sub sector failed", name), {})
            check(e.get("times") == times and (e.get("flash_subsector_kept") or "").startswith(kept),
                  "dictionary: %s under 'Flash erase sub sector failed': %s times, flash kept %s (wanted %d, %s)" %
                  (name, e.get("times"), e.get("flash_subsector_kept"), times, kept))
        rtc_absent = cases["fault-rtc-absent"]["rtc_time_kept"]
        check(rtc_absent is not None and not rtc_absent.startswith("yes"), "an absent clock kept its time: %s" % rtc_absent)
        for name, c in cases.items():
            ran = {t["name"] for t in c["tests"]} | {c["test_in_progress"]}
            for test, key in (("RTC", "rtc_time_kept"), ("OSPI", "flash_subsector_kept")):
                if test not in ran:
                    check(c[key] is None, "%s never ran the %s test, yet %s is %r" % (name, test, key, c[key]))
        check("flash-erase-error-2" not in entry.get("Flash erase failed", {}), "the restore's erase failing shows 'Flash erase failed'")
        shows("fault-eeprom-addr-nack", "KIicPs_MasterSendPolled error sending EEPROM OFFSET",
              also_has=["Error reading board name from EEPROM"])
        # As the console shows them: the name padded to 24, a tab before
        # "failed".
        shows("clock-A34001_Q6_OUT-stopped", "A34001_Q6_OUT            =    0.000000000\t failed",
              also_is=["1 Clocks Failed"])
        shows("fault-clocks-stopped", "A34001_Q6_OUT            =    0.000000000\t failed",
              also_has=["13 Clocks Failed", "RC21008A_GTCLK2_OUT3     =    0.000000000\t failed"])
        shows("operator-absent", "Button read timeout", also_is=["DIP Switch read timeout"])
        shows("fault-gpio-sw4-stuck", "Button read timeout", also_is=[])
        # Each entry is a line as the console shows it, blanks and all, as
        # many times as it says.
        for line, e in entry.items():
            if line.startswith("the console stops") or " with no failure line" in line:
                continue
            pattern = line_pattern(line)
            for name in e:
                lines = re.split(r"[\r\n]", load(os.path.join(d1, "cases", name + ".json"))["console"])
                times = len([l for l in lines if pattern.fullmatch(l)])
                check(times == said[(line, name)]["times"] and times > 0,
                      "dictionary: %s's console shows %r %d times, the entry says %d" % (name, line, times,
                                                                                        said[(line, name)]["times"]))

        # Coverage: the firmware's failure messages, each reached by a case
        # whose console shows it, or explained in docs/campaign.md.
        cover = {c["message"]: c for c in js["coverage"]}
        for m in source_failure_messages():
            check(m in cover, "coverage lacks the firmware's message %r" % m)
        unreached = {c["shown"] for c in js["coverage"] if not c["reached"]}
        explained = readme_unreached()
        for m in unreached:
            check(m in explained and len(explained[m].strip(" —-")) > 10,
                  "docs/campaign.md does not say why %r is not reached" % m)
        for m in explained:
            check(m in unreached, "docs/campaign.md lists %r as not reached, the campaign reaches it" % m)
        tests = ["Clocks", "RTC", "Ostrel", "DRAM", "OSPI", "PL UART", "LEDs", "Buttons", "DIP Switches"]
        module_test = {"src/%s.cpp" % t.lower().replace(" ", "_"): t for t in tests}
        for c in js["coverage"]:
            # A test's message is reached only where that test ran (the clock
            # test's "failed" is not the Ostrel test's).
            owner = {module_test.get(src.split(":")[0]) for src in c["sources"]} - {None}
            for name in c["reached_by"]:
                ran = {t["name"] for t in cases[name]["tests"]} | {cases[name]["test_in_progress"]}
                check(owner <= ran, "coverage: %s reached by %s, which ran no %s test" % (c["shown"], name, owner))
            for name in c["reached_by"][:3]:
                console = re.sub(r"\s+", " ", load(os.path.join(d1, "cases", name + ".json"))["console"])
                parts = [p for p in re.split(r"%[-+ #0-9.]*[a-zA-Z]+|\s+", c["message"]) if p]
                check(all(p in console for p in parts), "coverage: %s's console does not show %r" % (name, c["message"]))
        # The two faults the models gained reach their messages.
        for message, name in [("KIicPs_SetSClk Failed\r\n", "fault-transfer-size-stuck"),
                              ("Flash set 4-byte address mode failed\r\n", "flash-addressing-error-1")]:
            check(name in cover.get(message, {}).get("reached_by", []), "%r is not reached by %s: %s" %
                  (message, name, cover.get(message, {}).get("reached_by")))
        print("coverage: %d of %d failure messages reached" % (js["messages_reached"], js["messages"]))
        # The HTML page: well formed, one row per case in the first table,
        # every case link landing on a row.
        with open(os.path.join(d1, "campaign.html"), encoding="utf-8") as f:
            page = HtmlCheck(f.read())
        check(page.stack == [] and page.bad == [], "campaign.html: tags left open %s or closed out of order %s" %
              (page.stack, page.bad[:3]))
        check(sorted(page.ids) == sorted("case-" + n for n in cases) + ["t0", "t1", "t2", "t3"],
              "campaign.html: the row anchors are not one per case")
        check(page.links and set(page.links) <= set(page.ids), "campaign.html: links to no row: %s" %
              sorted(set(page.links) - set(page.ids))[:3])
        diagnose_logs(sim, d1, work, cases)
        # The campaign's page gives the campaign's figures.
        with open(os.path.join(TOP, "docs", "campaign.md"), encoding="utf-8") as f:
            readme = f.read()
        said = re.search(r"\*\*The catalogue\*\*, (\d+) cases", readme)
        check(said is not None and int(said.group(1)) == js["cases"],
              "docs/campaign.md's catalogue count %s, the campaign's %d" % (said and said.group(1), js["cases"]))
        said = re.search(r"Of the firmware's (\d+) failure messages the campaign reaches (\d+)", readme)
        check(said is not None and (int(said.group(1)), int(said.group(2))) == (js["messages"], js["messages_reached"]),
              "docs/campaign.md's coverage figures %s, the campaign's %d of %d" % (said and said.groups(), js["messages_reached"], js["messages"]))

        # The same tables from the list run by GNU parallel and merged.
        if shutil.which("parallel") is None:
            check(False, "GNU parallel is not installed (Debian's parallel)")
        else:
            d2 = os.path.join(work, "parallel")
            listing = run(sim, "--campaign-list", d2).stdout
            p = subprocess.run(["parallel", "-j", JOBS], input=listing, text=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            m = run(sim, "--campaign-merge", d2)
            check(m.returncode == 0, "--campaign-merge after parallel: exit %d: %s" % (m.returncode, m.stdout))
            local, merged_tables = tables_of(d1), tables_of(d2)
            for table in ("campaign.json", "campaign.md", "campaign.html"):
                check(local[table] == merged_tables[table],
                      "%s differs between --campaign and parallel with --campaign-merge" % table)
            broken_merge(sim, d2, ["fault-rtc-stopped", "flash-erase-error-1", "ddr-addr-stuck"])
        interrupted_second_run(sim, d1, list(cases))


def main():
    args = sys.argv[1:]
    if args and args[0] == "--quick":
        quick(args[1])
    else:
        whole(args[0])
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
