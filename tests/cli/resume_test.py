#!/usr/bin/env python3
"""Long runs that resume: a --manifest or --check run of a 2 GiB tree on a
real ext4 stopped by SIGTERM or SIGHUP, or killed, at a random moment, the
tree changed meanwhile, and the same command given again with --resume:
the manifest or the verdict is the uninterrupted run's, byte for byte, and
what was read before the stop is not read again.

Usage: resume_test.py PELORIN_SCAN ORACLE_TOOL MAN_PAGE
"""
import fcntl
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_support import SCAN  # noqa: E402
from resume_support import journal_files, journal_paths, kept_by_resume  # noqa: E402

AS_ROOT = os.geteuid() == 0
TREE_BYTES = int(os.environ.get("PELORIN_RESUME_TREE_MIB", "2048")) << 20
FILE_BYTES = 4 << 20


def write_tree(root, total):
    """Directories of large files and a few small ones, from one pool of
    random bytes at random places, so that no two files are alike."""
    pool = os.urandom(64 << 20)
    count = max(total // FILE_BYTES, 8)
    per_directory = 16
    for i in range(count):
        directory = os.path.join(root, "d%02d" % (i // per_directory))
        os.makedirs(directory, exist_ok=True)
        at = random.randrange(len(pool) - FILE_BYTES)
        with open(os.path.join(directory, "f%02d.bin" % (i % per_directory)), "wb") as f:
            f.write(b"%d\n" % i + pool[at:at + FILE_BYTES - 16])
        if i % per_directory == 0:
            for j in range(10):
                with open(os.path.join(directory, "small%d.txt" % j), "wb") as f:
                    f.write(os.urandom(random.randrange(0, 3000)))


def bytes_read(pid):
    """What the process has read so far, by the kernel's count."""
    try:
        with open("/proc/%d/io" % pid) as f:
            return next(int(line.split()[1]) for line in f if line.startswith("rchar:"))
    except (OSError, StopIteration):
        return None


def wait_until_read(process, count):
    """Waits until `process` has read `count` bytes, or has ended; a minute
    at most."""
    deadline = time.monotonic() + 60
    while process.poll() is None and time.monotonic() < deadline:
        read = bytes_read(process.pid)
        if read is None or read >= count:
            return
        time.sleep(0.005)



@unittest.skipUnless(AS_ROOT and shutil.which("mkfs.ext4"), "needs root to mount an ext4 image")
class Resume(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The image in memory where there is room: the device is read past
        # the cache all the same, through the loop device.
        base = "/dev/shm" if os.path.isdir("/dev/shm") and shutil.disk_usage("/dev/shm").free > 3 * TREE_BYTES else None
        cls.where = tempfile.mkdtemp(prefix="pelorin-resume-", dir=base)
        cls.image = os.path.join(cls.where, "ext4.img")
        cls.tree = os.path.join(cls.where, "drive")
        os.mkdir(cls.tree)
        with open(cls.image, "wb") as f:
            f.truncate(TREE_BYTES + TREE_BYTES // 8 + (64 << 20))
        subprocess.run(["mkfs.ext4", "-q", "-F", "-m", "0", cls.image], check=True)
        subprocess.run(["mount", "-o", "loop", cls.image, cls.tree], check=True)
        try:
            write_tree(cls.tree, TREE_BYTES)
            os.sync()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["umount", "-l", cls.tree])  # the loop device goes with it
        shutil.rmtree(cls.where)

    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="pelorin-resume-out-")
        self.addCleanup(shutil.rmtree, self.out)
        self.env = dict(os.environ, XDG_STATE_HOME=os.path.join(self.out, "state"))

    def scan(self, *args):
        return subprocess.run([SCAN, *args], capture_output=True, env=self.env, timeout=300)

    def stopped(self, args, how, share, journaled=False):
        """Runs pelorin-scan with `args`, and stops it once it has read `share`
        of the tree's bytes: a moment in the run that no load on the machine
        moves. With `journaled`, not before its journal holds a file: on a
        loaded machine the files read may not all have been heard of yet."""
        process = subprocess.Popen([SCAN, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env)
        wait_until_read(process, share * TREE_BYTES)
        deadline = time.monotonic() + 60
        while journaled and process.poll() is None and time.monotonic() < deadline:
            if journal_paths(self.env["XDG_STATE_HOME"]):
                break
            time.sleep(0.005)
        process.send_signal(how)
        out, err = process.communicate(timeout=60)
        self.assertEqual(process.returncode, -9 if how == signal.SIGKILL else 130,
                         "the run ended before it could be stopped: %r" % err)
        if how != signal.SIGKILL:
            self.assertIn(b"the same command with --resume goes on from here", err)
        return out

    def change_what_was_read(self):
        """Changes the tree where the stopped run had already been: a file
        added beside one it read, one it read grown, one removed."""
        read = [path for path in journal_paths(self.env["XDG_STATE_HOME"]) if path.endswith(".bin")]
        if len(read) < 3:  # killed before anything was written out
            read = sorted(os.path.relpath(os.path.join(d, n), self.tree)
                          for d, _, names in os.walk(self.tree) if "lost+found" not in d
                          for n in names if n.endswith(".bin"))[:3]
        picked = random.sample(read, 3)
        grown, removed, beside = (os.path.join(self.tree, path) for path in picked)
        with open(grown, "ab") as f:
            f.write(b"more")
        os.remove(removed)
        with open(os.path.join(os.path.dirname(beside), "added after the stop %d" % random.getrandbits(64)), "wb") as f:
            f.write(os.urandom(5000))
        os.sync()
        return picked[:2]  # changed since: read again

    def test_a_run_stopped_or_killed_and_resumed_gives_the_uninterrupted_result(self):
        # Each plan: the parallel readers, and one reader in the disk's order.
        cases = [("manifest", signal.SIGTERM, []), ("manifest", signal.SIGHUP, ["--sequential"]),
                 ("manifest", signal.SIGKILL, []), ("manifest", signal.SIGKILL, ["--sequential"]),
                 ("check", signal.SIGTERM, ["--sequential"]),
                 ("check", signal.SIGKILL, [])]
        for kind, how, plan in cases:
            share = random.uniform(0.25, 0.7)
            with self.subTest(kind=kind, signal=how.name, plan=plan, share=round(share, 2)):
                manifest = os.path.join(self.out, "drive.sfv")
                if kind == "manifest":
                    args = ["-q", *plan, "--manifest", manifest, self.tree]
                else:
                    self.assertEqual(self.scan("-q", "--manifest", manifest, self.tree).returncode, 0)
                    args = ["-q", *plan, "--json", "--check", manifest, self.tree]
                self.stopped(args, how, share)
                self.change_what_was_read()
                # What an uninterrupted run of the tree as it is now gives.
                if kind == "manifest":
                    expected_manifest = os.path.join(self.out, "expected.sfv")
                    self.assertEqual(self.scan("-q", "--manifest", expected_manifest, self.tree).returncode, 0)
                    with open(expected_manifest, "rb") as f:
                        expected = f.read()
                else:
                    uninterrupted = self.scan(*args)
                    expected = uninterrupted.stdout
                    self.assertEqual(uninterrupted.returncode, 3)  # it found the changes
                resumed = self.scan(*args[:1], "--resume", *args[1:])
                if kind == "manifest":
                    self.assertEqual(resumed.returncode, 0, resumed.stderr)
                    with open(manifest, "rb") as f:
                        self.assertEqual(f.read(), expected)
                else:
                    self.assertEqual((resumed.returncode, resumed.stdout), (3, expected), resumed.stderr)
                    self.assertEqual(len(json.loads(expected)["new"]), 1)
                # The run is over: nothing is left to resume.
                self.assertEqual(journal_paths(self.env["XDG_STATE_HOME"]), [])

    def write_sha256sums(self, path):
        """The tree's list in sha256sum's form, as sha256sum writes it from
        the root (hashlib, for the same values in a fraction of the time)."""
        with open(path, "wb") as out:
            for directory, _, names in os.walk(self.tree):
                for name in sorted(names):
                    if "lost+found" in directory:
                        continue
                    full = os.path.join(directory, name)
                    digest = hashlib.sha256()
                    with open(full, "rb") as f:
                        for block in iter(lambda: f.read(1 << 20), b""):
                            digest.update(block)
                    out.write(b"%s  %s\n" % (digest.hexdigest().encode(), os.path.relpath(full, self.tree).encode()))

    def test_a_hashed_run_stopped_or_killed_and_resumed_gives_the_uninterrupted_result(self):
        # A manifest and list of SHA-256 sums, and a check against a list of
        # sha256sum's, each on both plans; the tree changed meanwhile where
        # the stopped run had been. The stop lands past a quarter of the
        # tree, so that a stopped run has files in its journal.
        cases = [("sums", signal.SIGTERM, []), ("sums", signal.SIGKILL, ["--sequential"]),
                 ("check", signal.SIGTERM, ["--sequential"]), ("check", signal.SIGKILL, [])]
        for kind, how, plan in cases:
            share = random.uniform(0.3, 0.7)
            with self.subTest(kind=kind, signal=how.name, plan=plan, share=round(share, 2)):
                manifest = os.path.join(self.out, "drive.sfv")
                sums = os.path.join(self.out, "SHA256SUMS")
                if kind == "sums":
                    args = ["-q", *plan, "--hash", "sha256", "--manifest", manifest, "--sums", sums, self.tree]
                else:
                    listed = os.path.join(self.out, "listed.sha256")
                    self.write_sha256sums(listed)
                    args = ["-q", *plan, "--json", "--check", listed, self.tree]
                self.stopped(args, how, share, journaled=True)
                kept = set(journal_paths(self.env["XDG_STATE_HOME"]))
                if how != signal.SIGKILL:
                    self.assertTrue(kept)
                if kind == "sums":
                    # Another hash, or none, never takes up this journal.
                    for other in (["--hash", "blake3"], []):
                        refused = self.scan("-q", "--resume", *plan, *other, "--manifest", manifest, self.tree)
                        self.assertEqual(refused.returncode, 2, refused.stderr)
                        self.assertIn(b"cannot resume: the interrupted run took a sha256 hash of each file",
                                      refused.stderr)
                changed = self.change_what_was_read()
                # What an uninterrupted run of the tree as it is now gives.
                if kind == "sums":
                    expected_manifest = os.path.join(self.out, "expected.sfv")
                    expected_sums = os.path.join(self.out, "EXPECTED")
                    self.assertEqual(self.scan("-q", *plan, "--hash", "sha256", "--manifest", expected_manifest,
                                               "--sums", expected_sums, self.tree).returncode, 0)
                    with open(expected_manifest, "rb") as f, open(expected_sums, "rb") as g:
                        expected = (f.read(), g.read())
                else:
                    # With a journal of its own: the same check here would
                    # start over in place of the one stopped.
                    aside = dict(self.env, XDG_STATE_HOME=os.path.join(self.out, "aside"))
                    uninterrupted = subprocess.run([SCAN, *args], capture_output=True, env=aside, timeout=300)
                    expected = uninterrupted.stdout
                    self.assertEqual(uninterrupted.returncode, 3)  # it found the changes
                resumed = self.scan("--resume", *args[1:])
                if kind == "sums":
                    self.assertEqual(resumed.returncode, 0, resumed.stderr)
                    with open(manifest, "rb") as f, open(sums, "rb") as g:
                        self.assertEqual((f.read(), g.read()), expected)
                else:
                    self.assertEqual((resumed.returncode, resumed.stdout), (3, expected), resumed.stderr)
                    verdicts = json.loads(expected)
                    self.assertEqual(verdicts["hash"], "sha256")
                # Each file kept and unchanged since was taken with its hash,
                # not read again.
                unchanged = kept - set(changed)
                sizes = sum(os.path.getsize(os.path.join(self.tree, path)) for path in unchanged)
                self.assertEqual(kept_by_resume(resumed.stderr), (len(unchanged), sizes), resumed.stderr)
                self.assertEqual(journal_paths(self.env["XDG_STATE_HOME"]), [])

    def test_what_a_stop_kept_is_not_read_again(self):
        manifest = os.path.join(self.out, "drive.sfv")
        self.stopped(["--manifest", manifest, self.tree], signal.SIGTERM, 0.5)
        kept = journal_paths(self.env["XDG_STATE_HOME"])
        self.assertTrue(kept)
        resumed = self.scan("--resume", "--manifest", manifest, self.tree)
        self.assertEqual(resumed.returncode, 0, resumed.stderr)
        said = re.search(rb"resumed: (\d+) files \((\d+) bytes\) read before the stop", resumed.stderr)
        self.assertTrue(said, resumed.stderr)
        self.assertEqual(int(said.group(1)), len(set(kept)))
        sizes = sum(os.path.getsize(os.path.join(self.tree, path)) for path in set(kept))
        self.assertEqual(int(said.group(2)), sizes)

    def test_a_resume_of_another_run_is_refused_and_keeps_the_journal(self):
        manifest = os.path.join(self.out, "drive.sfv")
        self.stopped(["-q", "--manifest", manifest, self.tree], signal.SIGTERM, 0.4)
        other = os.path.join(self.out, "other")
        os.mkdir(other)
        for args, said in [(["--order", "name"], b"the interrupted run read in listing order"),
                           (["--exclude", "*.txt"], b"the interrupted run had other exclusion patterns")]:
            with self.subTest(args=args):
                refused = self.scan("-q", "--resume", *args, "--manifest", manifest, self.tree)
                self.assertEqual(refused.returncode, 2)
                self.assertIn(b"cannot resume: " + said, refused.stderr)
        # Another drive for the same manifest: named as the run's own.
        refused = self.scan("-q", "--resume", "--manifest", manifest, other)
        self.assertEqual(refused.returncode, 2)
        self.assertIn(b"cannot resume: the interrupted run read " + self.tree.encode(), refused.stderr)
        self.assertTrue(journal_paths(self.env["XDG_STATE_HOME"]))
        self.assertEqual(self.scan("-q", "--resume", "--manifest", manifest, self.tree).returncode, 0)
        # With nothing to resume, a run starts from the beginning and says so.
        fresh = self.scan("--resume", "--manifest", os.path.join(self.out, "fresh.sfv"), self.tree)
        self.assertEqual(fresh.returncode, 0)
        self.assertIn(b"no interrupted run of this command to resume", fresh.stderr)
        with open(manifest, "rb") as a, open(os.path.join(self.out, "fresh.sfv"), "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_a_file_put_back_with_its_size_and_time_is_read_again(self):
        # Neither a file renamed over it nor one written in place and dated
        # back can put back its change time or its identity.
        def renamed_over(path):
            with open(path, "rb") as f:
                data = bytearray(f.read())
            data[100] ^= 0x5A
            beside = path + ".new"
            with open(beside, "wb") as f:
                f.write(data)
            subprocess.run(["touch", "-r", path, beside], check=True)
            os.rename(beside, path)

        def written_in_place(path):
            seen = os.stat(path)
            with open(path, "r+b") as f:
                f.seek(200)
                byte = f.read(1)
                f.seek(200)
                f.write(bytes([byte[0] ^ 0x5A]))
            os.utime(path, ns=(seen.st_atime_ns, seen.st_mtime_ns))

        for name, put_back in [("renamed over", renamed_over), ("written in place", written_in_place)]:
            with self.subTest(name):
                manifest = os.path.join(self.out, "drive.sfv")
                self.stopped(["-q", "--manifest", manifest, self.tree], signal.SIGTERM, 0.5)
                kept = set(journal_paths(self.env["XDG_STATE_HOME"]))
                read = sorted(path for path in kept if path.endswith(".bin"))
                self.assertTrue(read)
                changed = os.path.join(self.tree, random.choice(read))
                before = os.stat(changed)
                put_back(changed)
                after = os.stat(changed)
                self.assertEqual((after.st_size, after.st_mtime_ns), (before.st_size, before.st_mtime_ns))
                os.sync()
                resumed = self.scan("--resume", "--manifest", manifest, self.tree)
                self.assertEqual(resumed.returncode, 0, resumed.stderr)
                self.assertEqual(kept_by_resume(resumed.stderr)[0], len(kept) - 1)
                expected = os.path.join(self.out, "expected.sfv")
                self.assertEqual(self.scan("-q", "--manifest", expected, self.tree).returncode, 0)
                with open(manifest, "rb") as a, open(expected, "rb") as b:
                    self.assertEqual(a.read(), b.read())

    def test_the_same_target_and_manifest_by_other_names_are_the_same_run(self):
        # A link to the drive, ./ and a trailing slash; the manifest with
        # and without ./, from the same directory.
        os.symlink(self.tree, os.path.join(self.out, "t3k"))
        os.mkdir(os.path.join(self.out, "pf"))
        for stopped_as, resumed_as in [(("pf/m.sfv", "t3k"), ("./pf/m.sfv", self.tree + "/")),
                                       ((os.path.join(self.out, "pf", "m.sfv"), "./t3k/"), ("pf/m.sfv", "t3k"))]:
            with self.subTest(stopped_as=stopped_as, resumed_as=resumed_as):
                manifest, target = stopped_as
                process = subprocess.Popen([SCAN, "-q", "--manifest", manifest, target], stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, env=self.env, cwd=self.out)
                wait_until_read(process, 0.4 * TREE_BYTES)
                process.send_signal(signal.SIGTERM)
                _, err = process.communicate(timeout=60)
                self.assertEqual(process.returncode, 130, err)
                kept = set(journal_paths(self.env["XDG_STATE_HOME"]))
                self.assertTrue(kept)
                manifest, target = resumed_as
                resumed = subprocess.run([SCAN, "--resume", "--manifest", manifest, target], capture_output=True,
                                         env=self.env, cwd=self.out, timeout=300)
                self.assertEqual(resumed.returncode, 0, resumed.stderr)
                self.assertEqual(kept_by_resume(resumed.stderr)[0], len(kept), resumed.stderr)
                self.assertEqual(journal_files(self.env["XDG_STATE_HOME"]), [])

    def test_a_journal_empty_or_cut_short_starts_over_with_a_note(self):
        manifest = os.path.join(self.out, "drive.sfv")
        for name, keep in [("empty", 0), ("cut in its first line", 9), ("cut in its header", 40)]:
            with self.subTest(name):
                self.stopped(["-q", "--manifest", manifest, self.tree], signal.SIGTERM, 0.3)
                [journal] = journal_files(self.env["XDG_STATE_HOME"])
                os.truncate(journal, keep)  # power lost as the run began
                resumed = self.scan("--resume", "--manifest", manifest, self.tree)
                self.assertEqual(resumed.returncode, 0, resumed.stderr)
                self.assertIn(b"note: the interrupted run's journal was cut short as it began", resumed.stderr)
                self.assertNotIn(b"resumed:", resumed.stderr)
                self.assertEqual(journal_files(self.env["XDG_STATE_HOME"]), [])

    def test_a_user_without_a_home_hears_of_it_only_when_it_matters(self):
        # nobody's home is /nonexistent, and no HOME or XDG_STATE_HOME is set.
        env = {name: value for name, value in os.environ.items() if name not in ("HOME", "XDG_STATE_HOME")}
        os.chmod(self.out, 0o777)
        os.chmod(self.where, 0o755)  # the drive, where nobody may read it
        manifest = os.path.join(self.out, "nobody.sfv")
        small = os.path.join(self.tree, "d00")
        as_nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", SCAN]
        ran = subprocess.run([*as_nobody, "--manifest", manifest, small], capture_output=True, env=env, timeout=300)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertNotIn(b"could not be resumed", ran.stderr)
        process = subprocess.Popen([*as_nobody, "--manifest", manifest, self.tree], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=env)
        wait_until_read(process, 0.3 * TREE_BYTES)
        process.send_signal(signal.SIGTERM)
        _, err = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 130, err)
        self.assertIn(b"stopped; note: this run could not be resumed: no directory of this user's", err)
        refused = subprocess.run([*as_nobody, "--resume", "--manifest", manifest, small], capture_output=True,
                                 env=env, timeout=300)
        self.assertEqual(refused.returncode, 2)
        self.assertIn(b"cannot resume: no directory of this user's for its journal", refused.stderr)

    def test_files_aside_left_by_a_killed_run_are_removed_and_one_in_use_is_kept(self):
        manifest = os.path.join(self.out, "drive.sfv")
        self.stopped(["-q", "--manifest", manifest, self.tree], signal.SIGKILL, 0.3)
        aside = lambda: sorted(n for n in os.listdir(self.out) if n.startswith(".pelorin-") and n.endswith(".tmp"))
        [left] = aside()  # the killed run's
        held = os.path.join(self.out, ".pelorin-00112233445566ff.tmp")
        others = os.path.join(self.out, ".pelorin-00112233445566ee.tmp")
        unlike = os.path.join(self.out, ".pelorin-notours.tmp")
        for path in (held, others, unlike):
            with open(path, "wb") as f:
                f.write(b"x")
        os.chown(others, 65534, 65534)
        with open(held, "rb") as holding:
            fcntl.flock(holding, fcntl.LOCK_EX)  # a run writing it
            ran = self.scan("-q", "--manifest", os.path.join(self.out, "small.sfv"), os.path.join(self.tree, "d00"))
            self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertEqual(aside(), sorted(os.path.basename(p) for p in (held, others, unlike)))
        self.assertNotIn(left, aside())

    def test_a_run_whose_journal_cannot_be_kept_goes_on_and_promises_no_resume(self):
        # A state directory of another user's: no journal is made there.
        state = os.path.join(self.env["XDG_STATE_HOME"], "pelorin")
        os.makedirs(state)
        os.chown(state, 65534, 65534)
        manifest = os.path.join(self.out, "drive.sfv")
        process = subprocess.Popen([SCAN, "--manifest", manifest, self.tree], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=self.env)
        wait_until_read(process, 0.5 * TREE_BYTES)
        process.send_signal(signal.SIGTERM)
        _, err = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 130)
        self.assertIn(b"note: this run could not be resumed", err)
        self.assertNotIn(b"--resume goes on", err)
        self.assertEqual(os.listdir(state), [])
        refused = self.scan("-q", "--resume", "--manifest", manifest, self.tree)
        self.assertEqual(refused.returncode, 2)
        self.assertIn(b"cannot resume: no directory of this user's for its journal", refused.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
