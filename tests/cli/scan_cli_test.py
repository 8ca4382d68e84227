#!/usr/bin/env python3
"""pelorin-scan as scripts and terminal users meet it: its output, exit
statuses and messages, its JSON, Ctrl-C, and its progress line.

Usage: scan_cli_test.py PELORIN_SCAN ORACLE_TOOL MAN_PAGE [STALL_FUSE]
"""
import contextlib
import datetime
import fcntl
import json
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import zlib

SCAN, ORACLE, MAN_PAGE = sys.argv[1:4]
STALL_FUSE = sys.argv[4] if len(sys.argv) > 4 else ""
IS_ROOT = os.geteuid() == 0


def run(*args, user=None):
    command = list(args)
    if user is not None:
        command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"] + command
    return subprocess.run(command, capture_output=True, timeout=120)


@contextlib.contextmanager
def stall_drive(test, layout):
    """The tests' FUSE drive of that layout, mounted on a directory of its
    own for the block's length: yields its mount point, its daemon and a list
    for the programs the block starts. On leaving, those are killed, then the
    daemon, which fails the requests still waiting, so that every one ends."""
    mount_point = tempfile.mkdtemp(prefix="pelorin-stall-")
    daemon = subprocess.Popen([STALL_FUSE, layout, "-f", mount_point], stderr=subprocess.DEVNULL)
    started = []
    try:
        deadline = time.monotonic() + 10
        while not os.path.ismount(mount_point) and time.monotonic() < deadline:
            time.sleep(0.02)
        test.assertTrue(os.path.ismount(mount_point))
        yield mount_point, daemon, started
    finally:
        for program in started:
            program.kill()
        daemon.kill()
        daemon.wait()
        subprocess.run(["umount", "-l", mount_point], stderr=subprocess.DEVNULL)
        for program in started:
            program.wait(timeout=30)
            for stream in (program.stdout, program.stderr):
                if stream is not None:
                    stream.close()
        os.rmdir(mount_point)


def mount_roomy(path):
    """Mounts a btrfs of its own, in a sparse image beside it, on the empty
    directory `path`: there a file of any size is allocated at once, in no
    memory or space. False where that cannot be done (not as root)."""
    if not IS_ROOT:
        return False
    image = path + ".img"
    make = f"truncate -s 4T '{image}' && mkfs.btrfs -q -f '{image}' >/dev/null 2>&1 && mount -o loop '{image}' '{path}'"
    if subprocess.run(make, shell=True).returncode != 0:
        if os.path.exists(image):
            os.remove(image)
        return False
    os.chmod(path, 0o755)
    return True


def unmount_roomy(path):
    subprocess.run(["umount", "-l", path], stderr=subprocess.DEVNULL)  # the loop device goes with it
    os.remove(path + ".img")


def long_file(path, size):
    """A file that takes long to read: allocated but never written, it reads
    as zeros at memory speed, yet no scan can skip it as it skips a hole."""
    with open(path, "wb") as f:
        os.posix_fallocate(f.fileno(), 0, size)


def oracle(path, by_name=False):
    command = [ORACLE, "--by-name", path] if by_name else [ORACLE, path]
    crc, size = subprocess.run(command, capture_output=True, check=True, text=True).stdout.split()
    return crc, int(size)


class Fixture(unittest.TestCase):
    # A directory of its own file system, with room for long files.
    ROOMY = False

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pelorin-cli-")
        os.chmod(self.dir, 0o755)
        if self.ROOMY and not mount_roomy(self.dir):
            os.rmdir(self.dir)
            self.skipTest("needs root to mount a file system with room for a long file")
        os.makedirs(os.path.join(self.dir, "sub", "deeper"))
        with open(os.path.join(self.dir, "one"), "wb") as f:
            f.write(os.urandom(100000))
        with open(os.path.join(self.dir, "sub", "deeper", "two"), "wb") as f:
            f.write(os.urandom(16384))
        self.crc, self.bytes = oracle(self.dir)

    def tearDown(self):
        for root, dirs, _ in os.walk(self.dir):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        if self.ROOMY:
            unmount_roomy(self.dir)
        shutil.rmtree(self.dir)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def long_file(self, name, size):
        long_file(self.path(name), size)


