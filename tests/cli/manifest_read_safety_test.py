#!/usr/bin/env python3
"""Manifests read back as an adversary would have them: hostile names and
crafted lines, never echoed raw; and a check and a manifest that go on
past what cannot be read, naming it.

Usage: manifest_read_safety_test.py PELORIN_SCAN ORACLE_TOOL MAN_PAGE [STALL_FUSE]

As root, in a mount namespace of its own (private_namespace.py), where
nothing the tests try can touch the machine's.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import private_namespace

private_namespace.enter()
import cli_support as cli  # noqa: E402  (its programs: the copies, when in the namespace)
from cli_support import NOBODY, SCAN, Fixture, read_lines, run  # noqa: E402


def copy_by_descriptors(source, target):
    """Copies a tree as deep as it goes: cp and tar name each file by its
    whole path, which stops at PATH_MAX."""
    def copy(source_fd, target_fd):
        for entry in os.scandir(source_fd):
            if entry.is_dir(follow_symlinks=False):
                os.mkdir(entry.name, dir_fd=target_fd)
                inner_source = os.open(entry.name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=source_fd)
                inner_target = os.open(entry.name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=target_fd)
                try:
                    copy(inner_source, inner_target)
                finally:
                    os.close(inner_source)
                    os.close(inner_target)
            else:
                source_file = os.open(entry.name, os.O_RDONLY, dir_fd=source_fd)
                target_file = os.open(entry.name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=target_fd)
                with open(source_file, "rb") as f, open(target_file, "wb") as g:
                    g.write(f.read())
    source_fd = os.open(source, os.O_RDONLY | os.O_DIRECTORY)
    target_fd = os.open(target, os.O_RDONLY | os.O_DIRECTORY)
    try:
        copy(source_fd, target_fd)
    finally:
        os.close(source_fd)
        os.close(target_fd)



class GoingOnPastWhatCannotBeRead(Fixture):
    """A check and a manifest read everything that can be read, and name
    each file and directory that cannot, in order with the rest."""

    def test_every_difference_and_every_unreadable_path_is_named(self):
        where = tempfile.mkdtemp(prefix="pelorin-goes-on-")
        os.chmod(where, 0o777)  # written by another user
        self.addCleanup(shutil.rmtree, where)
        os.makedirs(self.path("closed"))
        for name in ("closed/inside", "locked", "changed", "gone", "sub/locked too"):
            with open(self.path(name), "wb") as f:
                f.write(os.urandom(3000))
        manifest = os.path.join(where, "source.sfv")
        self.assertEqual(run(SCAN, "-q", "--manifest", manifest, self.dir).returncode, 0)
        before = os.stat(self.path("changed"))
        with open(self.path("changed"), "r+b") as f:
            f.write(b"!")
        os.utime(self.path("changed"), ns=(before.st_atime_ns, before.st_mtime_ns + 3 * 10**9))
        os.remove(self.path("gone"))
        with open(self.path("added"), "wb") as f:
            f.write(b"new")
        for name in ("locked", "sub/locked too"):
            os.chmod(self.path(name), 0)
        os.chmod(self.path("closed"), 0)
        expected_lines = {"modified: changed", "missing: gone", "new: added", "unreadable: closed/: Permission denied",
                          "unreadable: locked: Permission denied", "unreadable: sub/locked too: Permission denied"}
        for args in ([], ["--sequential"]):
            with self.subTest(args=args):
                got = run(SCAN, "-q", *args, "--check", manifest, self.dir, user=NOBODY)
                self.assertEqual(got.returncode, 1, got.stderr)
                lines = got.stdout.decode().splitlines()
                self.assertEqual(set(lines[:-1]), expected_lines)
                self.assertEqual(lines[-1], "0 damaged, 1 modified, 0 moved, 1 missing, 1 new, 3 unreadable, 0 unchecked, of 7 files: "
                                 "not everything could be checked")
                result = json.loads(run(SCAN, "-q", *args, "--json", "--check", manifest, self.dir,
                                        user=NOBODY).stdout)
                self.assertEqual(sorted(u["path"] for u in result["unreadable"]),
                                 ["closed/", "locked", "sub/locked too"])
                self.assertEqual((result["modified"], result["missing"], result["new"]), (["changed"], ["gone"], ["added"]))
        # A manifest of what can be read: the rest named in it, no drive CRC,
        # and a check against it says which files it has no CRC for.
        partial = os.path.join(where, "partial.sfv")
        got = run(SCAN, "-q", "--json", "--manifest", partial, self.dir, user=NOBODY)
        self.assertEqual(got.returncode, 1, got.stderr)
        self.assertIsNone(json.loads(got.stdout)["crc"])
        lines = read_lines(partial)
        self.assertIn(b"; unreadable: closed/: Permission denied", lines)
        self.assertTrue(lines[-3].startswith(b"; incomplete: 3 unreadable, "), lines[-3])
        self.assertFalse(any(line.startswith(b"; drive ") for line in lines))
        for name in ("locked", "sub/locked too"):
            os.chmod(self.path(name), 0o644)
        os.chmod(self.path("closed"), 0o755)
        got = run(SCAN, "-q", "--check", partial, self.dir)
        self.assertEqual(got.returncode, 1, got.stderr)
        self.assertEqual(sorted(got.stdout.decode().splitlines()[:-1]),
                         ["unchecked: closed/inside (no CRC in the manifest)",
                          "unchecked: locked (no CRC in the manifest)",
                          "unchecked: sub/locked too (no CRC in the manifest)"])


    @unittest.skipUnless(cli.STALL_FUSE and os.access("/dev/fuse", os.R_OK | os.W_OK), "needs the test FUSE daemon")
    def test_a_file_that_fails_with_eio_in_the_middle_of_a_tree(self):
        where = tempfile.mkdtemp(prefix="pelorin-eio-")
        self.addCleanup(shutil.rmtree, where)
        manifest = os.path.join(where, "m.sfv")
        with cli.stall_drive(self, "eio-in-a-tree") as (mount_point, _, _):
            for args in ([], ["--sequential"]):
                with self.subTest(args=args):
                    got = run(SCAN, "-q", *args, "--manifest", manifest, mount_point)
                    self.assertEqual(got.returncode, 1, got.stderr)
                    self.assertIn(b"pelorin-scan: unreadable: b: Input/output error\n", got.stderr)
                    files = [line.split(b" ")[0] for line in read_lines(manifest) if line and not line.startswith(b";")]
                    self.assertEqual(files, [b"a", b"c"])
                    got = run(SCAN, "-q", *args, "--check", manifest, mount_point)
                    self.assertEqual((got.returncode, got.stdout.decode().splitlines()[0]),
                                     (1, "unreadable: b: Input/output error"), got.stdout + got.stderr)



class ReadingAManifest(Fixture):
    """Every name a scan meets comes back from its manifest; nothing else in
    a manifest is taken, and nothing from one reaches a terminal raw."""

    def made_manifest(self):
        """A directory of its own (readable by all), and in it the fixture's
        manifest."""
        where = tempfile.mkdtemp(prefix="pelorin-read-")
        os.chmod(where, 0o755)
        self.addCleanup(shutil.rmtree, where)
        manifest = os.path.join(where, "m.sfv")
        self.assertEqual(run(SCAN, "-q", "--manifest", manifest, self.dir).returncode, 0)
        return where, manifest

    HOSTILE = [
        b";leading semicolon",
        b"; drive 00000000 0",
        b"esc\x1b]0;title\x07",
        b"carriage\rreturn",
        b"new\nline",
        b"tab\tand\\backslash",
        b"del\x7f",
        b"c1\xc2\x85next",
        b"latin1 \xe9",
        b"overlong \xc0\xaf",
        b"surrogate \xed\xa0\x80",
        "composed \u00e9 decomposed e\u0301".encode(),
    ]

    def test_hostile_names_come_back_from_their_manifest(self):
        try:
            self.hostile_names_come_back()
        finally:  # deeper than the fixture's clean-up can name
            subprocess.run(["rm", "-rf", self.path("deep")])

    def hostile_names_come_back(self):
        os.makedirs(self.path(";dir"))
        for i, name in enumerate(self.HOSTILE):
            with open(os.path.join(self.dir.encode(), name), "wb") as f:
                f.write(os.urandom(100 + i))
            with open(os.path.join(self.dir.encode(), b";dir", name), "wb") as f:
                f.write(os.urandom(7 + i))
        # A path of 70,000 bytes, deeper than PATH_MAX lets one name at once.
        deep = self.path("deep")
        os.mkdir(deep)
        fd = os.open(deep, os.O_RDONLY)
        for _ in range(280):
            os.mkdir("d" * 249, dir_fd=fd)
            inner = os.open("d" * 249, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = inner
        with open(os.open("last", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "wb") as f:
            f.write(b"far down")
        os.close(fd)
        where = tempfile.mkdtemp(prefix="pelorin-hostile-")
        self.addCleanup(subprocess.run, ["rm", "-rf", where])
        manifest = os.path.join(where, "m.sfv")
        got = run(SCAN, "-q", "--manifest", manifest, self.dir)
        self.assertEqual(got.returncode, 0, got.stderr)
        lines = read_lines(manifest)
        self.assertTrue(any(len(line) > 70000 for line in lines))
        self.assertFalse(any(line.startswith(b";") and b"semicolon" in line for line in lines))
        files = 2 + 2 * len(self.HOSTILE) + 1
        checked = run(SCAN, "-q", "--check", manifest, self.dir)
        self.assertEqual((checked.returncode, checked.stdout), (0, b"all %d files match\n" % files), checked.stderr)
        copy = os.path.join(where, "copy")
        os.mkdir(copy)
        copy_by_descriptors(self.dir, copy)
        checked = run(SCAN, "-q", "--check", manifest, copy)  # perhaps listed in another order
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertTrue(checked.stdout.startswith(b"all %d files match" % files), checked.stdout)
        # Each differs once: every line of the report is escaped.
        subprocess.run(["rm", "-rf", os.path.join(copy, ";dir")], check=True)
        checked = run(SCAN, "-q", "--check", manifest, copy)
        self.assertEqual(checked.returncode, 3)
        missing = [line for line in checked.stdout.split(b"\n") if line.startswith(b"missing: ")]
        self.assertEqual(len(missing), len(self.HOSTILE))
        for raw in (b"\x1b", b"\r", b"\x7f", b"\xc2\x85", b"\xff", b"\x00"):
            self.assertNotIn(raw, checked.stdout + checked.stderr)

    def test_crafted_lines_are_refused_naming_the_line_and_never_echoed_raw(self):
        where, good = self.made_manifest()
        lines = read_lines(good)
        at = next(i for i, line in enumerate(lines) if line and not line.startswith(b";"))
        path, crc = lines[at].rsplit(b" ", 1)
        cases = [
            ("an escape sequence", b"a\x1b]0;owned\x07 " + crc),
            ("a carriage return", b"a\rb " + crc),
            ("a NUL", b"a\x00b " + crc),
            ("DEL", b"a\x7f " + crc),
            ("a C1 control", b"a\xc2\x9b31m " + crc),
            ("overlong UTF-8", b"a\xc0\xaf " + crc),
            ("a surrogate", b"a\xed\xa0\x80 " + crc),
            ("an escape in the CRC", path + b" \x1b[31m"),
        ]
        for what, line in cases:
            with self.subTest(what):
                bad = os.path.join(where, "bad\x1b[2J.sfv")  # the manifest's own name too
                with open(bad, "wb") as f:
                    f.write(b"\n".join(lines[:at] + [line] + lines[at + 1:]))
                for json_flag in ([], ["--json"]):
                    got = run(SCAN, "-q", *json_flag, "--check", bad, self.dir)
                    self.assertEqual(got.returncode, 2, got.stderr)
                    self.assertIn(b":%d: " % (at + 1), got.stderr)
                    self.assertNotIn(b"\x1b", got.stdout + got.stderr)
                    self.assertNotIn(b"\r", got.stdout + got.stderr)
                    if json_flag:
                        result = json.loads(got.stdout)
                        self.assertIsNone(result["files"])
                        self.assertIn(":%d: " % (at + 1), result["error"]["reason"])
                    else:
                        self.assertEqual(got.stdout, b"")

    def test_a_bom_is_taken_and_options_that_do_not_apply_are_refused(self):
        _, manifest = self.made_manifest()
        with open(manifest, "rb") as f:
            text = f.read()
        with open(manifest, "wb") as f:
            f.write(b"\xef\xbb\xbf" + text)
        got = run(SCAN, "-q", "--check", manifest, self.dir)
        self.assertEqual((got.returncode, got.stdout), (0, b"all 2 files match\n"), got.stderr)
        refused = [
            ["--check", manifest, "--expect", self.crc, self.dir],
            ["--check", manifest, "--order", "name", self.dir],
            ["--check", "--json", manifest, self.dir],
            ["--manifest", "-", "--json", self.dir],
        ]
        for args in refused:
            with self.subTest(args=args):
                got = run(SCAN, "-q", *args)
                self.assertEqual(got.returncode, 2, got.stdout + got.stderr)
                self.assertTrue(got.stderr.startswith(b"pelorin-scan: "), got.stderr)
        # Options anywhere among the operands, as getopt takes them.
        got = run(SCAN, self.dir, "--check", manifest, "-q", "--json")
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertIsNone(json.loads(got.stdout)["error"])

    def test_json_is_one_object_whatever_the_outcome(self):
        where, manifest = self.made_manifest()
        with open(self.path("sub", "locked"), "w") as f:
            f.write("x")
        os.chmod(self.path("sub", "locked"), 0)
        cases = [
            ("a check that cannot read a file", ["--check", manifest, self.dir], 1),
            ("a manifest that is not there", ["--check", os.path.join(where, "none.sfv"), self.dir], 2),
            ("a check of a directory that is not there", ["--check", manifest, os.path.join(where, "none")], 2),
            ("a manifest that cannot be written", ["--manifest", "/proc/version", self.dir], 1),
        ]
        for what, args, status in cases:
            with self.subTest(what):
                got = run(SCAN, "-q", "--json", *args, user=NOBODY)
                self.assertEqual(got.returncode, status, got.stderr)
                result = json.loads(got.stdout)
                # A check goes on past what it cannot read, and lists it.
                failure = result["unreadable"][0] if result.get("unreadable") else result["error"]
                self.assertIsNotNone(failure)
                self.assertIn("reason", failure)



if __name__ == "__main__":
    del sys.argv[1:]
    unittest.main(verbosity=2)
