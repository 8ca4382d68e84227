#!/usr/bin/env python3
"""The progress line of pelorin-scan on a terminal: drawn and cleaned up,
fitted to the terminal and its resizes, never in a pipe nor with -q, and
a drive's percent.

Usage: progress_test.py PELORIN_SCAN ORACLE_TOOL MAN_PAGE [STALL_FUSE]
"""
import fcntl
import os
import pty
import re
import select
import signal
import struct
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_support import (SCAN, IS_ROOT, STALL_FUSE, run, mount_roomy, unmount_roomy, long_file, oracle,  # noqa: E402
                         stall_drive, Fixture)

# Every read of its one file takes 200 ms: the scan outlasts the first
# redraw (after 100 ms) on any machine, and ends soon after.
HAS_SLOW_DRIVE = bool(STALL_FUSE) and os.access("/dev/fuse", os.R_OK | os.W_OK)
NEEDS_SLOW_DRIVE = "needs the test FUSE daemon"
PERCENT = re.compile(rb"  (-?\d+)%  ")


def run_in_terminal(args, seconds=60, columns=None, resize_to=None, interrupt_after=None, interrupt_on=None):
    """Runs with standard error on a pseudo-terminal (of `columns`, resized to
    `resize_to` after a second, interrupted with SIGINT after `interrupt_after`
    seconds or once the terminal shows `interrupt_on`); returns (status,
    stdout, what the terminal got)."""
    master, slave = pty.openpty()
    if columns:
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    screen = b""
    started = time.monotonic()
    deadline = started + seconds
    while time.monotonic() < deadline:
        if resize_to and time.monotonic() - started > 1:
            fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 24, resize_to, 0, 0))
            screen += b"<resized>"
            resize_to = None
        if interrupt_after and time.monotonic() - started > interrupt_after:
            process.send_signal(signal.SIGINT)
            interrupt_after = None
        if interrupt_on and interrupt_on.search(screen):
            process.send_signal(signal.SIGINT)
            interrupt_on = None
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            screen += chunk
        elif process.poll() is not None:
            break
    out = process.stdout.read()
    process.stdout.close()
    process.wait(timeout=10)
    os.close(master)
    return process.returncode, out, screen


class Progress(Fixture):
    ROOMY = True

    @unittest.skipUnless(HAS_SLOW_DRIVE, NEEDS_SLOW_DRIVE)
    def test_drawn_on_a_terminal_and_cleaned_up(self):
        with stall_drive(self, "slow") as (mount_point, _, _):
            crc, size = oracle(mount_point)
            # Through the cache, as asked: a FUSE drive read past it would
            # say it was not, in a note after the line.
            status, out, screen = run_in_terminal([SCAN, "--cached", mount_point])
        self.assertEqual(status, 0)
        self.assertEqual(out.decode(), f"{crc}  {size}  {mount_point}\n")
        text = screen.decode()
        self.assertRegex(text, r"\r\d+(\.\d+)? [kMGT]?B  \d+(\.\d+)? [kMGT]?B/s  \d+:\d\d\x1b\[K")
        self.assertNotRegex(text, r"\d+%")  # a directory has no used space to measure against
        self.assertTrue(text.endswith("\r\x1b[K"), repr(text[-40:]))

    def test_the_line_fits_the_terminal_and_follows_a_resize(self):
        self.long_file("huge", 1 << 40)
        status, _, screen = run_in_terminal([SCAN, self.dir], columns=20, resize_to=12, interrupt_after=2)
        self.assertEqual(status, 130)
        before, _, after = screen.decode().partition("<resized>")
        for width, text in ((20, before), (12, after)):
            drawn = [part.split("\x1b[K")[0] for part in text.split("\r") if part]
            self.assertTrue(drawn, f"nothing drawn at {width} columns")
            # A redraw under way as the terminal shrank may still come at the
            # width it was cut to; every one after it fits the new width.
            settled = drawn[1:] if width == 12 else drawn
            self.assertTrue(settled, f"no redraw at {width} columns")
            for line in settled:
                self.assertLess(len(line), width, repr(line))  # never reaching the last column
        self.assertTrue(after, "no redraw after the resize")

    # A scan long enough to be drawn, had it been.
    @unittest.skipUnless(HAS_SLOW_DRIVE, NEEDS_SLOW_DRIVE)
    def test_quiet_draws_nothing(self):
        with stall_drive(self, "slow") as (mount_point, _, _):
            status, _, screen = run_in_terminal([SCAN, "-q", mount_point])
        self.assertEqual(status, 0)
        self.assertEqual(screen, b"")

    @unittest.skipUnless(HAS_SLOW_DRIVE, NEEDS_SLOW_DRIVE)
    def test_never_in_a_pipe(self):
        with stall_drive(self, "slow") as (mount_point, _, _):
            got = run(SCAN, "--cached", mount_point)  # no note of the FUSE drive's cache either
        self.assertEqual(got.returncode, 0)
        self.assertEqual(got.stderr, b"")

    @unittest.skipUnless(IS_ROOT, "needs root to mount a drive")
    def test_a_drive_shows_its_percent(self):
        # Holes count as bytes: 4 EiB of them (folded at once) put the count
        # far past the used space, and past what the count times 100 holds.
        for case, holes in (("data and a long file", 0), ("4 EiB of holes first", 1 << 62)):
            with self.subTest(case):
                mount_point = self.path("drive")
                os.mkdir(mount_point)
                if not mount_roomy(mount_point):
                    self.skipTest("cannot mount a drive with room for a long file")
                try:
                    if holes:
                        with open(os.path.join(mount_point, "holes"), "wb") as f:
                            f.truncate(holes)
                    with open(os.path.join(mount_point, "data"), "wb") as f:
                        f.write(os.urandom(1 << 20))
                    long_file(os.path.join(mount_point, "big"), 1 << 30)
                    listed = run(SCAN, "--list").stdout.decode()
                    letter = next(line[0] for line in listed.splitlines() if line.endswith(mount_point))
                    if not holes:
                        got = run(SCAN, f"{letter}:")
                        crc, size = oracle(mount_point)
                        self.assertEqual(got.returncode, 0, got.stderr)
                        self.assertEqual(got.stdout.decode(), f"{crc}  {size}  {mount_point}\n")
                    # Minutes of reading at any speed: the percent is drawn
                    # long before the end, and the run is stopped there.
                    long_file(os.path.join(mount_point, "huge"), 1 << 40)
                    status, _, screen = run_in_terminal([SCAN, f"{letter}:"], interrupt_on=PERCENT)
                    self.assertEqual(status, 130)
                    percents = [int(p) for p in PERCENT.findall(screen)]
                    self.assertTrue(percents, "no percent shown")
                    self.assertTrue(all(0 <= p <= 100 for p in percents), percents)
                    if holes:
                        self.assertEqual(set(percents), {100})
                    else:
                        self.assertLess(max(percents), 100)  # against the used space, the huge file's included
                finally:
                    unmount_roomy(mount_point)
                    os.rmdir(mount_point)

if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