class ExitStatusesAndMessages(Fixture):
    def free_letter(self):
        listed = run(SCAN, "--list").stdout.decode()
        taken = {line[0] for line in listed.splitlines()}
        return next(c for c in "zyxwvutsrqponmlkjihgfed" if c not in taken)

    def test_table(self):
        wrong = "00000000" if self.crc != "00000000" else "11111111"
        letter = self.free_letter()
        for i in range(12):  # names that list otherwise than they sort
            with open(self.path(f"n{(i * 5) % 12}"), "wb") as f:
                f.write(os.urandom(1000 + i))
        self.crc, self.bytes = oracle(self.dir)
        by_name = oracle(self.dir, by_name=True)
        cases = [
            # (arguments, exit status, stdout pattern, stderr pattern)
            ([self.dir], 0, rf"^{self.crc}  {self.bytes}  {re.escape(self.dir)}\n$", r"^$"),
            ([self.dir, "-e", self.crc.lower()], 0, rf"^{self.crc}  {self.bytes}  .*\nOK\n$", r"^$"),
            (["--sequential", self.dir], 0, rf"^{self.crc}  {self.bytes}  {re.escape(self.dir)}\n$", r"^$"),
            (["--expect", self.crc.upper(), self.dir], 0, r"\nOK\n$", r"^$"),
            ([f"--expect={self.crc.lower()}", self.dir], 0, r"\nOK\n$", r"^$"),
            ([f"-e{self.crc}", self.dir], 0, r"\nOK\n$", r"^$"),
            ([f"-qe{self.crc}", self.dir], 0, r"\nOK\n$", r"^$"),
            (["-qe", self.crc, self.dir], 0, r"\nOK\n$", r"^$"),
            (["-qx", self.dir], 2, r"^$", r"^pelorin-scan: unknown option: -x\n$"),
            (["-e"], 2, r"^$", r"^pelorin-scan: -e needs a CRC of 8 hexadecimal digits\n$"),
            ([self.dir, "-e", wrong], 3, rf"\nMISMATCH \(expected {wrong}\)\n$", r"^$"),
            ([f"{letter}:"], 2, r"^$", rf"^pelorin-scan: no such drive: {letter}:\n$"),
            ([letter.upper()], 2, r"^$", rf"^pelorin-scan: no such drive: {letter}:\n$"),
            ([self.path("one")], 2, r"^$", r"^pelorin-scan: not a directory: .*one\n$"),
            ([self.path("missing")], 2, r"^$", r"^pelorin-scan: no such drive or directory: .*missing\n$"),
            (["--bogus", self.dir], 2, r"^$", r"^pelorin-scan: unknown option: --bogus\n$"),
            (["-e", "12345", self.dir], 2, r"^$", r"^pelorin-scan: not a CRC of 8 hexadecimal digits: 12345\n$"),
            (["-e"], 2, r"^$", r"^pelorin-scan: -e needs a CRC.*\n$"),
            ([], 2, r"^$", r"^pelorin-scan: no drive or directory given.*\n$"),
            ([self.dir, self.dir], 2, r"^$", r"^pelorin-scan: one drive or directory at a time.*\n$"),
            (["--list", self.dir], 2, r"^$", r"^pelorin-scan: --list takes no drive.*\n$"),
            (["--version"], 0, r"^pelorin-scan \d+\.\d+\.\d+\n$", r"^$"),
            (["--order", "name", self.dir], 0, rf"^{by_name[0]}  {by_name[1]}  {re.escape(self.dir)}\n$", r"^$"),
            (["--order=name", "--sequential", self.dir], 0, rf"^{by_name[0]}  ", r"^$"),
            (["--order=listing", self.dir], 0, rf"^{self.crc}  {self.bytes}  ", r"^$"),
            (["--order", "size", self.dir], 2, r"^$", r"^pelorin-scan: --order takes listing or name, not: size\n$"),
            (["--order"], 2, r"^$", r"^pelorin-scan: --order needs listing or name\n$"),
        ]
        for args, status, out, err in cases:
            with self.subTest(args=args):
                got = run(SCAN, *args)
                self.assertEqual(got.returncode, status, got.stderr)
                self.assertRegex(got.stdout.decode(), out)
                self.assertRegex(got.stderr.decode(), err)

    @unittest.skipUnless(IS_ROOT, "needs root to scan as another user")
    def test_the_real_reason_for_a_root_or_path_out_of_reach(self):
        os.chmod(self.path("sub"), 0)
        too_long = self.dir + "/" + "/".join(["d" * 200] * 30)
        cases = [
            # (path, status, standard error)
            (self.path("sub"), 1, "pelorin-scan: read error: .: Permission denied\n"),
            (too_long, 2, f"pelorin-scan: {too_long}: File name too long\n"),
            (self.path("nothing"), 2, f"pelorin-scan: no such drive or directory: {self.path('nothing')}\n"),
        ]
        for path, status, err in cases:
            with self.subTest(path=path[:80]):
                got = run(SCAN, "-q", path, user=65534)
                self.assertEqual((got.returncode, got.stdout, got.stderr.decode()), (status, b"", err))

    @unittest.skipUnless(IS_ROOT, "needs root to scan as another user")
    def test_unreadable_file_is_named_with_the_reason(self):
        with open(self.path("sub", "locked"), "w") as f:
            f.write("secret")
        os.chmod(self.path("sub", "locked"), 0)
        got = run(SCAN, self.dir, user=65534)
        self.assertEqual(got.returncode, 1)
        self.assertEqual(got.stdout, b"")
        self.assertEqual(got.stderr.decode(), "pelorin-scan: read error: sub/locked: Permission denied\n")

    def test_list_shows_the_root_drive(self):
        got = run(SCAN, "--list")
        self.assertEqual(got.returncode, 0)
        self.assertRegex(got.stdout.decode(), r"(?m)^c:  \S+ +(\S+ \S+|unknown)  .*/$")


