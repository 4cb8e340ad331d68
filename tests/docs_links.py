#!/usr/bin/env python3
"""Every relative link of README.md and docs/*.md leads somewhere: the file
it names exists, and the heading it names after '#' is one of that file's
headings (as the rendered page anchors them)."""
import glob
import os
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def anchor(heading, seen):
    """A heading's anchor: lower case, code marks and punctuation dropped,
    blanks turned into dashes; a repeated one numbered."""
    text = heading.replace("`", "").strip().lower()
    slug = re.sub(r"[^\w\- ]", "", text).replace(" ", "-")
    n = seen.get(slug, 0)
    seen[slug] = n + 1
    return slug if n == 0 else "%s-%d" % (slug, n)


def anchors(path):
    seen, out = {}, set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"#+ (.*)", line)
            if m:
                out.add(anchor(m.group(1), seen))
    return out


def main():
    top = sys.argv[1]
    pages = [os.path.join(top, "README.md")] + sorted(glob.glob(os.path.join(top, "docs", "*.md")))
    bad, links = [], 0
    for page in pages:
        with open(page, encoding="utf-8") as f:
            text = f.read()
        for n, line in enumerate(text.split("\n"), 1):
            for target in LINK.findall(line):
                if re.match(r"[a-z]+:", target):
                    continue   # a URL: not ours to check here
                links += 1
                path, _, frag = target.partition("#")
                dest = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                where = "%s:%d: %s" % (os.path.relpath(page, top), n, target)
                if not os.path.exists(dest):
                    bad.append(where + ": no such file")
                elif frag and (not dest.endswith(".md") or frag not in anchors(dest)):
                    bad.append(where + ": no heading '#%s' there" % frag)
    for b in bad:
        print("FAIL: " + b)
    print("docs links: %d checked, %s" % (links, "ok" if not bad else "%d broken" % len(bad)))
    return 1 if bad or links == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
