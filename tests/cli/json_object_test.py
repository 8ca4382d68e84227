#!/usr/bin/env python3
"""pelorin-scan's --json as scripts read it: one object whatever the run's
end (done, a difference, a failure, a refused resume, a stop by a signal),
of one shape for each mode; and the plain scan's word on each directory it
could not list.

Usage: json_object_test.py PELORIN_SCAN ORACLE_TOOL MAN_PAGE [STALL_FUSE]
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_support import SCAN, STALL_FUSE, IS_ROOT, run, oracle, stall_drive, Fixture  # noqa: E402

NOBODY = 65534
HAS_FUSE = bool(STALL_FUSE) and os.access("/dev/fuse", os.R_OK | os.W_OK)


def one_object(test, out):
    """The one JSON object of standard output, on one line, and nothing else."""
    text = out.decode("utf-8")
    test.assertEqual(text.count("\n"), 1, text)
    test.assertTrue(text.endswith("\n"), text)
    value = json.loads(text)
    test.assertIsInstance(value, dict)
    return value


class OneObjectOfOneShape(Fixture):
    def setUp(self):
        super().setUp()
        self.out = tempfile.mkdtemp(prefix="pelorin-json-")
        os.chmod(self.out, 0o755)
        self.addCleanup(shutil.rmtree, self.out)
        # A file only root may read, in the manifest: an ordinary user's
        # check cannot read it.
        locked = self.path("sub", "locked")
        with open(locked, "w") as f:
            f.write("x")
        os.chmod(locked, 0)
        self.manifest = os.path.join(self.out, "m.sfv")
        self.assertEqual(run(SCAN, "-q", "--manifest", self.manifest, self.dir).returncode, 0)
        os.chmod(self.manifest, 0o644)
        # Another manifest of the tree with one file by another name: a
        # difference (written by a scan, as an edited one is refused).
        self.other = os.path.join(self.out, "other.sfv")
        os.rename(self.path("sub/deeper/two"), self.path("sub/deeper/three"))
        self.assertEqual(run(SCAN, "-q", "--manifest", self.other, self.dir).returncode, 0)
        os.rename(self.path("sub/deeper/three"), self.path("sub/deeper/two"))
        os.chmod(self.other, 0o644)

    def check_one(self, mode, what, status, got_status, out, shapes):
        with self.subTest(mode=mode, what=what):
            self.assertEqual(got_status, status)
            result = one_object(self, out)
            shapes.setdefault(mode, {})[what] = set(result)
            self.assertIn("through_cache", result)
            self.assertEqual(result["stopped"], status == 130)
            # A run that did not end with a verdict says why.
            self.assertEqual(result["error"] is not None, status not in (0, 3), result["error"])
            if result["error"] is not None:
                self.assertIsInstance(result["error"]["reason"], str)
                self.assertTrue(result["error"]["reason"])
            return result

    def assert_one_shape_each(self, shapes):
        for mode, cases in shapes.items():
            with self.subTest(mode=mode):
                first = next(iter(cases.values()))
                for what, keys in cases.items():
                    self.assertEqual(keys, first, f"{what} of {mode}")
        if "scan" in shapes and "manifest" in shapes:  # a manifest run says the drive's result
            self.assertEqual(next(iter(shapes["scan"].values())), next(iter(shapes["manifest"].values())))

    @unittest.skipUnless(IS_ROOT, "needs root to scan as another user")
    def test_every_end_that_is_no_stop(self):
        wrong = "00000000" if self.crc != "00000000" else "11111111"
        fresh = os.path.join(self.out, "fresh.sfv")
        cases = [
            # (mode, what, arguments, as whom, status)
            ("scan", "done", [self.path("sub", "deeper")], None, 0),
            ("scan", "mismatch", ["-e", wrong, self.path("sub", "deeper")], None, 3),
            ("scan", "unreadable file", [self.dir], NOBODY, 1),
            ("scan", "no such directory", [self.path("none")], None, 2),
            ("manifest", "done", ["--manifest", fresh, self.path("sub", "deeper")], None, 0),
            ("manifest", "unreadable file", ["--manifest", fresh, self.dir], NOBODY, 1),
            ("manifest", "cannot be written", ["--manifest", "/proc/version", self.dir], None, 1),
            ("scan", "bad pattern file", ["--exclude-from", self.path("none"), self.dir], None, 2),
            ("check", "all match", ["--check", self.manifest, self.dir], None, 0),
            ("check", "unreadable file", ["--check", self.manifest, self.dir], NOBODY, 1),
            ("check", "bad manifest", ["--check", self.path("one"), self.dir], None, 2),
            ("check", "no such directory", ["--check", self.manifest, self.path("none")], None, 2),
            ("compare", "the same", ["--check", self.manifest, self.manifest], None, 0),
            ("compare", "a difference", ["--check", self.manifest, self.other], None, 3),
            ("compare", "a bad second manifest", ["--check", self.manifest, self.path("one")], None, 2),
            ("compare", "resume refused", ["--resume", "--check", self.manifest, self.other], None, 2),
        ]
        shapes = {}
        for mode, what, args, user, status in cases:
            got = run(SCAN, "-q", "--json", *args, user=user)
            result = self.check_one(mode, what, status, got.returncode, got.stdout, shapes)
            if mode in ("check", "compare") and what != "all match" and status == 1:
                # The drive's CRC could not be compared: not known, not the same.
                self.assertIsNone(result["same_order"])
            if what in ("all match", "the same"):
                self.assertIs(result["same_order"], True)
        # The shape of a check is the shape of a comparison of two manifests.
        self.assertEqual(next(iter(shapes["check"].values())), next(iter(shapes["compare"].values())))
        self.assert_one_shape_each(shapes)

    @unittest.skipUnless(HAS_FUSE, "needs the test FUSE daemon")
    def test_a_stop_and_a_refused_resume(self):
        # Held inside a read that never answers, each mode is stopped by
        # SIGINT; the stopped manifest's journal then refuses a resume in
        # another order.
        shapes = {}
        cases = [
            ("scan", []),
            ("manifest", ["--manifest", os.path.join(self.out, "stopped.sfv")]),
            ("check", ["--check", self.manifest]),
        ]
        for mode, args in cases:
            with stall_drive(self, "hung") as (mount_point, daemon, started):
                scan = subprocess.Popen([SCAN, "-q", "--json", *args, mount_point], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
                started.append(scan)
                time.sleep(0.5)  # inside the read that never answers
                self.assertIsNone(scan.poll(), "the run ended before the signal")
                scan.send_signal(signal.SIGINT)
                out = scan.stdout.read()  # closed as the program ends
                daemon.kill()  # lets go of the process, if the kernel holds it in the read
                result = self.check_one(mode, "stopped", 130, scan.wait(timeout=10), out, shapes)
                self.assertIsNone(result.get("crc"))
        # The stopped manifest's journal refuses a resume in another order
        # (of a drive on another mount point: refused for that too).
        with stall_drive(self, "hung") as (mount_point, _, _):
            refused = run(SCAN, "-q", "--json", "--resume", "--order", "name", "--manifest",
                          os.path.join(self.out, "stopped.sfv"), mount_point)
        self.assertIn(b"cannot resume", refused.stderr)
        self.check_one("manifest", "resume refused", 2, refused.returncode, refused.stdout, shapes)
        # And the same shapes as the runs that were not stopped.
        for mode, args in [("scan", [self.dir]), ("manifest", ["--manifest", os.path.join(self.out, "n.sfv"),
                                                               self.dir]),
                           ("check", ["--check", self.manifest, self.dir])]:
            got = run(SCAN, "-q", "--json", *args)
            self.check_one(mode, "done", 0, got.returncode, got.stdout, shapes)
        self.assert_one_shape_each(shapes)


class UnlistableDirectories(Fixture):
    @unittest.skipUnless(IS_ROOT, "needs root to scan as another user")
    def test_each_is_named_and_skipped_as_the_window_skips_it(self):
        # What the scan reads is the tree without them, as made before they
        # were: new entries leave the others' listing order as it was.
        crc, size = oracle(self.dir)
        names = [("closed", "closed/"), ("sub/deeper/in\nner", "sub/deeper/in\\nner/")]
        for name, _ in names:
            os.makedirs(self.path(name))
            with open(os.path.join(self.path(name), "inside"), "wb") as f:
                f.write(os.urandom(5000))
        for name, _ in names:
            os.chmod(self.path(name), 0o300)  # entered, never listed
        expected = sorted(shown for _, shown in names)
        cases = [
            # (arguments, notes on standard error)
            ([], True),
            (["-q"], False),
            (["--json"], True),
            (["-q", "--json"], False),
        ]
        for args, notes in cases:
            with self.subTest(args=args):
                got = run(SCAN, *args, self.dir, user=NOBODY)
                self.assertEqual(got.returncode, 0, got.stderr)
                err = got.stderr.decode()
                said = sorted(line.split(": ")[3] for line in err.splitlines())
                if notes:
                    self.assertEqual(len(err.splitlines()), len(names), err)
                    for line in err.splitlines():
                        self.assertRegex(line, r"^pelorin-scan: note: skipped, as it cannot be listed: .*/: "
                                               r"Permission denied$")
                    self.assertEqual(said, expected)
                else:
                    self.assertEqual(err, "")
                if "--json" in args:
                    result = one_object(self, got.stdout)
                    self.assertEqual((result["crc"], result["bytes"]), (crc, size))
                    self.assertEqual(sorted(s["path"] for s in result["skipped"]), expected)
                    self.assertEqual({s["errno"] for s in result["skipped"]}, {13})
                    self.assertEqual(result["unreadable"], [])
                else:
                    self.assertEqual(got.stdout.decode(), f"{crc}  {size}  {self.dir}\n")
        # A manifest goes on past them and names them as unreadable, with no
        # drive CRC; nothing is skipped.
        manifest = os.path.join(tempfile.mkdtemp(prefix="pelorin-json-"), "m.sfv")
        os.chmod(os.path.dirname(manifest), 0o777)
        self.addCleanup(shutil.rmtree, os.path.dirname(manifest))
        got = run(SCAN, "-q", "--json", "--manifest", manifest, self.dir, user=NOBODY)
        self.assertEqual(got.returncode, 1)
        result = one_object(self, got.stdout)
        self.assertEqual(sorted(u["path"] for u in result["unreadable"]), expected)
        self.assertEqual(result["skipped"], [])


class NoPathInCommon(Fixture):
    def test_a_check_of_another_directory_says_so(self):
        manifest = os.path.join(tempfile.mkdtemp(prefix="pelorin-json-"), "m.sfv")
        self.addCleanup(shutil.rmtree, os.path.dirname(manifest))
        self.assertEqual(run(SCAN, "-q", "--manifest", manifest, self.dir).returncode, 0)
        hint = b"no path of the manifest was found here"
        cases = [
            # (target, status, the hint said)
            (self.dir, 0, False),
            (self.path("sub"), 3, True),  # one level too deep: every path is off by "sub/"
            (os.path.dirname(manifest), 3, True),
        ]
        for target, status, said in cases:
            with self.subTest(target=target):
                got = run(SCAN, "-q", "--check", manifest, target)
                self.assertEqual(got.returncode, status, got.stderr)
                self.assertEqual(hint in got.stdout, said, got.stdout)
                if said:
                    self.assertTrue(got.stdout.endswith(b"?\n"))
        os.remove(self.path("one"))  # some missing, the rest found: the right directory
        got = run(SCAN, "-q", "--check", manifest, self.dir)
        self.assertEqual(got.returncode, 3)
        self.assertNotIn(hint, got.stdout)


class Help(unittest.TestCase):
    def test_help_names_every_status_of_a_check(self):
        usage = subprocess.run([SCAN, "--help"], capture_output=True, text=True, check=True).stdout
        check = usage[usage.index("--check MANIFEST"):usage.index("\n      --resume")]
        for status in ("0", "1", "2", "3", "130"):
            self.assertRegex(check, rf"(?<![\w-]){status}\b")


if __name__ == "__main__":
    del sys.argv[1:]
    unittest.main(verbosity=2)