class Json(Fixture):
    def test_the_drive_table_as_json(self):
        for args in (["-l", "--json"], ["--json", "--list"]):
            with self.subTest(args=args):
                got = run(SCAN, *args)
                self.assertEqual(got.returncode, 0)
                drives = json.loads(got.stdout)
                self.assertIsInstance(drives, list)
                root = [d for d in drives if d["drive"] == "c:"]
                self.assertEqual(len(root), 1, drives)
                self.assertEqual(root[0]["mount"], "/")
                self.assertEqual(set(root[0]), {"drive", "kind", "used", "label", "mount", "source"})
                lines = run(SCAN, "--list").stdout.decode().splitlines()
                self.assertEqual([d["drive"] for d in drives], [line[:2] for line in lines])

    def test_a_failure_after_the_options_is_one_json_object_too(self):
        free = ExitStatusesAndMessages.free_letter(self)
        cases = [
            # (target, status, errno, drive)
            ([f"{free}:"], 2, 2, f"{free}:"),
            ([self.path("nothing")], 2, 2, None),
            ([self.path("one")], 2, 20, None),
        ]
        for target, status, errno, drive in cases:
            with self.subTest(target=target):
                got = run(SCAN, "--json", *target)
                self.assertEqual(got.returncode, status)
                result = json.loads(got.stdout)
                self.assertIsNone(result["crc"])
                self.assertEqual(result["drive"], drive)
                self.assertEqual(result["error"]["errno"], errno)
                self.assertEqual(got.stderr.count(b"\n"), 1)

    def test_result_parses_and_agrees_with_the_oracle(self):
        got = run(SCAN, "--json", self.dir, "-e", self.crc)
        self.assertEqual(got.returncode, 0)
        result = json.loads(got.stdout)
        self.assertEqual(result["crc"], self.crc)
        self.assertEqual(result["bytes"], self.bytes)
        self.assertEqual(result["path"], self.dir)
        self.assertIsNone(result["drive"])
        self.assertIsNone(result["error"])
        self.assertTrue(result["match"])
        self.assertGreaterEqual(result["seconds"], 0)

    @unittest.skipUnless(IS_ROOT, "needs root to scan as another user")
    def test_an_error_parses_with_its_names_escaped(self):
        name = b"bad\xffname\nwith \"quotes\" and \\"
        path = os.path.join(self.dir.encode(), b"sub", name)
        with open(path, "wb") as f:
            f.write(b"x")
        os.chmod(path, 0)
        got = run(SCAN, "--json", self.dir, user=65534)
        self.assertEqual(got.returncode, 1)
        result = json.loads(got.stdout.decode("utf-8"))  # valid UTF-8 and valid JSON
        self.assertIsNone(result["crc"])
        self.assertEqual(result["error"]["path"], 'sub/bad\\xFFname\\nwith "quotes" and \\\\')
        self.assertEqual(result["error"]["reason"], "Permission denied")
        self.assertEqual(result["error"]["errno"], 13)
        # The message on standard error is escaped the same way: one line.
        self.assertEqual(got.stderr.count(b"\n"), 1)
        self.assertNotIn(b"\xff", got.stderr)


