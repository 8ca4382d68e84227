#!/usr/bin/env python3
"""Limits a user may set and drives that stop answering: a scan slowed or
ended with a message, never a crash, a wrong result or a wait on a
later file.

Usage: scan_limits_test.py PELORIN_SCAN ORACLE_TOOL MAN_PAGE [STALL_FUSE]
"""
import json
import os
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_support import (IS_ROOT, SCAN, STALL_FUSE, long_file, mount_roomy, oracle,  # noqa: E402
                         stall_drive, unmount_roomy)


def limited(shell_limit, *args, timeout=120):
    """pelorin-scan ARGS started under a shell's ulimit, as a user would."""
    return subprocess.run(["sh", "-c", f'ulimit {shell_limit} && exec "$@"', "sh", SCAN] + list(args),
                          capture_output=True, timeout=timeout)


@unittest.skipUnless(IS_ROOT, "needs root to mount a drive where several readers read")
class Limits(unittest.TestCase):
    """Limits a user may set slow a scan or end it with a message: never a
    crash, never a wrong result, never a failure one reader would not have."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pelorin-limits-")
        self.assertTrue(mount_roomy(self.dir))

    def tearDown(self):
        unmount_roomy(self.dir)
        os.rmdir(self.dir)

    def test_few_descriptors_slow_the_scan_but_never_fail_it(self):
        for i in range(40):
            with open(os.path.join(self.dir, f"f{i}"), "wb") as f:
                f.write(os.urandom(3 << 20) if i % 8 == 0 else b"")
            if i % 8 != 0:
                long_file(os.path.join(self.dir, f"f{i}"), 3 << 20)  # read, not skipped as holes
        crc, size = oracle(self.dir)
        for limit in (9, 12, 16):
            for _ in range(8):
                got = limited(f"-n {limit}", "-q", self.dir)
                self.assertEqual((got.returncode, got.stderr), (0, b""), f"ulimit -n {limit}")
                self.assertTrue(got.stdout.startswith(f"{crc}  {size}  ".encode()), got.stdout)

    def test_little_address_space_is_never_a_crash(self):
        linked = subprocess.run(["ldd", SCAN], capture_output=True, text=True).stdout
        if "libasan" in linked or "libtsan" in linked:
            self.skipTest("the sanitizers' shadow memory does not fit under an address-space limit")
        for i in range(20):
            with open(os.path.join(self.dir, f"f{i}"), "wb") as f:
                f.write(os.urandom(i * 40000))
        crc, size = oracle(self.dir)
        completed = 0
        for kib in range(8000, 120001, 4000):
            with self.subTest(ulimit_v=kib):
                got = limited(f"-v {kib}", "-q", "--json", self.dir)
                if got.returncode == 127 and not got.stderr.startswith(b"pelorin-scan: "):
                    # Too little even to start: the dynamic loader gave up
                    # ("error while loading shared libraries", or its bare
                    # "out of memory") and nothing of the program's own ran.
                    continue
                self.assertIn(got.returncode, (0, 1), got.stderr)  # never killed by a signal
                result = json.loads(got.stdout) if got.stdout else None
                if got.returncode == 0:
                    completed += 1
                    self.assertEqual((result["crc"], result["bytes"]), (crc, size))
                else:
                    self.assertRegex(got.stderr, rb"^pelorin-scan: ")
        self.assertGreater(completed, 0)

    @unittest.skipUnless(STALL_FUSE and os.access("/dev/fuse", os.R_OK | os.W_OK), "needs the test FUSE daemon")
    def test_a_failure_is_printed_at_once_though_a_later_file_never_answers(self):
        with stall_drive(self, "fail-then-hang") as (mount_point, _, started):
            for args in (["-q"], ["-q", "--sequential"]):
                with self.subTest(args=args):
                    scan = subprocess.Popen([SCAN] + args + [mount_point], stdout=subprocess.DEVNULL,
                                            stderr=subprocess.PIPE)
                    started.append(scan)
                    # The message comes at once; the process itself may linger
                    # while a reader waits on the drive.
                    ready, _, _ = select.select([scan.stderr], [], [], 10)
                    self.assertTrue(ready, "no message within 10 s")
                    self.assertEqual(scan.stderr.readline(), b"pelorin-scan: read error: a: Permission denied\n")

    @unittest.skipUnless(STALL_FUSE and os.access("/dev/fuse", os.R_OK | os.W_OK), "needs the test FUSE daemon")
    def test_ctrl_c_ends_the_scan_at_once_whatever_the_drive_does(self):
        # A read that never answers, with one reader and with several, and a
        # directory whose look-up never answers: the program is done within a
        # second of Ctrl-C (it closes its output), with status 130. The
        # process itself may linger in the kernel until the drive answers.
        cases = [("hung", ["--sequential"], ""), ("hung", [], ""), ("hung-lookup", [], "/h")]
        for layout, args, below in cases:
            with self.subTest(layout=layout, args=args), stall_drive(self, layout) as (mount_point, daemon, started):
                scan = subprocess.Popen([SCAN, "-q"] + args + [mount_point + below], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
                started.append(scan)
                time.sleep(0.5)  # inside the read, or the look-up
                self.assertIsNone(scan.poll(), "the scan ended before Ctrl-C")
                start = time.monotonic()
                scan.send_signal(signal.SIGINT)
                ready, _, _ = select.select([scan.stdout], [], [], 10)
                took = time.monotonic() - start
                self.assertTrue(ready, "no end within 10 s")
                self.assertLess(took, 1.0)
                self.assertEqual(scan.stdout.read(), b"")
                daemon.kill()  # lets go of the process, if the kernel holds it
                self.assertEqual(scan.wait(timeout=10), 130)

    @unittest.skipUnless(STALL_FUSE and os.access("/dev/fuse", os.R_OK | os.W_OK), "needs the test FUSE daemon")
    def test_a_drive_that_stopped_answering_holds_nothing_up(self):
        # Every request to it waits forever, as to a server gone: the drive
        # table still lists it (its space unknown) and the program ends,
        # leaving no thread of its own inside the kernel to keep it alive.
        with stall_drive(self, "dead") as (mount_point, daemon, started):
            daemon.send_signal(signal.SIGUSR1)
            scan = subprocess.Popen([SCAN, "--list", "--json"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            started.append(scan)
            try:
                out, _ = scan.communicate(timeout=15)
            except subprocess.TimeoutExpired:
                self.fail("the program did not end")
            self.assertEqual(scan.returncode, 0)
            drives = [d for d in json.loads(out) if d["mount"] == mount_point]
            self.assertEqual(len(drives), 1)
            self.assertIsNone(drives[0]["used"])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
