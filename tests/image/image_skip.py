#!/usr/bin/env python3
"""The image's core skips the turns of a poll loop while what it reads
cannot change: a run with the skip and one without (BOARDTEST_IMAGE_NO_SKIP
set) must give the same reports to the byte: the summary, the JSON report
(console, verdicts, board times, instructions, bus accesses, the debug
channel's status reads) and the value change dump. Both runs count the
turns the core made at once (BOARDTEST_IMAGE_POLL_STATS: the JSON member
image's poll_turns_skipped, left out of the comparison): the run without
the skip must make none, and the run with it some where a loop may be
skipped and none where each turn must run.

  - the default pass of the board image (each character's wait for the
    host, the console UART's flag waits, the push-button waits);
  - the RTC test cut short by the limit inside one of its delays (a counter
    loop the core runs at its MRS);
  - the push-button test with nobody at the board: each of its three waits
    gives up after its 50,000,000 reads; and the same cut short by the
    board-time limit inside the first wait;
  - delay_probe.elf: delays' counter loops to deadlines 1 to 400 ticks
    ahead, some of whose reads land exactly on the deadline;
  - poll_probe.elf with no host: a counted poll of the debug channel that
    may be skipped and one with a store in its body that must run in full,
    to the end and cut short by the limit inside the skipped loop;
  - device_poll_probe_*.elf: a poll of the push buttons' data register
    (skipped, to the end and cut short by the limit), the same with a store
    in its body, and one of the console UART's data register, whose reads
    pop its receive FIFO (both run in full).

usage: image_skip.py SIM IMAGE PROBE_DIR"""
import os
import re
import subprocess
import sys
import tempfile

STAT = re.compile(rb', "poll_turns_skipped": (\d+)')


def run(sim, opts, tmp, skip):
    env = dict(os.environ)
    env.pop("BOARDTEST_IMAGE_NO_SKIP", None)
    env["BOARDTEST_IMAGE_POLL_STATS"] = "1"
    if not skip:
        env["BOARDTEST_IMAGE_NO_SKIP"] = "1"
    tag = "skip" if skip else "noskip"
    json_path, vcd_path = os.path.join(tmp, tag + ".json"), os.path.join(tmp, tag + ".vcd")
    out = subprocess.run([sim, "--json", json_path, "--vcd", vcd_path] + opts, env=env, capture_output=True,
                         timeout=900)
    with open(json_path, "rb") as f:
        report = f.read()
    with open(vcd_path, "rb") as f:
        vcd = f.read()
    stats = STAT.findall(report)
    skipped = int(stats[0]) if len(stats) == 1 else None
    return STAT.sub(b"", report), vcd, out.stdout + out.stderr, out.returncode, skipped


def main():
    sim, image, probes = sys.argv[1:4]
    if not os.access(sim, os.X_OK):
        print("image_skip: %s is not built: skipped" % sim)
        return 77
    probe = lambda name: os.path.join(probes, name + ".elf")
    bad = 0
    with tempfile.TemporaryDirectory() as tmp:
        nobody = os.path.join(tmp, "nobody")
        open(nobody, "w").close()
        # name: options, what the report holds, whether turns are skipped
        cases = {
            "default pass": (["--image", image], b'"result":', True),
            "buttons, nobody at the board": (["--test", "buttons", "--operator", nobody, "--image", image],
                                             b"Button read timeout", True),
            "buttons, the limit inside the first wait":
                (["--test", "buttons", "--operator", nobody, "--board-time-limit", "1", "--image", image],
                 b'"stop":"time limit"', True),
            "the RTC test's delays, the limit inside one": (["--test", "rtc", "--board-time-limit", "2.5",
                                                            "--image", image], b'"stop":"time limit"', True),
            "debug channel, no host, to the end": (["--no-host", "--image", probe("poll_probe")],
                                                   b'"message":"main returned 299999"', True),
            "debug channel, no host, the limit inside the skipped loop":
                (["--no-host", "--board-time-limit", "0.01", "--image", probe("poll_probe")],
                 b'"stop":"time limit"', True),
            "delays to deadlines a tick apart": (["--image", probe("delay_probe")],
                                                 b'"message":"main returned 0"', True),
            "button register, to the end": (["--operator", nobody, "--image", probe("device_poll_probe_steady")],
                                            b'"message":"main returned 0"', True),
            "button register, the limit inside the skipped loop":
                (["--operator", nobody, "--board-time-limit", "0.01", "--image", probe("device_poll_probe_steady")],
                 b'"stop":"time limit"', True),
            "button register, a store in the loop": (["--operator", nobody, "--image",
                                                      probe("device_poll_probe_store")],
                                                     b'"message":"main returned 1999999"', False),
            "UART data register (a FIFO pop)": (["--operator", nobody, "--image", probe("device_poll_probe_fifo")],
                                                b'"message":"main returned 0"', False),
        }
        for name, (opts, expect, skips) in cases.items():
            opts = ["--quiet"] + opts
            with_skip = run(sim, opts, tmp, True)
            without = run(sim, opts, tmp, False)
            problems = []
            for what, a, b in (("JSON reports", with_skip[0], without[0]), ("value change dumps", with_skip[1],
                                                                            without[1]),
                               ("summaries", with_skip[2], without[2]), ("exit statuses", with_skip[3], without[3])):
                if a != b:
                    problems.append("the %s differ" % what)
            if expect not in with_skip[0]:
                problems.append("no %s in the report" % expect.decode())
            if without[4] != 0:
                problems.append("%s turns skipped with the skip off" % without[4])
            if with_skip[4] is None or (with_skip[4] > 0) != skips:
                problems.append("%s turns skipped, where %s" % (with_skip[4], "some should be" if skips else
                                                               "every turn must run"))
            print("%s: %s" % (name, "; ".join(problems) or "the same, %d turns skipped" % with_skip[4]))
            bad += 1 if problems else 0
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