class WriteErrors(Fixture):
    def test_a_result_that_cannot_be_written_is_a_failure(self):
        def broken_pipe(args):
            # SIGPIPE ignored, as in some shells and services: the write fails.
            process = subprocess.Popen([SCAN] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       restore_signals=False)
            process.stdout.close()
            err = process.stderr.read()
            process.wait(timeout=60)
            process.stderr.close()
            return process.returncode, err

        def redirected(how, args):
            got = subprocess.run(["sh", "-c", f'exec "$@" {how}', "sh", SCAN] + args, capture_output=True,
                                 timeout=60)
            return got.returncode, got.stderr

        cases = [
            # (how the output is lost, arguments, reason)
            ("> /dev/full", [self.dir], "No space left on device"),
            ("> /dev/full", ["--json", self.dir], "No space left on device"),
            ("> /dev/full", ["--version"], "No space left on device"),
            ("> /dev/full", ["--list"], "No space left on device"),
            (">&-", [self.dir], "Bad file descriptor"),
            (">&-", ["--help"], "Bad file descriptor"),
            ("| SIGPIPE ignored", [self.dir], "Broken pipe"),
        ]
        for how, args, reason in cases:
            with self.subTest(how=how, args=args):
                status, err = broken_pipe(args) if how.startswith("|") else redirected(how, args)
                self.assertEqual(status, 1)
                self.assertEqual(err.decode(), f"pelorin-scan: write error: {reason}\n")
        # A mismatch stays a mismatch, with the write error said.
        status, err = redirected("> /dev/full", [self.dir, "-e", "00000000" if self.crc != "00000000" else "11111111"])
        self.assertEqual((status, err.decode()), (3, "pelorin-scan: write error: No space left on device\n"))


