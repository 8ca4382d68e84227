#!/usr/bin/env python3
"""pelorin-scan as scripts and users meet it: its output, exit statuses and
messages, its JSON, its write errors, Ctrl-C and its end, and its
documentation.

Usage: scan_cli_test.py PELORIN_SCAN ORACLE_TOOL MAN_PAGE [STALL_FUSE]
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_support import SCAN, MAN_PAGE, IS_ROOT, run, oracle, Fixture  # noqa: E402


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
            # thread's call split it into "unfinished" and "resumed", whose
            # result strace pads; and another thread's call this strace cannot
            # name, which no filter leaves out, is not the wait).
            ended = [line for line in trace.read().splitlines()
                     if "sigtimedwait" in line and re.search(r"\)\s+= ", line)]
        self.assertTrue(ended, "the main thread never waited")
        self.assertRegex(ended[-1], r"= \d+ \(SIGUSR1\)", "the last wait ran out its time: " + ended[-1])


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


    def test_each_option_of_the_help_is_a_paragraph_of_its_own_in_the_manual(self):
        # Rendered as man renders it: an option whose .TP is missing runs on
        # inside the paragraph before it, and is no tag there.
        usage = subprocess.run([SCAN, "--help"], capture_output=True, text=True, check=True).stdout
        options = set()
        for line in usage.splitlines():
            match = re.match(r"^\s+((?:-[a-zA-Z], )?--[a-z][a-z-]*)", line)
            if match:
                options.update(re.findall(r"--[a-z][a-z-]*", match.group(1)))
        self.assertIn("--idle", options)
        page = subprocess.run(["man", "-l", MAN_PAGE], capture_output=True, text=True, check=True,
                              env=dict(os.environ, MANWIDTH="200", MAN_KEEP_FORMATTING="", LANG="C.UTF-8")).stdout
        tags = set()
        for line in re.sub(r".\x08", "", page).splitlines():
            match = re.match(r"^ {7}(-\S.*)$", line)
            if match:
                tags.update(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", match.group(1).split("  ")[0]))
        self.assertEqual(options - tags, set())

if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
