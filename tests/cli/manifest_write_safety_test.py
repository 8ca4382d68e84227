#!/usr/bin/env python3
"""Manifests written as an adversary meets them: as root into shared
directories, devices and standard output, refused before the scan, raced,
and stopped by every signal, never written through another's link and
never leaving the file it made aside behind.

Usage: manifest_write_safety_test.py PELORIN_SCAN ORACLE_TOOL MAN_PAGE [STALL_FUSE]

As root, in a mount namespace of its own (private_namespace.py), where
nothing the tests try can touch the machine's.
"""
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import private_namespace

private_namespace.enter()
import cli_support as cli  # noqa: E402  (its programs: the copies, when in the namespace)
from cli_support import NOBODY, SCAN, Fixture, read_lines, run  # noqa: E402

AS_ROOT = cli.IS_ROOT


class WritingAManifest(Fixture):
    """Where a manifest goes: only a regular file or a new name is replaced,
    made aside exclusively; anything else is a stream or refused."""

    def shared_dir(self):
        where = tempfile.mkdtemp(prefix="pelorin-shared-")
        os.chmod(where, 0o1777)  # as /tmp is
        self.addCleanup(shutil.rmtree, where)
        return where

    @unittest.skipUnless(AS_ROOT, "needs root, as the danger is root's")
    def test_devices_and_standard_output_are_written_in_place(self):
        # A device node stays one: nothing is renamed over it.
        got = run(SCAN, "-q", "--manifest", "/dev/null", self.dir)
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode))
        # /dev/stdout, a link to the pipe: the manifest comes down the pipe,
        # then the result line.
        got = run(SCAN, "-q", "--manifest", "/dev/stdout", self.dir)
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertTrue(os.path.islink("/dev/stdout"))
        self.assertTrue(got.stdout.startswith(b"; pelorin-scan "), got.stdout)
        self.assertIn(b"; drive %s %d\n" % (self.crc.encode(), self.bytes), got.stdout)
        # "-" is standard output, with the result line beside it on stderr.
        got = run(SCAN, "-q", "--manifest", "-", self.dir)
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertTrue(got.stdout.startswith(b"; pelorin-scan "))
        self.assertEqual(got.stderr.decode().split()[:2], [self.crc, str(self.bytes)])
        self.assertFalse(os.path.exists("-"))
        # A FIFO: its reader gets the manifest.
        fifo = os.path.join(self.shared_dir(), "fifo")
        os.mkfifo(fifo)
        reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
        got = run(SCAN, "-q", "--manifest", fifo, self.dir)
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertIn(b"; drive %s" % self.crc.encode(), reader.communicate(timeout=30)[0])
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))

    @unittest.skipUnless(AS_ROOT, "needs root, as the danger is root's")
    def test_another_users_link_or_file_in_a_shared_directory_is_never_written_through(self):
        where = self.shared_dir()
        victim = os.path.join(tempfile.mkdtemp(prefix="pelorin-victim-"), "passwd")
        self.addCleanup(shutil.rmtree, os.path.dirname(victim))
        with open(victim, "w") as f:
            f.write("root:x:0:0\n")
        cases = [
            ("a link another user made at the manifest's name", "m1.sfv", "link"),
            ("a link at the name the file aside once had", "m2.sfv.partial", "link"),
            ("a file another user made at the manifest's name", "m3.sfv", "file"),
        ]
        for what, planted, kind in cases:
            with self.subTest(what):
                manifest = os.path.join(where, planted.replace(".partial", ""))
                made = os.path.join(where, planted)
                maker = "ln -s %s %s" % (victim, made) if kind == "link" else "echo theirs > %s" % made
                self.assertEqual(run("sh", "-c", maker, user=NOBODY).returncode, 0)
                got = run(SCAN, "-q", "--manifest", manifest, self.dir)
                with open(victim) as f:
                    self.assertEqual(f.read(), "root:x:0:0\n")
                if planted == "m1.sfv":
                    self.assertEqual(got.returncode, 1)
                    self.assertIn(b"Operation not permitted", got.stderr)
                    self.assertTrue(os.path.islink(manifest))
                else:
                    # Theirs is replaced by a file of root's that they cannot edit.
                    self.assertEqual(got.returncode, 0, got.stderr)
                    info = os.lstat(manifest)
                    self.assertTrue(stat.S_ISREG(info.st_mode))
                    self.assertEqual(info.st_uid, 0)
                    self.assertEqual(read_lines(manifest)[-3], b"; drive %s %d" % (self.crc.encode(), self.bytes))
                left = [n for n in os.listdir(where) if n.startswith(".pelorin-")]
                self.assertEqual(left, [])

    def test_what_cannot_be_written_is_refused_before_the_scan(self):
        unwritable = tempfile.mkdtemp(prefix="pelorin-unwritable-")
        self.addCleanup(shutil.rmtree, unwritable)
        os.chmod(unwritable, 0o755)
        cases = [
            ("a directory", [], os.path.dirname(unwritable), b"Is a directory"),
            ("a name ending in a slash", [], unwritable + "/x/", b"Is a directory"),
            ("a directory that is not there", [], os.path.join(unwritable, "no", "m.sfv"), b"No such file"),
        ]
        if AS_ROOT:
            cases.append(("a place this user cannot write", ["user"], os.path.join(unwritable, "m.sfv"),
                          b"Permission denied"))
        for what, how, manifest, reason in cases:
            with self.subTest(what):
                # The drive is one that would take long to read: refused
                # before reading means refused at once.
                got = run(SCAN, "-q", "--json", "--manifest", manifest, self.dir, user=NOBODY if how else None)
                self.assertEqual(got.returncode, 1, got.stderr)
                self.assertIn(reason, got.stderr)
                result = json.loads(got.stdout)  # one object, and a failure
                self.assertIsNone(result["crc"])
                self.assertEqual(result["error"]["writing"], True)
                self.assertEqual(os.listdir(unwritable), [])

    def test_a_manifest_inside_its_tree_never_reads_itself(self):
        manifest = self.path("sub", "tree.sfv")
        first = run(SCAN, "-q", "--manifest", manifest, self.dir)
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertEqual(first.stdout.decode().split()[:2], [self.crc, str(self.bytes)])
        again = run(SCAN, "-q", "--manifest", manifest, self.dir)  # the old manifest is there now
        self.assertEqual(again.stdout, first.stdout)
        self.assertNotIn(b"tree.sfv", b"\n".join(read_lines(manifest)))
        checked = run(SCAN, "-q", "--check", manifest, self.dir)
        self.assertEqual((checked.returncode, checked.stdout), (0, b"all 2 files match\n"), checked.stderr)

    def test_any_name_that_fits_and_a_write_error_with_its_own_cause(self):
        where = tempfile.mkdtemp(prefix="pelorin-names-")
        self.addCleanup(shutil.rmtree, where)
        long_name = os.path.join(where, "m" * 251 + ".sfv")  # 255 bytes, the most a name may have
        got = run(SCAN, "-q", "--manifest", long_name, self.dir)
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertTrue(os.path.isfile(long_name))
        if not AS_ROOT:
            return
        # A file system with no room: "No space left on device", nothing left.
        small = os.path.join(where, "small")
        os.mkdir(small)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8k", "small", small], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", small])
        for i in range(300):
            with open(self.path("n%03d-%s" % (i, "x" * 60)), "wb") as f:
                f.write(b"%d" % i)
        got = run(SCAN, "-q", "--manifest", os.path.join(small, "m.sfv"), self.dir)
        self.assertEqual(got.returncode, 1)
        self.assertIn(b"No space left on device", got.stderr)
        self.assertEqual(os.listdir(small), [])

    def test_concurrent_runs_leave_one_whole_manifest(self):
        manifest = os.path.join(tempfile.mkdtemp(prefix="pelorin-race-"), "m.sfv")
        self.addCleanup(shutil.rmtree, os.path.dirname(manifest))
        for i in range(40):
            with open(self.path("f%02d" % i), "wb") as f:
                f.write(os.urandom(5000 + i))
        runs = [subprocess.Popen([SCAN, "-q", "--manifest", manifest, self.dir], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE) for _ in range(6)]
        for scan in runs:
            _, err = scan.communicate(timeout=60)
            self.assertEqual(scan.returncode, 0, err)
        checked = run(SCAN, "-q", "--check", manifest, self.dir)
        self.assertEqual((checked.returncode, checked.stdout), (0, b"all 42 files match\n"), checked.stderr)
        self.assertEqual(os.listdir(os.path.dirname(manifest)), ["m.sfv"])

    @unittest.skipUnless(cli.STALL_FUSE and os.access("/dev/fuse", os.R_OK | os.W_OK), "needs the test FUSE daemon")
    def test_every_stop_signal_leaves_nothing_behind(self):
        for signal_number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal=signal_number.name), cli.stall_drive(self, "hung") as (mount_point, daemon, started):
                where = tempfile.mkdtemp(prefix="pelorin-stopped-")
                self.addCleanup(shutil.rmtree, where)
                scan = subprocess.Popen([SCAN, "-q", "--manifest", os.path.join(where, "m.sfv"), mount_point],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                started.append(scan)
                time.sleep(0.5)  # inside the read that never answers
                self.assertIsNone(scan.poll())
                self.assertEqual(len(os.listdir(where)), 1)  # the file aside
                scan.send_signal(signal_number)
                scan.stdout.read()  # closed as the program ends
                daemon.kill()
                self.assertEqual(scan.wait(timeout=10), 130)
                self.assertEqual(os.listdir(where), [])



if __name__ == "__main__":
    del sys.argv[1:]
    unittest.main(verbosity=2)
