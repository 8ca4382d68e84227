#!/usr/bin/env python3
"""The guide's links lead somewhere: every relative link of README.md and
docs/*.md names a file of the project, and every #anchor a heading of it.

Usage: links_test.py PROJECT_DIR
"""
import glob
import os
import re
import sys
import unittest

ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")


def anchors(path):
    """The anchors a Markdown file's headings give, as GitHub makes them."""
    found = set()
    in_code = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("```"):
                in_code = not in_code
            if in_code or not line.startswith("#"):
                continue
            title = line.lstrip("#").strip().lower()
            found.add(re.sub(r"[^\w\- ]", "", title).replace(" ", "-"))
    return found


def links(path):
    in_code = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.lstrip().startswith("```"):
                in_code = not in_code
            if not in_code:
                for target in LINK.findall(line):
                    yield number, target


class Links(unittest.TestCase):
    def test_every_relative_link_and_anchor_resolves(self):
        pages = [os.path.join(ROOT, "README.md")] + sorted(glob.glob(os.path.join(ROOT, "docs", "*.md")))
        self.assertGreater(len(pages), 1)
        for page in pages:
            for number, target in links(page):
                if re.match(r"[a-z]+:", target):
                    continue  # another site's
                with self.subTest(page=os.path.relpath(page, ROOT), line=number, link=target):
                    path, _, anchor = target.partition("#")
                    resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                    self.assertTrue(os.path.exists(resolved), resolved)
                    if anchor:
                        self.assertIn(anchor, anchors(resolved))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
