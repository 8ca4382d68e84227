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
from cli_support import SCAN, IS_ROOT, run, mount_roomy, unmount_roomy, long_file, oracle, Fixture  # noqa: E402


def run_in_terminal(args, seconds=60, columns=None, resize_to=None, interrupt_after=None):
    """Runs with standard error on a pseudo-terminal (of `columns`, resized to
    `resize_to` after a second, interrupted with SIGINT after `interrupt_after`
    seconds); returns (status, stdout, what the terminal got)."""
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

    def test_drawn_on_a_terminal_and_cleaned_up(self):
        self.long_file("big", 6 << 30)
        crc, size = oracle(self.dir)
        status, out, screen = run_in_terminal([SCAN, self.dir])
        self.assertEqual(status, 0)
        self.assertEqual(out.decode(), f"{crc}  {size}  {self.dir}\n")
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

    def test_quiet_draws_nothing(self):
        self.long_file("big", 2 << 30)
        status, _, screen = run_in_terminal([SCAN, "-q", self.dir])
        self.assertEqual(status, 0)
        self.assertEqual(screen, b"")

    def test_never_in_a_pipe(self):
        self.long_file("big", 2 << 30)
        got = run(SCAN, self.dir)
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
                    long_file(os.path.join(mount_point, "big"), 6 << 30)
                    listed = run(SCAN, "--list").stdout.decode()
                    letter = next(line[0] for line in listed.splitlines() if line.endswith(mount_point))
                    status, out, screen = run_in_terminal([SCAN, f"{letter}:"])
                    self.assertEqual(status, 0)
                    percents = re.findall(r"  (-?\d+)%  ", screen.decode())
                    self.assertTrue(percents, "no percent shown")
                    self.assertTrue(all(0 <= int(p) <= 100 for p in percents), percents)
                    if holes:
                        self.assertEqual(set(percents), {"100"})
                    else:
                        crc, size = oracle(mount_point)
                        self.assertEqual(out.decode(), f"{crc}  {size}  {mount_point}\n")
                finally:
                    unmount_roomy(mount_point)
                    os.rmdir(mount_point)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
