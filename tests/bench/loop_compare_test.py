#!/usr/bin/env python3
"""The two loop devices bench/compare times --compare on: each copy holds
the source's files, read-only, on a loop device of its own that reads its
image with direct I/O; whatever ends the run, no mount, loop device or
image is left; the throttle holds each device, and only the commands
started inside it. As root (loop devices, mounts, cgroups); skipped else.

Usage: loop_compare_test.py
"""
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "bench"))
from comparisons.loop_compare import Throttled, TwoLoopCopies, device_number  # noqa: E402

AS_ROOT = os.geteuid() == 0


def mounted_below(where):
    with open("/proc/self/mounts") as f:
        return [line.split()[1] for line in f if line.split()[1].startswith(where)]


def loops_on(where):
    out = subprocess.run(["losetup", "-a"], stdout=subprocess.PIPE, text=True, check=True).stdout
    return [line for line in out.splitlines() if where in line]


@unittest.skipUnless(AS_ROOT, "loop devices and mounts need root")
class Copies(unittest.TestCase):
    def setUp(self):
        self.where = tempfile.mkdtemp(prefix="pelorin-loop-test-", dir="/var/tmp")
        self.addCleanup(shutil.rmtree, self.where, ignore_errors=True)
        self.source = os.path.join(self.where, "source")
        for part, files in (("p1", 5), ("p2", 3), ("left-out", 2)):
            for i in range(files):
                os.makedirs(os.path.join(self.source, part, "d%d" % (i % 2)), exist_ok=True)
                with open(os.path.join(self.source, part, "d%d" % (i % 2), "f%d" % i), "wb") as f:
                    f.write(os.urandom(i * 7000))

    def test_each_copy_holds_the_parts_read_only_on_its_own_direct_loop_device(self):
        with TwoLoopCopies(self.source, self.where, ["p1", "p2"]) as copies:
            self.assertEqual(len(set(copies.loops)), 2)
            self.assertEqual(copies.files(), 8)
            for loop, mnt in zip(copies.loops, copies.mounts):
                name = os.path.basename(loop)
                with open("/sys/block/%s/loop/dio" % name) as f:
                    self.assertEqual(f.read().strip(), "1")
                with open("/sys/block/%s/loop/backing_file" % name) as f:
                    self.assertTrue(f.read().strip().startswith(self.where))
                self.assertEqual(sorted(os.listdir(mnt)), ["lost+found", "p1", "p2"])
                for part in ("p1", "p2"):
                    same = filecmp.dircmp(os.path.join(self.source, part), os.path.join(mnt, part))
                    self.assertEqual((same.left_only, same.right_only, same.diff_files), ([], [], []))
                    for sub in same.subdirs.values():
                        _, mismatch, errors = filecmp.cmpfiles(sub.left, sub.right, sub.common_files, shallow=False)
                        self.assertEqual((mismatch, errors), ([], []))
                with self.assertRaises(OSError):
                    with open(os.path.join(mnt, "p1", "new"), "wb"):
                        pass
        self.assertEqual(mounted_below(self.where), [])
        self.assertEqual(loops_on(self.where), [])
        self.assertEqual(sorted(os.listdir(self.where)), ["source"])

    def test_nothing_is_left_when_the_run_fails_inside_or_while_copying(self):
        with self.assertRaises(RuntimeError):
            with TwoLoopCopies(self.source, self.where, ["p1"]):
                self.assertEqual(len(loops_on(self.where)), 2)
                raise RuntimeError("the run failed")
        self.assertEqual((mounted_below(self.where), loops_on(self.where)), ([], []))
        # The second copy's part is not there: cp fails with the first made.
        with self.assertRaises(RuntimeError):
            with TwoLoopCopies(self.source, self.where, ["p1", "absent"]):
                self.fail("made copies of a part that is not there")
        self.assertEqual((mounted_below(self.where), loops_on(self.where)), ([], []))
        self.assertEqual(sorted(os.listdir(self.where)), ["source"])

    def test_the_throttle_holds_both_devices_and_only_its_own_commands(self):
        with TwoLoopCopies(self.source, self.where, ["p1"]) as copies:
            throttled = Throttled(copies.loops, 5_000_000)
            if not throttled.usable():
                self.skipTest("no block cgroup to throttle with")
            try:
                path = throttled.path
                numbers = [device_number(d) for d in copies.loops]
                limits = "blkio.throttle.read_bps_device" if path.startswith("/sys/fs/cgroup/blkio") else "io.max"
                with open(os.path.join(path, limits)) as f:
                    told = f.read()
                for number in numbers:
                    self.assertRegex(told, r"(?m)^%s (rbps=)?5000000\b" % number)
                inside = subprocess.run(throttled.command(["cat", "/proc/self/cgroup"]), stdout=subprocess.PIPE,
                                        text=True, check=True).stdout
                outside = subprocess.run(["cat", "/proc/self/cgroup"], stdout=subprocess.PIPE, text=True,
                                         check=True).stdout
                name = os.path.basename(path)
                self.assertIn(name, inside)
                self.assertNotIn(name, outside)
            finally:
                throttled.close()
            self.assertFalse(os.path.exists(path))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
