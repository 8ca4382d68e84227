#!/usr/bin/env python3
"""Rolling checks: --check M with --max-bytes or --max-duration stops at its
budget, and the next run goes on with the cycle, until every file, new ones
too, has been checked once; the run that completes it gives the verdicts of
one whole check. Which files each run read is told by the cycle's journal
(a line for each file read, kept through a second name for the journal, as
the run that completes the cycle removes it) and, for the bytes, by the
kernel's count of the run's block input: the tree lies on the machine's own
disk, read past the cache.

Usage: rolling_test.py PELORIN_SCAN ORACLE_TOOL MAN_PAGE [STALL_FUSE]
"""
import glob
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_support import SCAN, STALL_FUSE, stall_drive  # noqa: E402

BLOCK = 4096


def flip_first_byte(path):
    """Damage as a disk does it: another byte, the time put back."""
    times = os.stat(path)
    with open(path, "r+b") as f:
        first = f.read(1)
        f.seek(0)
        f.write(bytes([first[0] ^ 0x01]))
    os.utime(path, ns=(times.st_atime_ns, times.st_mtime_ns))


class Rolling(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pelorin-rolling-", dir="/var/tmp")
        self.tree = os.path.join(self.dir, "tree")
        self.state = os.path.join(self.dir, "state")
        os.makedirs(self.state, mode=0o700)
        self.env = dict(os.environ, XDG_STATE_HOME=self.state)
        # Sizes in whole blocks, so that the block input of a run that reads
        # past the cache is the files' bytes exactly.
        self.sizes = {}
        for d in range(4):
            os.makedirs(os.path.join(self.tree, "d%d" % d))
            for f in range(15):
                path = "d%d/f%02d" % (d, f)
                self.write(path, random.randrange(1, 9) * BLOCK)
        self.manifest = os.path.join(self.dir, "tree.sfv")
        made = self.scan("--manifest", self.manifest, self.tree)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.listed = set(self.sizes)
        self.kept_journal = os.path.join(self.dir, "journal-kept")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def write(self, path, size):
        with open(os.path.join(self.tree, path), "wb") as f:
            f.write(os.urandom(size))
        self.sizes[path] = size

    def scan(self, *args):
        return subprocess.run([SCAN, "-q"] + list(args), capture_output=True, timeout=120, env=self.env)

    def rolling_run(self, budget, manifest=None, *options):
        """One rolling run with --json: its status, its object, the paths its
        journal lines name (the files it read), and its block input in bytes."""
        process = subprocess.Popen([SCAN, "-q", "--json", *options, "--check", manifest or self.manifest,
                                    "--max-bytes", str(budget), self.tree], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=self.env)
        out = process.stdout.read()
        err = process.stderr.read()
        _, status, usage = os.wait4(process.pid, 0)
        process.stdout.close()
        process.stderr.close()
        process.returncode = os.waitstatus_to_exitcode(status)
        self.assertIn(process.returncode, (0, 3), err)
        journals = glob.glob(os.path.join(self.state, "pelorin", "rolling-*.journal"))
        # The journal of a cycle is made by its first run; a second name for
        # it keeps its lines once the last run removes it.
        if journals and not os.path.exists(self.kept_journal):
            os.link(journals[0], self.kept_journal)
        return process.returncode, json.loads(out), usage.ru_inblock * 512

    def journal_paths(self):
        """The paths of the kept journal's lines, in order."""
        if not os.path.exists(self.kept_journal):
            return []
        with open(self.kept_journal, "rb") as f:
            records = f.read().split(b"\nrecords\n", 1)[1]
        # "CHECK SIZE MODIFIED CHANGED DEVICE INODE CRC PATH"
        return [line.split(b" ", 7)[7].decode() for line in records.split(b"\n") if line]

    def cycle(self, budget, between=None, most=50):
        """Rolling runs until one completes the cycle: each run's status,
        object, the files it read and its block input. `between(i)` is
        called after run i."""
        runs = []
        for i in range(most):
            before = len(self.journal_paths())
            status, result, block_input = self.rolling_run(budget)
            # The file that completed a new cycle's journal has no kept name
            # yet: the first run of each cycle is its own.
            read = self.journal_paths()[before:]
            runs.append({"status": status, "result": result, "read": read, "bytes": block_input})
            if result["rolling"]["complete"]:
                return runs
            if between:
                between(i)
        self.fail("no run completed the cycle")

    def plain_check(self):
        got = self.scan("--json", "--check", self.manifest, self.tree)
        return got.returncode, json.loads(got.stdout)

    def test_ten_runs_at_a_tenth_of_the_bytes_check_every_file_once(self):
        # Damage, a file gone and a file new before the cycle begins: the
        # last run's verdicts are a whole check's.
        flip_first_byte(os.path.join(self.tree, "d1/f03"))
        os.remove(os.path.join(self.tree, "d2/f07"))
        del self.sizes["d2/f07"]
        self.write("d3/new", 3 * BLOCK)
        budget = (sum(self.sizes.values()) + 9) // 10
        runs = self.cycle(budget)
        # Each run stops once it has begun a tenth of the bytes, the file that
        # crosses it finishing: ten runs at most.
        self.assertLessEqual(len(runs), 10)
        read = [path for run in runs for path in run["read"]]
        self.assertEqual(sorted(read), sorted(self.sizes), "every file once, the new one too")
        for number, run in enumerate(runs, 1):
            with self.subTest(run=number):
                mine = sum(self.sizes[path] for path in run["read"])
                # Each file it says it read came from the disk (readers may
                # have begun a file past the stop, read again later).
                self.assertGreaterEqual(run["bytes"], mine)
                if number < len(runs):
                    self.assertGreaterEqual(mine, budget)
                    cycle = run["result"]["rolling"]
                    # The cycle's files are the list's: a new one is read, never counted.
                    so_far = [path for earlier in runs[:number] for path in earlier["read"] if path in self.listed]
                    self.assertEqual((cycle["complete"], cycle["files_checked"], cycle["bytes_checked"]),
                                     (False, len(so_far), sum(self.sizes[path] for path in so_far)))
                    self.assertEqual(cycle["coverage"], round(cycle["bytes_checked"] / cycle["bytes"], 3))
                    self.assertIsNone(cycle["last_complete"])
        # Damage is said by the run that read it, never before.
        reader = next(number for number, run in enumerate(runs) if "d1/f03" in run["read"])
        self.assertEqual([run["result"]["damaged"] for run in runs[:reader + 1]], [[]] * reader + [["d1/f03"]])
        # A run stopped at its budget exits as a check of what it checked
        # would: 3 once damage or a new file is among them, else 0.
        for run in runs[:-1]:
            self.assertEqual(run["status"], 3 if run["result"]["damaged"] or run["result"]["new"] else 0)
        last = runs[-1]["result"]
        cycle = last.pop("rolling")
        self.assertTrue(cycle["complete"])
        self.assertEqual(cycle["coverage"], 1.0)
        self.assertIsNotNone(cycle["last_complete"])
        status, plain = self.plain_check()
        self.assertIsNone(plain.pop("rolling"))
        self.assertEqual((runs[-1]["status"], last), (status, plain))
        self.assertEqual((last["damaged"], last["missing"], last["new"]), (["d1/f03"], ["d2/f07"], ["d3/new"]))
        # The next run begins a new cycle, the last one's completion kept.
        _, result, _ = self.rolling_run(budget)
        self.assertFalse(result["rolling"]["complete"])
        self.assertEqual(result["rolling"]["last_complete"], cycle["last_complete"])
        self.assertGreaterEqual(result["rolling"]["cycle_started"], cycle["last_complete"])

    def test_a_file_added_mid_cycle_is_checked_within_the_next_cycle(self):
        budget = sum(self.sizes.values()) // 10

        def add(run):
            if run == 1:
                self.write("d0/late", 2 * BLOCK)

        first = self.cycle(budget, between=add)
        read_first = [path for run in first for path in run["read"]]
        os.remove(self.kept_journal)
        second = self.cycle(budget)
        read_second = [path for run in second for path in run["read"]]
        self.assertIn("d0/late", read_first + read_second)
        self.assertEqual(sorted(read_second), sorted(self.sizes), "the next cycle reads every file once")
        self.assertEqual(second[-1]["result"]["new"], ["d0/late"])

    def test_damage_is_reported_by_the_run_that_reads_it(self):
        budget = sum(self.sizes.values()) // 10
        checked = set()
        for _ in range(2):
            before = len(self.journal_paths())
            status, result, _ = self.rolling_run(budget)
            self.assertEqual((status, result["damaged"]), (0, []))
            checked.update(self.journal_paths()[before:])
        # Every file the cycle has not yet checked is damaged: the third
        # run says each it reads at once, and exits as a check that found
        # damage does.
        for path in self.sizes:
            if path not in checked:
                flip_first_byte(os.path.join(self.tree, path))
        before = len(self.journal_paths())
        status, result, _ = self.rolling_run(budget)
        read = self.journal_paths()[before:]
        self.assertTrue(read)
        self.assertFalse(result["rolling"]["complete"])
        self.assertEqual((status, sorted(result["damaged"])), (3, sorted(read)))
        self.assertEqual(result["missing"], [], "nothing is missing before the cycle ends")
        text = self.scan("--check", self.manifest, "--max-bytes", str(budget), self.tree)
        self.assertEqual(text.returncode, 3)
        self.assertIn(b"damaged: ", text.stdout)
        self.assertIn(b"rolling check: budget reached: ", text.stdout)
        # As a plugin, the run counts the files the cycle has checked, the
        # damaged among them, and never the list's unread files as matches.
        before = len(self.journal_paths())
        plugin = self.scan("--check", self.manifest, "--max-bytes", str(budget), "--nagios", self.tree)
        so_far = len(self.journal_paths())
        self.assertEqual(plugin.returncode, 2, plugin.stdout)
        damaged = len([p for p in self.journal_paths() if p not in checked])
        self.assertTrue(plugin.stdout.startswith(
            f"PELORIN-CHECK CRITICAL - {damaged} damaged, of {so_far} files checked so far |".encode()), plugin.stdout)
        self.assertIn(f"'match'={so_far - damaged};;;;".encode(), plugin.stdout)
        self.assertGreater(so_far, before)

    def test_damage_found_earlier_in_the_cycle_is_said_until_it_ends(self):
        # In name order, two files, a damaged one and twenty more, each of
        # the budget's size; one reader (--sequential), so that a run of
        # the budget of one file begins the first it must read, and no other
        # past it. The second run reads again the two it finds touched, and
        # stops before the damaged one the first read.
        shutil.rmtree(self.tree)
        os.makedirs(self.tree)
        self.sizes = {}
        size = 4 * BLOCK
        for name in ["a1", "a2", "b"] + ["c%02d" % i for i in range(20)]:
            self.write(name, size)
        self.assertEqual(self.scan("--order", "name", "--manifest", self.manifest, self.tree).returncode, 0)
        self.listed = set(self.sizes)
        flip_first_byte(os.path.join(self.tree, "b"))
        one = ("--sequential",)
        status, first, _ = self.rolling_run(3 * size, None, *one)
        self.assertEqual(self.journal_paths(), ["a1", "a2", "b"])
        self.assertEqual((status, first["damaged"], first["rolling"]["files_checked"]), (3, ["b"], 3))
        for name in ("a1", "a2"):
            os.utime(os.path.join(self.tree, name))
        status, second, _ = self.rolling_run(size, None, *one)
        self.assertEqual(self.journal_paths()[3:], ["a1"], "the run stops before the damaged file")
        self.assertEqual((status, second["damaged"]), (3, ["b"]))
        # a1 read again and b as the first run read it; a2 touched since it
        # was read, and the rest, not yet: each file once, however often read.
        self.assertEqual((second["rolling"]["files_checked"], second["rolling"]["bytes_checked"]), (2, 2 * size))
        plugin = self.scan("--sequential", "--check", self.manifest, "--max-bytes", str(size), "--nagios", self.tree)
        self.assertEqual(plugin.returncode, 2, plugin.stdout)
        self.assertTrue(plugin.stdout.startswith(b"PELORIN-CHECK CRITICAL - 1 damaged, of 3 files checked so far"),
                        plugin.stdout)
        # The cycle ends with the verdicts of a whole check.
        runs = self.cycle(5 * size)
        status, plain = self.plain_check()
        last = runs[-1]["result"]
        last.pop("rolling")
        plain.pop("rolling")
        self.assertEqual((runs[-1]["status"], last), (status, plain))
        self.assertEqual(last["damaged"], ["b"])

    def test_a_rolling_check_and_a_plain_check_keep_journals_of_their_own(self):
        budget = sum(self.sizes.values()) // 10
        _, first, _ = self.rolling_run(budget)
        self.assertEqual(self.plain_check()[0], 0)
        _, second, _ = self.rolling_run(budget)
        self.assertGreater(second["rolling"]["files_checked"], first["rolling"]["files_checked"])
        self.assertEqual(second["rolling"]["cycle_started"], first["rolling"]["cycle_started"])

    def test_each_manifest_of_a_drive_has_a_cycle_of_its_own(self):
        other = os.path.join(self.dir, "other.sfv")
        made = self.scan("--manifest", other, "--exclude", "d3/*", self.tree)
        self.assertEqual(made.returncode, 0, made.stderr)
        budget = sum(self.sizes.values()) // 10
        _, first, _ = self.rolling_run(budget)
        # The other manifest's cycle completes at once, and begins after the
        # first one's did.
        _, whole, _ = self.rolling_run(10 * sum(self.sizes.values()), other)
        self.assertTrue(whole["rolling"]["complete"])
        self.assertEqual(whole["rolling"]["files_checked"], 45)
        _, second, _ = self.rolling_run(budget)
        self.assertEqual(second["rolling"]["cycle_started"], first["rolling"]["cycle_started"])
        self.assertGreater(second["rolling"]["files_checked"], first["rolling"]["files_checked"])
        self.assertIsNone(second["rolling"]["last_complete"], "another manifest's cycle is none of its own")
        _, again, _ = self.rolling_run(budget, other)
        self.assertFalse(again["rolling"]["complete"])
        self.assertEqual(again["rolling"]["last_complete"], whole["rolling"]["last_complete"])
        self.assertEqual(len(glob.glob(os.path.join(self.state, "pelorin", "rolling-*.state"))), 2)

    def test_a_manifest_updated_in_place_keeps_its_cycle(self):
        budget = sum(self.sizes.values()) // 10
        for _ in range(2):
            _, first, _ = self.rolling_run(budget)
        read_before = self.journal_paths()
        # The update rewrites the manifest, nothing changed but its time; then
        # one file edited that the cycle read, another it had not yet.
        updated = self.scan("--update", "--manifest", self.manifest, self.tree)
        self.assertEqual(updated.returncode, 0, updated.stderr)
        unread = next(path for path in sorted(self.sizes) if path not in read_before)
        for path in (read_before[0], unread):
            self.write(path, self.sizes[path])
        updated = self.scan("--update", "--manifest", self.manifest, self.tree)
        self.assertEqual(updated.returncode, 0, updated.stderr)
        runs = self.cycle(budget)
        self.assertEqual(runs[0]["result"]["rolling"]["cycle_started"], first["rolling"]["cycle_started"])
        read_after = [path for run in runs for path in run["read"]]
        # The rest of the cycle reads what it had not, and the file edited
        # since it was read, once each.
        self.assertEqual(sorted(read_after), sorted((set(self.sizes) - set(read_before)) | {read_before[0]}))
        status, plain = self.plain_check()
        last = runs[-1]["result"]
        last.pop("rolling")
        plain.pop("rolling")
        self.assertEqual((runs[-1]["status"], last), (status, plain))
        self.assertEqual(status, 0)

    def test_budgets_without_a_check_or_of_nonsense_are_refused(self):
        cases = [
            (["--max-bytes", "10G", self.tree], "apply to --check"),
            (["--manifest", os.path.join(self.dir, "m"), "--max-duration", "1h", self.tree], "apply to --check"),
            (["--compare", self.tree, "--max-bytes", "1M", self.tree], "apply to --check"),
            (["--check", self.manifest, "--max-bytes", "1G", self.manifest], "not another manifest"),
            (["--check", self.tree, "--max-duration", "1h"], "do not apply to a bag"),
        ]
        # Values refused, each given both ways an option's value may be.
        for option, values in (("--max-bytes", ["0", "-5", "10X", "1.5G", "99999999999999999999", "20000000P", ""]),
                               ("--max-duration", ["0s", "30x", "1h30", "30m1h", "m", "99999999999d", ""])):
            for value in values:
                cases.append((["--check", self.manifest, "%s=%s" % (option, value), self.tree], option + " takes"))
                if value:
                    cases.append((["--check", self.manifest, option, value, self.tree], option + " takes"))
        for args, message in cases:
            with self.subTest(args=args[-3:-1]):
                got = self.scan(*args)
                self.assertEqual(got.returncode, 2, got.stderr)
                self.assertIn(message.encode(), got.stderr)
                self.assertFalse(glob.glob(os.path.join(self.state, "pelorin", "rolling-*")))
        # What the budgets take: each as a run that completes the cycle at once.
        for value in (["--max-bytes", "4GiB"], ["--max-bytes", "500MB"], ["--max-bytes", "16777216"],
                      ["--max-duration", "1h30m"], ["--max-duration", "90"], ["--max-duration", "2d"]):
            with self.subTest(value=value):
                got = self.scan("--json", "--check", self.manifest, *value, self.tree)
                self.assertEqual(got.returncode, 0, got.stderr)
                self.assertTrue(json.loads(got.stdout)["rolling"]["complete"])


@unittest.skipUnless(STALL_FUSE and os.geteuid() == 0, "needs root and the tests' FUSE drive")
class RollingDuration(unittest.TestCase):
    """--max-duration on a drive whose every read takes 200 ms: 64 files
    that take seconds to read however fast the machine is, so that a run of
    one second stops with most of them unread (some seconds a run, for
    that); and a signal, on the drive of 40 files whose 21st is held until
    the drive lets it go."""

    def setUp(self):
        self.state = tempfile.mkdtemp(prefix="pelorin-rolling-state-")
        self.env = dict(os.environ, XDG_STATE_HOME=self.state)
        self.sfv = os.path.join(self.state, "slow.sfv")
        crc = "%08X" % zlib.crc32(bytes(1 << 20))
        with open(self.sfv, "w") as f:
            f.writelines("s%02d %s\n" % (i, crc) for i in range(64))

    def tearDown(self):
        shutil.rmtree(self.state)

    def test_a_run_stopped_by_a_signal_keeps_its_cycle(self):
        sfv = os.path.join(self.state, "held.sfv")
        crc = "%08X" % zlib.crc32(bytes(4 << 20))
        with open(sfv, "w") as f:
            f.writelines("f%02d %s\n" % (i, crc) for i in range(40))
        command = [SCAN, "-q", "--json", "--check", sfv, "--max-bytes", "1T"]
        with stall_drive(self, "held-20") as (mount_point, daemon, started):
            child = subprocess.Popen(command + [mount_point], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=self.env)
            started.append(child)
            # The twenty files before the held one reach the cycle's journal.
            deadline = time.monotonic() + 60
            lines = 0
            while lines < 20 and time.monotonic() < deadline and child.poll() is None:
                time.sleep(0.05)
                for name in glob.glob(os.path.join(self.state, "pelorin", "rolling-*.journal")):
                    with open(name, "rb") as f:
                        lines = f.read().split(b"\nrecords\n", 1)[-1].count(b"\n")
            self.assertEqual(lines, 20)
            child.send_signal(signal.SIGTERM)
            # The run ends without its reader of the held file, which the
            # program can only leave once the drive answers.
            time.sleep(1)
            daemon.send_signal(signal.SIGUSR2)
            out, err = child.communicate(timeout=60)
            self.assertEqual(child.returncode, 130, err)
            self.assertIn(b"the next run goes on with the cycle", err)
            stopped = json.loads(out)
            self.assertTrue(stopped["stopped"])
            self.assertEqual((stopped["rolling"]["complete"], stopped["rolling"]["files_checked"]), (False, 20))
            got = subprocess.run(command + [mount_point], capture_output=True, timeout=120, env=self.env)
            self.assertEqual(got.returncode, 0, got.stderr)
            cycle = json.loads(got.stdout)["rolling"]
            self.assertEqual((cycle["complete"], cycle["files_checked"], cycle["cycle_started"]),
                             (True, 40, stopped["rolling"]["cycle_started"]))

    def test_a_run_stops_once_its_time_is_up_and_the_next_goes_on(self):
        with stall_drive(self, "slow-tree") as (mount_point, _, _):
            checked = []
            for _ in range(2):
                got = subprocess.run([SCAN, "-q", "--json", "--check", self.sfv, "--max-duration", "1s", mount_point],
                                     capture_output=True, timeout=120, env=self.env)
                self.assertEqual(got.returncode, 0, got.stderr)
                result = json.loads(got.stdout)
                self.assertFalse(result["stopped"])
                self.assertFalse(result["rolling"]["complete"])
                checked.append(result["rolling"]["files_checked"])
            self.assertGreater(checked[0], 0)
            self.assertGreater(checked[1], checked[0])
            self.assertLess(checked[1], 64)
            # The second run read only what the first had not: the journal
            # names each file checked once.
            journal, = glob.glob(os.path.join(self.state, "pelorin", "rolling-*.journal"))
            with open(journal, "rb") as f:
                paths = [line.split(b" ", 7)[7] for line in f.read().split(b"\nrecords\n", 1)[1].splitlines()]
            self.assertEqual(sorted(paths), sorted(set(paths)))
            self.assertEqual(len(paths), checked[1])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[5:])
