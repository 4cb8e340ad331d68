#!/usr/bin/env python3
"""The failure campaign's page, campaign.html, as headless Chromium shows it
in a window 1,400 pixels wide: its headings, every case's row in the by-fault
table, the undetected cases first, every link landing on an element or on a
case's own report and log, each case's command on a row of its own, and
no table wider than the window (nor at 1,000 pixels: long texts wrap).

    campaign_page.py SIM    runs a campaign of SIM (the optimised build) and
                            checks its page; skipped (exit 77) without
                            Chromium (Debian's chromium)
"""
import html.parser
import json
import os
import shutil
import subprocess
import sys
import tempfile

JOBS = str(min(8, os.cpu_count() or 1))
WIDTHS = (1400, 1000)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


class PageView(html.parser.HTMLParser):
    """The page as a browser built it: each heading, the rows under it
    (their ids) and the links in them, and every id."""

    def __init__(self, text):
        super().__init__()
        self.sections, self.ids, self.links, self.files, self.title = [], set(), [], set(), None
        self.measured, self.measuring, self.commands = None, False, 0
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if "id" in a:
            self.ids.add(a["id"])
        if tag == "h2":
            self.sections.append({"title": "", "rows": [], "links": []})
            self.title = self.sections[-1]
        if tag == "tr" and self.sections:
            self.sections[-1]["rows"].append(a.get("id"))
            self.commands += a.get("class") == "own"
        if tag == "a" and a.get("href", "").startswith("#"):
            self.links.append(a["href"][1:])
            if self.sections:
                self.sections[-1]["links"].append(a["href"][1:])
        elif tag == "a" and "href" in a:
            self.files.add(a["href"])
        self.measuring = tag == "pre" and a.get("id") == "measured"

    def handle_endtag(self, tag):
        if tag == "h2":
            self.title = None
        self.measuring = False

    def handle_data(self, data):
        if self.title is not None:
            self.title["title"] += data
        if self.measuring:
            self.measured = (self.measured or "") + data


# Measured in the browser once the page is laid out: each table's width and
# the page's, written into the page for --dump-dom to show.
MEASURE = """<script>
const widths = {page: document.documentElement.scrollWidth, window: window.innerWidth, tables: []};
document.querySelectorAll("table").forEach(t => widths.tables.push(Math.ceil(t.getBoundingClientRect().right)));
const out = document.createElement("pre");
out.id = "measured";
out.textContent = JSON.stringify(widths);
document.body.appendChild(out);
</script>
"""


def browser_check(chromium, d, cases, undetected):
    """campaign.html as headless Chromium reads it: every case's row in the
    by-fault table, the undetected cases first under their own heading,
    every link landing on an element, every table within the window."""
    with open(os.path.join(d, "campaign.html"), encoding="utf-8") as f:
        page = f.read()
    measured = os.path.join(d, "measured.html")
    with open(measured, "w", encoding="utf-8") as f:
        f.write(page.replace("</body>", MEASURE + "</body>"))
    views = {}
    for width in WIDTHS:
        with tempfile.TemporaryDirectory() as profile:
            argv = [chromium, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile]
            if os.geteuid() == 0:
                argv.append("--no-sandbox")   # Chromium refuses to run as root in its sandbox
            p = subprocess.run(argv + ["--window-size=%d,900" % width, "--dump-dom", "file://" + measured],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=120)
        if not check(p.returncode == 0 and "</html>" in p.stdout,
                     "Chromium could not show campaign.html at %d pixels: exit %d" % (width, p.returncode)):
            return
        views[width] = view = PageView(p.stdout)
        if check(view.measured is not None, "the page was not measured in the browser"):
            m = json.loads(view.measured)
            check(m["window"] == width and m["page"] <= width and all(t <= width for t in m["tables"]),
                  "at %d pixels: the page %d wide, the tables end at %s (window %d)" %
                  (width, m["page"], m["tables"], m["window"]))
    view = views[WIDTHS[0]]
    titles = [sec["title"] for sec in view.sections]
    check(titles[:2] == ["Faults the tests do not see", "By fault"], "in the browser the page's headings are %s" % titles)
    if len(view.sections) >= 2:
        check([l[len("case-"):] for l in view.sections[0]["links"]] == undetected,
              "in the browser the first list names %s, the undetected are %s" % (view.sections[0]["links"], undetected))
        rows = [r[len("case-"):] for r in view.sections[1]["rows"] if r]
        check(rows == cases, "in the browser the by-fault table holds %d case rows of %d" % (len(rows), len(cases)))
    lost = sorted(set(view.links) - view.ids)
    check(view.links and not lost, "in the browser these links land nowhere: %s" % lost[:5])
    # Each case's row links to its report and its console log, which are
    # there beside the page.
    for n in cases:
        for f in ("cases/%s.json" % n, "cases/%s.log" % n):
            check(f in view.files and os.path.exists(os.path.join(d, f)), "%s: no link to %s, or no such file" % (n, f))
    # Each case's command on a row of its own under the case's.
    rows = view.sections[1]["rows"] if len(view.sections) >= 2 else []
    own = [rows[i + 1] for i, r in enumerate(rows[:-1]) if r and r.startswith("case-")]
    check(len(own) == len(cases) and all(o is None for o in own) and view.commands == len(cases),
          "the by-fault table's commands are not each on a row of their own (%d of %d)" % (view.commands, len(cases)))


def main():
    sim = sys.argv[1]
    chromium = shutil.which("chromium")
    if chromium is None:
        print("campaign_page: Chromium is not installed (Debian's chromium): skipped")
        return 77
    with tempfile.TemporaryDirectory() as work:
        d = os.path.join(work, "camp")
        p = subprocess.run([sim, "--campaign", d, "-j", JOBS], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if not check(p.returncode == 0, "--campaign: exit %d: %s" % (p.returncode, p.stderr)):
            print("FAIL:", failures[0])
            return 1
        with open(os.path.join(d, "campaign.json"), encoding="utf-8") as f:
            js = json.load(f)
        cases = [c["case"] for c in js["by_fault"]]
        browser_check(chromium, d, cases, [c["case"] for c in js["by_fault"] if c.get("detected") is False])
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