class Interrupt(Fixture):
    ROOMY = True

    def test_sigint_and_sigterm_stop_at_once_with_130(self):
        self.long_file("huge", 1 << 40)
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                process = subprocess.Popen([SCAN, self.dir], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                time.sleep(0.5)
                self.assertIsNone(process.poll(), "the scan ended before the signal")
                sent = time.monotonic()
                process.send_signal(sig)
                out, err = process.communicate(timeout=10)
                self.assertLess(time.monotonic() - sent, 1.0)
                self.assertEqual(process.returncode, 130)
                self.assertEqual(out, b"")
                self.assertEqual(err, b"")  # no progress in a pipe, nothing on the way out


    def test_a_sigint_ignored_at_start_stays_ignored(self):
        # As a background job of a non-interactive shell starts: SIGINT ignored.
        self.long_file("huge", 1 << 40)
        process = subprocess.Popen([SCAN, self.dir], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
        time.sleep(0.5)
        process.send_signal(signal.SIGINT)
        time.sleep(1.0)
        self.assertIsNone(process.poll(), "SIGINT stopped a scan started with it ignored")
        process.send_signal(signal.SIGTERM)
        out, err = process.communicate(timeout=10)
        self.assertEqual((process.returncode, out, err), (130, b"", b""))


class Ending(Fixture):
    def test_the_program_ends_when_the_scan_does_not_at_its_next_redraw(self):
        # The main thread waits for signals and the scan's steps in steps of
        # a redraw. The end of the scan must wake it: its last wait is ended
        # by the wake, never by running out its time. (Timing the run would
        # say the same only on an idle machine.)
        if shutil.which("strace") is None:
            self.skipTest("needs strace")
        with tempfile.NamedTemporaryFile(prefix="pelorin-strace-", mode="r") as trace:
            traced = subprocess.run(["strace", "-f", "-qq", "-e", "trace=rt_sigtimedwait", "-o",
                                     trace.name, SCAN, self.dir], capture_output=True, timeout=120)
            if traced.returncode != 0 and b"PTRACE" in traced.stderr.upper():
                self.skipTest("strace cannot trace here")
            self.assertEqual(traced.returncode, 0, traced.stderr)
            self.assertIn(self.crc.encode(), traced.stdout.upper())
            # A wait's end is the line with its result (also when another
            # thread's call split it into "unfinished" and "resumed").
            ended = [line for line in trace.read().splitlines() if "sigtimedwait" in line and ") = " in line]
        self.assertTrue(ended, "the main thread never waited")
        self.assertRegex(ended[-1], r"= \d+ \(SIGUSR1\)", "the last wait ran out its time: " + ended[-1])


def file_time(ns):
    """A modification time as a manifest gives it: UTC, to the nanosecond."""
    seconds, fraction = divmod(ns, 10**9)
    when = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
    return when.strftime("%Y-%m-%dT%H:%M:%S") + ".%09dZ" % fraction


def edit(path):
    """Flips the first byte as an editor would: the time moves on, whatever
    the clock's tick since it was last written."""
    before = os.stat(path)
    with open(path, "r+b") as f:
        first = f.read(1)
        f.seek(0)
        f.write(bytes([first[0] ^ 1]))
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns + 3 * 10**9))


