#!/usr/bin/env python3
"""Resumes without the large tree: a drive of few large files killed while
the FUSE drive holds one of them, and --resume given with a run it cannot
go with.

Usage: resume_held_test.py PELORIN_SCAN ORACLE_TOOL MAN_PAGE [STALL_FUSE]
"""
import os
import random
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_support import SCAN, STALL_FUSE, stall_drive  # noqa: E402
from resume_support import journal_paths, kept_by_resume  # noqa: E402

AS_ROOT = os.geteuid() == 0


@unittest.skipUnless(AS_ROOT and STALL_FUSE, "needs root and the tests' FUSE drive")
class FewLargeFiles(unittest.TestCase):
    """A drive of 40 files of 4 MiB, killed while the drive holds the read of
    one past 60 % of it: every file before it was folded more than a moment
    ago, so each is in the journal whatever the machine's speed, and the
    resume reads the rest only."""
    FILES, FILE_BYTES = 40, 4 << 20

    def test_a_kill_while_the_drive_is_held_keeps_every_file_folded(self):
        for plan in ([], ["--sequential"]):
            held = random.randint(24, 30)  # the kill lands at 60 % to 75 % of the drive
            with self.subTest(plan=plan, held=held), tempfile.TemporaryDirectory() as out:
                env = dict(os.environ, XDG_STATE_HOME=os.path.join(out, "state"))
                manifest = os.path.join(out, "m.sfv")
                with stall_drive(self, "held-%d" % held) as (drive, daemon, started):
                    process = subprocess.Popen([SCAN, "-q", *plan, "--manifest", manifest, drive],
                                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
                    started.append(process)
                    # Within a second of its fold, whatever the batch; a
                    # minute here is for a machine under any load.
                    deadline = time.monotonic() + 60
                    while len(journal_paths(env["XDG_STATE_HOME"])) < held and time.monotonic() < deadline:
                        time.sleep(0.05)
                    self.assertIsNone(process.poll(), "the run ended while the drive held it")
                    process.kill()
                    # Killed, it runs no more; it ends once the drive answers
                    # the read it waits in.
                    kept = sorted(journal_paths(env["XDG_STATE_HOME"]))
                    daemon.send_signal(signal.SIGUSR2)
                    process.wait(timeout=60)
                    self.assertEqual(kept, ["f%02d" % i for i in range(held)])
                    resumed = subprocess.run([SCAN, "--resume", *plan, "--manifest", manifest, drive],
                                             capture_output=True, env=env, timeout=120)
                    self.assertEqual(resumed.returncode, 0, resumed.stderr)
                    files, kept = kept_by_resume(resumed.stderr)
                    total = self.FILES * self.FILE_BYTES
                    self.assertEqual((files, kept), (held, held * self.FILE_BYTES))
                    self.assertLessEqual((total - kept) / total, 0.45)
                    fresh = os.path.join(out, "fresh.sfv")
                    self.assertEqual(subprocess.run([SCAN, "-q", *plan, "--manifest", fresh, drive], stdout=subprocess.DEVNULL,
                                                    env=env, timeout=120).returncode, 0)
                    with open(manifest, "rb") as a, open(fresh, "rb") as b:
                        self.assertEqual(a.read(), b.read())


class Usage(unittest.TestCase):
    def test_resume_goes_with_a_run_that_reads_a_drive_only(self):
        with tempfile.TemporaryDirectory() as where:
            manifest = os.path.join(where, "m.sfv")
            self.assertEqual(subprocess.run([SCAN, "-q", "--manifest", manifest, where], timeout=60).returncode, 0)
            for args, said in [(["/"], b"--resume goes on with a --manifest, --sums or --check run"),
                               (["--check", manifest, manifest], b"not with two manifests")]:
                got = subprocess.run([SCAN, "--resume", *args], capture_output=True, timeout=60)
                self.assertEqual(got.returncode, 2)
                self.assertIn(said, got.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
