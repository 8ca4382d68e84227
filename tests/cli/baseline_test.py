#!/usr/bin/env python3
"""A baseline kept over time: a check tells damage from edits, names moves
and renames, takes one name in two Unicode forms for one file, keeps names
that differ only by case apart, and raises no alarm over a copy whose file
system keeps coarser times. On real file systems: ext4 and btrfs in loop
images, and exFAT (case-insensitive, times in whole seconds) through its
FUSE driver.

Usage: baseline_test.py PELORIN_SCAN ORACLE_TOOL MAN_PAGE [STALL_FUSE]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unicodedata
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_support import SCAN, run  # noqa: E402

AS_ROOT = os.geteuid() == 0
NFC_NAME = unicodedata.normalize("NFC", "Fr\u00e9d\u00e9ric.txt")
NFD_NAME = unicodedata.normalize("NFD", NFC_NAME)
SECOND = 10**9
FIXED_TIME = 1_767_323_045 * SECOND + 123_456_789  # 2026-01-02T03:04:05.123456789Z


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def flip_first_byte(path, seconds_later):
    """Changes one byte; the modification time is put back where it was, or
    moved on by `seconds_later`."""
    before = os.stat(path)
    with open(path, "r+b") as f:
        first = f.read(1)
        f.seek(0)
        f.write(bytes([first[0] ^ 0x55]))
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns + seconds_later * SECOND))


def touch_later(path):
    before = os.stat(path)
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns + 100 * SECOND))


def rename(copy, old, new):
    os.makedirs(os.path.dirname(os.path.join(copy, new)), exist_ok=True)
    os.rename(os.path.join(copy, old), os.path.join(copy, new))


def strip_times(manifest):
    """The manifest as releases before times wrote it: "; SIZE" only, their
    heading, and no check line."""
    with open(manifest, encoding="utf-8") as f:
        lines = f.read().splitlines()
    lines[1] = "; each file's size in bytes, then its line"
    with open(manifest, "w", encoding="utf-8") as f:
        for line in lines:
            parts = line.split(" ")
            if len(parts) == 3 and parts[0] == ";" and parts[1].isdigit():
                line = "; " + parts[1]
            if not line.startswith("; check "):
                f.write(line + "\n")


# Each case: its name, the file systems it runs on (None: all), files added
# to the usual tree, what is done to the copy, and the differences expected
# (a function of the copy where they depend on it).
CASES = [
    ("bytes changed, time put back: damaged", None, {},
     lambda copy: flip_first_byte(os.path.join(copy, "photo"), 0), {"damaged": ["photo"]}),
    ("bytes and time changed: modified", None, {},
     lambda copy: flip_first_byte(os.path.join(copy, "doc"), 3), {"modified": ["doc"]}),
    ("only the time changed: a match", None, {},
     lambda copy: touch_later(os.path.join(copy, "notes")), {}),
    ("a file renamed: moved", None, {},
     lambda copy: rename(copy, "notes", "notes, renamed"), {"moved": [{"from": "notes", "to": "notes, renamed"}]}),
    ("a folder moved: each file moved", None, {},
     lambda copy: rename(copy, "album", "archive/2026/album"),
     {"moved": [{"from": "album/" + n, "to": "archive/2026/album/" + n} for n in ("x1", "x2", "x3")]}),
    ("a name in the other Unicode form: the same file", None, {},
     lambda copy: rename(copy, NFC_NAME, NFD_NAME), {"other_form": 1}),
    ("a name in the other Unicode form, and damaged", None, {},
     lambda copy: (flip_first_byte(os.path.join(copy, NFC_NAME), 0), rename(copy, NFC_NAME, NFD_NAME)),
     {"damaged": [NFC_NAME], "other_form": 1}),
    ("an empty file gone and another made: never a move", None, {},
     lambda copy: (os.remove(os.path.join(copy, "empty")), write(os.path.join(copy, "empty too"), b"")),
     {"missing": ["empty"], "new": ["empty too"]}),
    # Only one of two names that differ by case fits on a case-insensitive
    # drive: the other is missing, never matched away, and the one there
    # holds the bytes copied last, at the same time: damaged.
    ("names that differ only by case, copied to exFAT", {"exfat"},
     {"Read.me": b"upper" * 100, "read.me": b"lower" * 90}, lambda copy: None,
     lambda copy: {"missing": sorted({"Read.me", "read.me"} - set(os.listdir(copy))),
                   "damaged": sorted({"Read.me", "read.me"} & set(os.listdir(copy)))}),
]


class Baseline:
    """The cases on one file system; `mount_target` mounts an empty one."""

    def setUp(self):
        self.where = tempfile.mkdtemp(prefix="pelorin-baseline-")
        self.addCleanup(shutil.rmtree, self.where)
        self.target = os.path.join(self.where, "drive")
        os.mkdir(self.target)
        self.mount_target()

    def source_tree(self, extra):
        source = tempfile.mkdtemp(prefix="pelorin-baseline-source-")
        self.addCleanup(shutil.rmtree, source)
        files = {"photo": os.urandom(40000), "doc": os.urandom(3000), "notes": os.urandom(700),
                 "album/x1": os.urandom(5000), "album/x2": os.urandom(6000), "album/x3": os.urandom(7000),
                 NFC_NAME: os.urandom(300), "empty": b""}
        files.update(extra)
        for name, data in files.items():
            write(os.path.join(source, name), data)
            # One time for all, in the middle of a second: no case depends
            # on the clock's tick.
            os.utime(os.path.join(source, name), ns=(FIXED_TIME, FIXED_TIME))
        return source, len(files)

    def check(self, manifest, tree):
        got = run(SCAN, "-q", "--json", "--check", manifest, tree)
        return got.returncode, json.loads(got.stdout)

    def test_each_difference_is_told_for_what_it_is(self):
        for name, kinds, extra, change, expected in CASES:
            if kinds is not None and self.kind not in kinds:
                continue
            with self.subTest(case=name):
                source, files = self.source_tree(extra)
                manifest = os.path.join(self.where, "source.sfv")
                self.assertEqual(run(SCAN, "-q", "--manifest", manifest, source).returncode, 0)
                copy = os.path.join(self.target, "copy")
                shutil.rmtree(copy, ignore_errors=True)
                shutil.copytree(source, copy)  # times kept, as a backup tool keeps them
                change(copy)
                want = expected(copy) if callable(expected) else expected
                status, result = self.check(manifest, copy)
                got = {key: result[key] for key in ("damaged", "modified", "changed", "moved", "missing", "new")
                       if result[key]}
                if result["other_form"]:
                    got["other_form"] = result["other_form"]
                if "moved" in got:  # in the manifest's order, which is the drive's listing order
                    got["moved"] = sorted(got["moved"], key=lambda move: move["from"])
                self.assertEqual(got, want)
                self.assertEqual((status, result["files"]), (3 if set(want) - {"other_form"} else 0, files))
                # The same told between two manifests, without either drive.
                second = os.path.join(self.where, "copy.sfv")
                self.assertEqual(run(SCAN, "-q", "--manifest", second, copy).returncode, 0)
                between = self.check(manifest, second)[1]
                for key in ("damaged", "modified", "moved", "missing", "new", "other_form"):
                    self.assertEqual(between[key], result[key], key)
                os.remove(manifest)
                os.remove(second)

    def test_a_plain_copy_matches_whatever_the_file_system_keeps_of_times(self):
        source, files = self.source_tree({})
        manifest = os.path.join(self.where, "source.sfv")
        self.assertEqual(run(SCAN, "-q", "--manifest", manifest, source).returncode, 0)
        copy = os.path.join(self.target, "copy")
        shutil.copytree(source, copy)
        got = run(SCAN, "-q", "--check", manifest, copy)
        # Another file system lists in another order: the same files all the same.
        self.assertEqual(got.returncode, 0, got.stdout)
        self.assertRegex(got.stdout.decode(), r"^all %d files match(\n|; the same files, listed in another order)" % files)
        # A damaged file on it is still told from an edit.
        flip_first_byte(os.path.join(copy, "photo"), 0)
        flip_first_byte(os.path.join(copy, "doc"), 3)
        status, result = self.check(manifest, copy)
        self.assertEqual((status, result["damaged"], result["modified"]), (3, ["photo"], ["doc"]))

    def test_patterns_leave_out_what_they_match_and_a_check_applies_them_again(self):
        left_out = {"a.tmp": b"t" * 10, "deep/er/b.tmp": b"u" * 20, "cache/x": b"c" * 30,
                    "deep/cache/y": b"d" * 40, "top": b"p" * 50, "logs/2026/z": b"z" * 60}
        kept = {"keep.tmp": b"k" * 70, "deep/top": b"q" * 80, "logs.txt": b"l" * 90}
        source, files = self.source_tree({**left_out, **kept})
        patterns = os.path.join(self.where, "patterns")
        with open(patterns, "wb") as f:  # comments, blank lines and Windows line ends
            f.write(b"# caches and scratch\r\n*.tmp\r\n\r\n!keep.tmp\n**/cache/\n/top\n")
        manifest = os.path.join(self.where, "source.sfv")
        got = run(SCAN, "--order", "name", "--exclude-from", patterns, "--exclude", "logs/", "--manifest", manifest,
                  source)
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertIn(b"note: 5 exclusion patterns applied", got.stderr)
        with open(manifest, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("; exclude: *.tmp\n; exclude: !keep.tmp\n; exclude: **/cache/\n; exclude: /top\n"
                      "; exclude: logs/\n", text)
        listed = {line.rsplit(" ", 1)[0] for line in text.splitlines() if not line.startswith(";")}
        self.assertEqual(len(listed), files - len(left_out))
        self.assertFalse(listed & set(left_out))
        self.assertTrue(set(kept) <= listed)
        # The CRC is that of the tree without what the patterns match.
        bare = tempfile.mkdtemp(prefix="pelorin-baseline-bare-")
        self.addCleanup(shutil.rmtree, bare)
        shutil.copytree(source, os.path.join(bare, "t"))
        for name in left_out:
            os.remove(os.path.join(bare, "t", name))
        shutil.rmtree(os.path.join(bare, "t", "logs"))
        self.assertEqual(got.stdout.split()[:2], run(SCAN, "-q", "--order", "name", os.path.join(bare, "t")).stdout.split()[:2])
        # A copy with more of what the patterns match: nothing new.
        copy = os.path.join(self.target, "copy")
        shutil.copytree(source, copy)
        write(os.path.join(copy, "more", "cache", "w"), b"w")
        write(os.path.join(copy, "scratch.tmp"), b"s")
        status, result = self.check(manifest, copy)
        self.assertEqual((status, result["new"], result["missing"]), (0, [], []))
        # The same between two manifests: the first one's patterns apply.
        second = os.path.join(self.where, "copy.sfv")
        self.assertEqual(run(SCAN, "-q", "--order", "name", "--manifest", second, copy).returncode, 0)
        status, result = self.check(manifest, second)
        self.assertEqual((status, result["new"], result["missing"]), (0, [], []))
        # --exclude is the manifest's to give at a check, never the command's.
        refused = run(SCAN, "--check", manifest, "--exclude", "x", copy)
        self.assertEqual(refused.returncode, 2)

    def test_a_manifest_without_times_calls_other_bytes_changed(self):
        source, files = self.source_tree({})
        manifest = os.path.join(self.where, "old.sfv")
        self.assertEqual(run(SCAN, "-q", "--manifest", manifest, source).returncode, 0)
        strip_times(manifest)
        copy = os.path.join(self.target, "copy")
        shutil.copytree(source, copy)
        flip_first_byte(os.path.join(copy, "photo"), 0)
        got = run(SCAN, "-q", "--check", manifest, copy)
        self.assertEqual((got.returncode, got.stdout.decode()),
                         (3, "changed: photo\n0 damaged, 0 modified, 1 changed, 0 moved, 0 missing, 0 new, of %d files\n"
                          % files))


class BadPatterns(unittest.TestCase):
    """A pattern that cannot be, or a file of them that cannot be read, is
    refused before anything is read, naming where it came from."""

    def test_each_is_refused_with_its_place(self):
        where = tempfile.mkdtemp(prefix="pelorin-baseline-patterns-")
        self.addCleanup(shutil.rmtree, where)
        with open(os.path.join(where, "patterns"), "wb") as f:
            f.write(b"*.tmp\n# fine so far\nbad\tpattern\n")
        for args, message in (
                (["--exclude", "a\x01b"], b"--exclude a\\x01b: a pattern with a control character or bytes"),
                (["--exclude", "/"], b"--exclude /: a pattern that names nothing"),
                (["--exclude", b"caf\xe9/"], b"--exclude caf\\xE9/: a pattern with a control character or bytes"),
                (["--exclude-from", os.path.join(where, "patterns")], b"patterns:3: a pattern with a control character or bytes"),
                (["--exclude-from", os.path.join(where, "none")], b"none: cannot be read: No such file or directory"),
                (["--exclude", "--json"], b"--exclude needs a pattern")):
            with self.subTest(args=args):
                got = run(SCAN, "-q", *args, where)
                self.assertEqual((got.returncode, got.stdout), (2, b""))
                self.assertIn(message, got.stderr)


def make_image(where, size):
    image = os.path.join(where, "drive.img")
    with open(image, "wb") as f:
        f.truncate(size)
    return image


class InLoopImage(Baseline):
    """A file system the kernel mounts from a loop image: `mkfs` and `size`."""

    def mount_target(self):
        image = make_image(self.where, self.size)
        subprocess.run(self.mkfs + [image], check=True)
        subprocess.run(["mount", "-o", "loop", image, self.target], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", self.target])  # the loop device goes with it


@unittest.skipUnless(AS_ROOT and shutil.which("mkfs.ext4"), "needs root to mount an ext4 image")
class OnExt4(InLoopImage, unittest.TestCase):
    kind, mkfs, size = "ext4", ["mkfs.ext4", "-q", "-F"], 64 << 20


@unittest.skipUnless(AS_ROOT and shutil.which("mkfs.btrfs"), "needs root to mount a btrfs image")
class OnBtrfs(InLoopImage, unittest.TestCase):
    kind, mkfs, size = "btrfs", ["mkfs.btrfs", "-q", "-f"], 128 << 20


@unittest.skipUnless(AS_ROOT and shutil.which("mkfs.exfat") and shutil.which("mount.exfat-fuse"),
                     "needs root, exfatprogs and exfat-fuse")
class OnExfat(Baseline, unittest.TestCase):
    kind = "exfat"

    def mount_target(self):
        image = make_image(self.where, 64 << 20)
        subprocess.run(["mkfs.exfat", image], check=True, capture_output=True)
        loop = subprocess.run(["losetup", "--find", "--show", image], check=True, capture_output=True,
                              text=True).stdout.strip()
        self.addCleanup(subprocess.run, ["losetup", "-d", loop])
        subprocess.run(["mount.exfat-fuse", loop, self.target], check=True, capture_output=True)
        self.addCleanup(subprocess.run, ["umount", "-l", self.target])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