class Manifest(Fixture):
    def read_manifest(self, path):
        """(path, (size, time), CRC) of each file line, and the drive's CRC and bytes."""
        files, drive, size = [], None, None
        with open(path, encoding="utf-8") as f:
            for line in f.read().splitlines():
                if line.startswith("; drive "):
                    crc, total = line.split()[2:]
                    drive = (crc, int(total))
                elif re.fullmatch(r"; \d+ \S+", line):
                    size = (int(line.split()[1]), line.split()[2])
                elif not line.startswith(";"):
                    name, crc = line.rsplit(" ", 1)
                    files.append((name, size, crc))
        return files, drive

    def test_each_file_read_in_order_with_its_size_and_crc_and_rhash_agrees(self):
        os.makedirs(self.path("sub", "with space"))
        for i, name in enumerate(["b", "a", "sub/with space/c d", "empty", "sub/z"]):
            with open(self.path(name), "wb") as f:
                f.write(os.urandom(i * 7000))
        with open(self.path("sparse"), "wb") as f:  # holes too
            f.seek(3 << 20)
            f.write(b"end")
        manifest = os.path.join(tempfile.mkdtemp(prefix="pelorin-manifest-"), "drive.sfv")
        self.addCleanup(shutil.rmtree, os.path.dirname(manifest))
        for args in ([], ["--sequential"], ["--order", "name"], ["--order", "name", "--sequential"]):
            with self.subTest(args=args):
                got = run(SCAN, *args, "--manifest", manifest, self.dir)
                self.assertEqual(got.returncode, 0, got.stderr)
                crc, total = got.stdout.decode().split()[:2]
                files, drive = self.read_manifest(manifest)
                self.assertEqual(drive, (crc, int(total)))
                expected = {}
                for root, _, names in os.walk(self.dir):
                    for name in names:
                        with open(os.path.join(root, name), "rb") as f:
                            data = f.read()
                        expected[os.path.relpath(os.path.join(root, name), self.dir)] = (
                            (len(data), file_time(os.stat(os.path.join(root, name)).st_mtime_ns)), zlib.crc32(data))
                self.assertEqual({p: (s, int(c, 16)) for p, s, c in files}, expected)
                self.assertEqual(sum(s[0] for _, s, _ in files), int(total))
                if "name" in args:  # each directory's entries sorted, directories where they sort
                    keys = [p.encode().split(b"/") for p, _, _ in files]
                    self.assertEqual(keys, sorted(keys))
                checked = subprocess.run(["rhash", "-c", manifest], cwd=self.dir, capture_output=True)
                self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
                self.assertEqual(os.listdir(os.path.dirname(manifest)), ["drive.sfv"])  # nothing left aside

    def test_check_names_exactly_what_differs(self):
        for i in range(8):
            with open(self.path(f"f{(i * 3) % 8}"), "wb") as f:
                f.write(os.urandom(2000 + i))
        where = tempfile.mkdtemp(prefix="pelorin-manifest-")
        self.addCleanup(shutil.rmtree, where)
        manifest, copy = os.path.join(where, "source.sfv"), os.path.join(where, "copy")
        self.assertEqual(run(SCAN, "-q", "--manifest", manifest, self.dir).returncode, 0)
        shutil.copytree(self.dir, copy)
        got = run(SCAN, "-q", "--check", manifest, copy)
        self.assertEqual((got.returncode, got.stderr), (0, b""))
        self.assertRegex(got.stdout.decode(), r"^all 10 files match")
        # One byte changed, one file deleted, one added: exactly those three.
        edit(os.path.join(copy, "f5"))
        os.remove(os.path.join(copy, "sub", "deeper", "two"))
        with open(os.path.join(copy, "sub", "added"), "wb") as f:
            f.write(b"new")
        expected = ("modified: f5\nmissing: sub/deeper/two\nnew: sub/added\n"
                    "0 damaged, 1 modified, 0 moved, 1 missing, 1 new, of 10 files\n")
        got = run(SCAN, "-q", "--check", manifest, copy)
        self.assertEqual((got.returncode, got.stdout.decode()), (3, expected))
        got = run(SCAN, "-q", "--json", "--check", manifest, copy)
        self.assertEqual(got.returncode, 3)
        result = json.loads(got.stdout)
        self.assertEqual((result["modified"], result["missing"], result["new"]), (["f5"], ["sub/deeper/two"], ["sub/added"]))
        # Two manifests, compared without either drive.
        second = os.path.join(where, "copy.sfv")
        self.assertEqual(run(SCAN, "-q", "--manifest", second, copy).returncode, 0)
        got = run(SCAN, "--check", manifest, second)
        self.assertEqual((got.returncode, got.stdout.decode()), (3, expected))
        # The same files read in another order: said so, and still a match.
        by_name = os.path.join(where, "by-name.sfv")
        self.assertEqual(run(SCAN, "-q", "--order", "name", "--manifest", by_name, self.dir).returncode, 0)
        got = run(SCAN, "--check", manifest, by_name)
        self.assertEqual(got.returncode, 0)
        if oracle(self.dir) != oracle(self.dir, by_name=True):
            self.assertIn("the same files, listed in another order", got.stdout.decode())

    def test_a_bad_manifest_is_named_with_its_line_and_nothing_is_read(self):
        where = tempfile.mkdtemp(prefix="pelorin-manifest-")
        self.addCleanup(shutil.rmtree, where)
        good = os.path.join(where, "good.sfv")
        self.assertEqual(run(SCAN, "-q", "--manifest", good, self.dir).returncode, 0)
        with open(good, "rb") as f:
            lines = f.read().split(b"\n")
        file_line = next(i for i, line in enumerate(lines) if line and not line.startswith(b";"))
        path, crc = lines[file_line].rsplit(b" ", 1)
        flipped = b"%08X" % (int(crc, 16) ^ 1)
        cases = [
            ("an edited CRC", {file_line: path + b" " + flipped}, rb": damaged or edited: its lines give "),
            ("a CRC of 7 digits", {file_line: path + b" " + crc[:7]}, rb":%d: not a CRC of 8" % (file_line + 1)),
            ("a way out of the root", {file_line: b"../etc/passwd " + crc}, rb":%d: a path outside the root" % (file_line + 1)),
            ("an absolute path", {file_line: b"/etc/passwd " + crc}, rb":%d: a path outside the root" % (file_line + 1)),
            ("bytes that are not UTF-8", {file_line: b"\xff" + path + b" " + crc},
             rb":%d: a control character or bytes that are not UTF-8" % (file_line + 1)),
            ("a line past any path", {file_line: b"x" * (17 << 20) + b" " + crc}, rb":%d: a line longer" % (file_line + 1)),
            ("no size before a line", {file_line - 1: b"; note"}, rb":%d: no size before it" % (file_line + 1)),
            ("cut short", {len(lines) - 2: None}, rb": cut short"),
            ("a path listed twice", {file_line: lines[file_line] + b"\n" + lines[file_line - 1] + b"\n" + lines[file_line]},
             rb":%d: listed twice: " % (file_line + 3)),
        ]
        for what, changes, message in cases:
            with self.subTest(what):
                bad = os.path.join(where, "bad.sfv")
                with open(bad, "wb") as f:
                    kept = (changes.get(i, line) for i, line in enumerate(lines))
                    f.write(b"\n".join(line for line in kept if line is not None))
                got = run(SCAN, "--check", bad, self.dir)
                self.assertEqual(got.returncode, 2, got.stderr)
                self.assertEqual(got.stdout, b"")
                self.assertIn(message, got.stderr)
                self.assertTrue(got.stderr.startswith(b"pelorin-scan: " + bad.encode()), got.stderr)
        with self.subTest("one endless line"):  # refused as it is read, never held whole
            got = run(SCAN, "--check", "/dev/zero", self.dir)
            self.assertEqual(got.returncode, 2, got.stderr)
            self.assertIn(b"/dev/zero:1: a line longer", got.stderr)
        with self.subTest("CRLF line endings"):  # manifests travel between systems
            crlf = os.path.join(where, "crlf.sfv")
            with open(crlf, "wb") as f:
                f.write(b"\r\n".join(lines))
            got = run(SCAN, "-q", "--check", crlf, self.dir)
            self.assertEqual(got.returncode, 0, got.stdout + got.stderr)

    def test_a_failed_scan_leaves_no_manifest(self):
        # A root that cannot be listed: nothing was read, nothing is written.
        os.chmod(self.dir, 0o700)
        where = tempfile.mkdtemp(prefix="pelorin-manifest-")
        self.addCleanup(shutil.rmtree, where)
        os.chmod(where, 0o777)
        manifest = os.path.join(where, "drive.sfv")
        got = run(SCAN, "--manifest", manifest, self.dir, user=65534)
        self.assertEqual(got.returncode, 1, got.stderr)
        self.assertEqual(os.listdir(where), [])  # neither the manifest nor a part of it
        got = run(SCAN, "--manifest", os.path.join(where, "no", "such", "dir.sfv"), self.dir)
        self.assertEqual(got.returncode, 1)
        self.assertRegex(got.stderr.decode(), r"^pelorin-scan: cannot write .*dir\.sfv: No such file or directory\n$")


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
                if got.returncode == 127 and b"error while loading shared libraries" in got.stderr:
                    continue  # too little even to start: nothing of the program's own ran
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


class Documentation(unittest.TestCase):
    def test_help_and_manual_page_name_the_same_options(self):
        usage = subprocess.run([SCAN, "--help"], capture_output=True, text=True, check=True).stdout
        with open(MAN_PAGE) as f:
            manual = f.read().replace("\\-", "-")
        options = set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", usage))
        self.assertGreaterEqual(options, {"-l", "--list", "-e", "--expect", "--json", "-q", "--quiet",
                                          "--sequential", "-h", "--help", "--version"})
        for option in options:
            self.assertIn(option, manual)
        for status in ("0", "1", "2", "3", "130"):
            self.assertRegex(usage, rf"\b{status}\b")
            self.assertRegex(manual, rf"(?m)^\.B {status}$")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
