#!/usr/bin/env python3
"""The failure campaign twice: on the firmware built into the simulator and
on the board image (--campaign DIR --image IMAGE). The two campaigns must
agree case by case: exit status, every test's verdict and failure line,
the test in progress at a stop, the failure lines of the console, whether
the flash's sub-sector and the clock's time were kept, the faults that
never acted and whether the fault was seen; board times may differ, and so
may the kind of stop, as for the twins of one run (an access no device
answers is a bus fault in the sandbox build, the external abort whose
handler halts the core on the image). Every difference is listed. The
image's tables must say they describe the image.

usage: campaign_twins.py SIM IMAGE"""
import json
import os
import subprocess
import sys
import tempfile

COMPARED = ["report", "exit_code", "tests", "test_in_progress", "failure_lines", "flash_subsector_kept",
            "rtc_time_kept", "unused_faults", "detected"]


def campaign(sim, directory, extra):
    p = subprocess.run([sim, "--campaign", directory] + extra, capture_output=True, text=True, timeout=1500)
    path = os.path.join(directory, "campaign.json")
    if not os.path.exists(path):
        raise SystemExit("campaign_twins: no tables from %s (exit %d): %s" % (" ".join(extra) or "the sandbox build",
                                                                             p.returncode, p.stderr.strip()))
    with open(path) as f:
        return p.returncode, json.load(f)


def main():
    sim, image = sys.argv[1:3]
    if not os.access(sim, os.X_OK):
        print("campaign_twins: %s is not built: skipped" % sim)
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        code_s, sand = campaign(sim, os.path.join(tmp, "sandbox"), [])
        code_i, img = campaign(sim, os.path.join(tmp, "image"), ["--image", image])
        with open(os.path.join(tmp, "image", "campaign.md")) as f:
            page = f.read()
        found = []
        # One build per directory: the image's run is not merged without
        # the image, and its tables stay as they were.
        with open(os.path.join(tmp, "image", "campaign.json"), "rb") as f:
            tables = f.read()
        p = subprocess.run([sim, "--campaign-merge", os.path.join(tmp, "image")], capture_output=True, text=True,
                           timeout=300)
        with open(os.path.join(tmp, "image", "campaign.json"), "rb") as f:
            kept = f.read() == tables
        if p.returncode != 2 or "run on the board image '%s'" % os.path.realpath(image) not in p.stderr or not kept:
            found.append("a merge of the image's run without --image: exit %d, %r, tables kept %s" %
                         (p.returncode, p.stderr[-300:], kept))
        # Every listed case runs on the image, named absolutely.
        listed = subprocess.run([sim, "--campaign-list", os.path.join(tmp, "list"), "--image", image],
                                capture_output=True, text=True, timeout=300).stdout.splitlines()
        wanted = "--image " + os.path.realpath(image)
        if not listed or any(wanted not in line for line in listed):
            found.append("--campaign-list --image: lines without '%s'" % wanted)
    if code_s != code_i:
        found.append("the campaign's exit status: %d for the sandbox build, %d for the image" % (code_s, code_i))
    if img.get("image", "").split(",")[0] != os.path.basename(image) or "on the board image" not in page:
        found.append("the image's tables do not say they describe %s" % os.path.basename(image))
    if "image" in sand:
        found.append("the sandbox build's tables name an image")
    # Every command of the image's tables rehearses the case on the image.
    for name, tables, wanted in (("image", img, True), ("sandbox build", sand, False)):
        commands = [c["command"] for c in tables["by_fault"]] + [h["command"] for e in tables["dictionary"] for h in e["cases"]]
        if any(c.endswith(" --image IMAGE") != wanted for c in commands):
            found.append("the %s's tables: commands %s --image IMAGE" % (name, "without" if wanted else "with"))
    by_s = {e["case"]: e for e in sand["by_fault"]}
    by_i = {e["case"]: e for e in img["by_fault"]}
    if set(by_s) != set(by_i):
        found.append("cases only in one: %s" % sorted(set(by_s) ^ set(by_i)))
    for name in sorted(set(by_s) & set(by_i)):
        for key in COMPARED:
            a, b = by_s[name].get(key), by_i[name].get(key)
            if a != b:
                found.append("%s: %s: %r in the sandbox build, %r on the image" % (name, key, a, b))
    for f in found:
        print(f)
    print("%d cases, %d differences" % (len(by_s), len(found)))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
