#!/usr/bin/env python3
"""The image's core skips the turns of a poll loop while what it reads
cannot change: a run with the skip and one without (BOARDTEST_IMAGE_NO_SKIP
set) must give the same report to the byte: console, verdicts, board
times, instructions, bus accesses, the debug channel's status reads.

  - the default pass of the board image (each character's wait for the host);
  - poll_probe.elf with no host: a loop that may be skipped and one with a
    store in its body that must run in full, to the end and cut short by
    the board-time limit inside the skipped loop.

usage: image_skip.py SIM IMAGE POLL_PROBE"""
import os
import subprocess
import sys
import tempfile


def report(sim, opts, path, skip):
    env = dict(os.environ)
    env.pop("BOARDTEST_IMAGE_NO_SKIP", None)
    if not skip:
        env["BOARDTEST_IMAGE_NO_SKIP"] = "1"
    subprocess.run([sim, "--quiet", "--json", path] + opts, env=env, capture_output=True, text=True, timeout=900)
    with open(path, "rb") as f:
        return f.read()


def main():
    sim, image, probe = sys.argv[1:4]
    if not os.access(sim, os.X_OK):
        print("image_skip: %s is not built: skipped" % sim)
        return 77
    cases = {
        "default pass": (["--image", image], None),
        "no host, to the end": (["--no-host", "--image", probe], b'"message":"main returned 299999"'),
        "no host, the limit inside the skipped loop": (["--no-host", "--board-time-limit", "0.01", "--image", probe],
                                                        b'"stop":"time limit"'),
    }
    bad = 0
    with tempfile.TemporaryDirectory() as tmp:
        for name, (opts, expect) in cases.items():
            with_skip = report(sim, opts, os.path.join(tmp, "skip.json"), True)
            without = report(sim, opts, os.path.join(tmp, "noskip.json"), False)
            problems = []
            if with_skip != without:
                problems.append("the reports differ")
            if expect is not None and expect not in with_skip:
                problems.append("no %s in the report" % expect.decode())
            print("%s: %s" % (name, "; ".join(problems) or "the same"))
            bad += 1 if problems else 0
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
