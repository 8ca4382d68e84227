#!/usr/bin/env python3
"""A manifest brought up to date with --update: on a real ext4 in a loop
image, a tree of 10,000 small files changed every way is updated by reading
the changed files alone (the child's block input) into the manifest a fresh
--manifest makes; damage to a file left as it was is not seen, and a
--check sees it; an update that fails or is refused leaves the manifest as
it was; its JSON object.

Usage: update_test.py PELORIN_SCAN ORACLE_TOOL MAN_PAGE [STALL_FUSE]
"""
import contextlib
import json
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_support import NOBODY, SCAN, STALL_FUSE, read_lines, run, stall_drive  # noqa: E402

AS_ROOT = os.geteuid() == 0
DIRECTORIES, PER_DIRECTORY = 100, 100  # 10,000 files
# The image's block. Every file's size is a whole number of them, two at
# least, so that however the system reads a small file (whole blocks, or
# the device's sectors past the cache), a file read costs its size; and one
# block of the file system's own (an inode table or a directory that other
# work on the machine pushed out of memory meanwhile) read again is told
# from any one more file read.
BLOCK = 4096
METADATA = BLOCK


def blocks_read_by(*args):
    """Runs pelorin-scan; its result, and the bytes it read from devices
    (the kernel's block input of the child, in 512-byte blocks)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_inblock
    got = run(SCAN, *args)
    return got, (resource.getrusage(resource.RUSAGE_CHILDREN).ru_inblock - before) * 512


def stat_all(root):
    """Every directory listed and every file looked at: what a scan asks of
    the file system besides the files' data is then in memory, and a read
    counted is a file's. And no file's data is: each file is read alike,
    from the device (a small file then with the system's read-ahead, a
    block at a time), whether it was just written or not."""
    for directory, _, files in os.walk(root):
        for name in files:
            fd = os.open(os.path.join(directory, name), os.O_RDONLY | os.O_NOATIME)
            try:
                os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            finally:
                os.close(fd)




@contextlib.contextmanager
def ext4_in_memory(size, inodes):
    """A new ext4 of `size` bytes with room for `inodes` files, in an image
    in memory where there is room (read past the cache all the same, through
    its loop device), mounted for the block's length: yields where."""
    base = "/dev/shm" if os.path.isdir("/dev/shm") and shutil.disk_usage("/dev/shm").free > 4 * size else None
    where = tempfile.mkdtemp(prefix="pelorin-update-", dir=base)
    image, mount = os.path.join(where, "ext4.img"), os.path.join(where, "drive")
    try:
        os.mkdir(mount)
        with open(image, "wb") as f:
            f.truncate(size)
        subprocess.run(["mkfs.ext4", "-q", "-F", "-m", "0", "-N", str(inodes), image], check=True)
        subprocess.run(["mount", "-o", "loop", image, mount], check=True)
        try:
            yield mount
        finally:
            subprocess.run(["umount", "-l", mount])  # the loop device goes with it
    finally:
        shutil.rmtree(where)


@unittest.skipUnless(AS_ROOT and shutil.which("mkfs.ext4"), "needs root to mount an ext4 image")
class OnExt4(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tree = cls.enterClassContext(ext4_in_memory(192 << 20, 16384))
        rng = random.Random(39)
        for d in range(DIRECTORIES):
            directory = os.path.join(cls.tree, "d%02d" % d)
            os.mkdir(directory)
            for i in range(PER_DIRECTORY):
                with open(os.path.join(directory, "f%02d" % i), "wb") as f:
                    f.write(rng.randbytes(BLOCK * rng.randrange(2, 4)))
        os.sync()

    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="pelorin-update-out-")
        self.addCleanup(shutil.rmtree, self.out)
        self.manifest = os.path.join(self.out, "drive.sfv")
        got = run(SCAN, "-q", "--manifest", self.manifest, self.tree)
        self.assertEqual(got.returncode, 0, got.stderr)
        self.rng = random.Random(self.id())

    def assertRead(self, bytes_read, files_bytes):
        """The files' bytes were read, and of the rest no more than a block
        of the file system's own."""
        self.assertGreaterEqual(bytes_read, files_bytes)
        self.assertLessEqual(bytes_read - files_bytes, METADATA, (bytes_read, files_bytes))

    def files(self):
        return sorted(os.path.relpath(os.path.join(d, n), self.tree) for d, _, ns in os.walk(self.tree) for n in ns)

    def change_every_way(self):
        """Files added, edited in place (same size, a new time), edited to
        another size, touched (a new time, the same bytes) and removed: what
        an update must read (as paths), and what it must say of each."""
        chosen = self.rng.sample(self.files(), 80)
        edited, grown, touched, removed = chosen[:20], chosen[20:40], chosen[40:60], chosen[60:]
        for path in edited:
            full = os.path.join(self.tree, path)
            before = os.stat(full)
            with open(full, "r+b") as f:
                f.write(bytes(b ^ 0x5A for b in f.read()))
            os.utime(full, ns=(before.st_atime_ns, before.st_mtime_ns + 1_000_000_000))
        for path in grown:
            with open(os.path.join(self.tree, path), "ab") as f:
                f.write(self.rng.randbytes(BLOCK))
        for path in touched:
            full = os.path.join(self.tree, path)
            before = os.stat(full)
            os.utime(full, ns=(before.st_atime_ns, before.st_mtime_ns + 7))
        for path in removed:
            os.remove(os.path.join(self.tree, path))
        added = ["d%02d/new%d" % (self.rng.randrange(DIRECTORIES), i) for i in range(20)]
        for path in added:
            with open(os.path.join(self.tree, path), "wb") as f:
                f.write(self.rng.randbytes(BLOCK * self.rng.randrange(2, 5)))
        os.sync()
        return {"modified": edited + grown, "touched": touched, "new": added, "removed": removed}

    def test_an_update_reads_only_what_changed_into_the_fresh_manifest(self):
        changes = self.change_every_way()
        read = changes["modified"] + changes["touched"] + changes["new"]
        stat_all(self.tree)
        got, bytes_read = blocks_read_by("-q", "--json", "--manifest", self.manifest, "--update", self.tree)
        self.assertEqual(got.returncode, 0, got.stderr)
        # The changed files' data, and nothing of the 9,940 others.
        self.assertRead(bytes_read, sum(os.path.getsize(os.path.join(self.tree, p)) for p in read))
        # As a fresh manifest reads every file so.
        stat_all(self.tree)
        fresh = os.path.join(self.out, "fresh.sfv")
        got_fresh, fresh_read = blocks_read_by("-q", "--manifest", fresh, self.tree)
        self.assertEqual(got_fresh.returncode, 0, got_fresh.stderr)
        self.assertRead(fresh_read, sum(os.path.getsize(os.path.join(self.tree, p)) for p in self.files()))
        result = json.loads(got.stdout)
        update = result["update"]
        self.assertEqual({key: sorted(update[key]) for key in changes}, {key: sorted(changes[key]) for key in changes})
        self.assertEqual(update["unchanged"], len(self.files()) - len(read))
        # Line for line the manifest a fresh run makes of the tree.
        self.assertEqual(read_lines(self.manifest), read_lines(fresh))
        self.assertEqual(result["crc"], json.loads(run(SCAN, "-q", "--json", self.tree).stdout)["crc"])
        # And nothing is read at all where nothing changed since.
        stat_all(self.tree)
        got, bytes_read = blocks_read_by("-q", "--manifest", self.manifest, "--update", self.tree)
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertRead(bytes_read, 0)
        self.assertIn(b"\nupdated: 0 modified, 0 touched (a new time, the same bytes), 0 new, 0 removed, %d unchanged"
                      % len(self.files()), b"\n" + got.stdout)
        self.assertEqual(read_lines(self.manifest), read_lines(fresh))

    def test_damage_beneath_an_unchanged_time_is_for_a_check_to_find(self):
        victim = os.path.join(self.tree, "d07", "f42")
        before = os.stat(victim)
        with open(victim, "r+b") as f:
            first = f.read(1)
            f.seek(0)
            f.write(bytes([first[0] ^ 0xFF]))
        os.utime(victim, ns=(before.st_atime_ns, before.st_mtime_ns))  # the time put back
        os.sync()
        kept = read_lines(self.manifest)
        got = run(SCAN, "-q", "--manifest", self.manifest, "--update", self.tree)
        self.assertEqual(got.returncode, 0, got.stderr)
        # Not read, so kept as it was; and the summary says who does find it.
        self.assertEqual(read_lines(self.manifest), kept)
        self.assertIn(b"0 modified", got.stdout)
        self.assertIn(b"an update never reads an unchanged file, so only a full --check finds damage", got.stdout)
        got = run(SCAN, "-q", "--check", self.manifest, self.tree)
        self.assertEqual(got.returncode, 3, got.stderr)
        self.assertEqual(got.stdout.splitlines()[0], b"damaged: d07/f42")
        with open(victim, "r+b") as f:  # as it was, for the other tests
            f.write(first)
        os.utime(victim, ns=(before.st_atime_ns, before.st_mtime_ns))


def journal_lines(state):
    """How many files the journals in `state` hold."""
    directory = os.path.join(state, "pelorin")
    count = 0
    for name in os.listdir(directory) if os.path.isdir(directory) else []:
        with open(os.path.join(directory, name), "rb") as f:
            count += f.read().partition(b"\nrecords\n")[2].count(b"\n")
    return count


@unittest.skipUnless(AS_ROOT and STALL_FUSE, "needs root and the tests' FUSE drive")
class Resumed(unittest.TestCase):
    """An update killed while the tests' FUSE drive holds the read of one of
    its 40 files of 4 MiB, then resumed."""
    FILES, FILE_BYTES = 40, 4 << 20

    def test_a_killed_update_leaves_the_manifest_and_goes_on_with_resume(self):
        held = random.randint(20, 30)
        with tempfile.TemporaryDirectory() as out:
            env = dict(os.environ, XDG_STATE_HOME=os.path.join(out, "state"))
            # The old manifest, of files of the drive's names and bytes but
            # of other times (the drive's are all 1970's): every one is read
            # again; one the drive lacks, and one it has more.
            old = os.path.join(out, "old")
            os.mkdir(old)
            for i in [*range(self.FILES), "gone"]:
                if i != 5:
                    with open(os.path.join(old, "f%02d" % i if i != "gone" else "gone"), "wb") as f:
                        f.truncate(self.FILE_BYTES)
            manifest = os.path.join(out, "m.sfv")
            self.assertEqual(run(SCAN, "-q", "--manifest", manifest, old).returncode, 0)
            with open(manifest, "rb") as f:
                kept = f.read()
            with stall_drive(self, "held-%d" % held) as (drive, daemon, started):
                process = subprocess.Popen([SCAN, "-q", "--manifest", manifest, "--update", drive],
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
                started.append(process)
                # Each file folded is in the journal within a second; a
                # minute is for a machine under any load.
                deadline = time.monotonic() + 60
                while journal_lines(env["XDG_STATE_HOME"]) < held and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertIsNone(process.poll(), "the update ended while the drive held it")
                process.kill()
                daemon.send_signal(signal.SIGUSR2)
                process.wait(timeout=60)
                with open(manifest, "rb") as f:
                    self.assertEqual(f.read(), kept)
                metrics = os.path.join(out, "m.prom")
                resumed = subprocess.run([SCAN, "--resume", "--manifest", manifest, "--update", drive,
                                          "--metrics", metrics], capture_output=True, env=env, timeout=120)
                self.assertEqual(resumed.returncode, 0, resumed.stderr)
                said = re.search(rb"resumed: (\d+) files \((\d+) bytes\) read before the stop", resumed.stderr)
                self.assertIsNotNone(said, resumed.stderr)
                self.assertEqual(int(said.group(1)), held)
                # The bytes it read are the files the journal did not know.
                with open(metrics) as f:
                    read_bytes = re.search(r"(?m)^pelorin_scan_read_bytes\{[^}]*\} (\d+)$", f.read())
                self.assertEqual(int(read_bytes.group(1)), (self.FILES - held) * self.FILE_BYTES)
                # What it says changed is the whole update's, not the resumed part's.
                self.assertIn(b"\nupdated: 0 modified, 39 touched (a new time, the same bytes), 1 new, 1 removed, 0 "
                              b"unchanged", b"\n" + resumed.stdout)
                fresh = os.path.join(out, "fresh.sfv")
                self.assertEqual(run(SCAN, "-q", "--manifest", fresh, drive).returncode, 0)
                self.assertEqual(read_lines(manifest), read_lines(fresh))


class Small(unittest.TestCase):
    """A few files in a temporary directory, made and updated by the user
    the test runs as (as root, a file root alone may read is unreadable to
    another)."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pelorin-update-")
        os.chmod(self.dir, 0o755)
        self.addCleanup(shutil.rmtree, self.dir)
        self.tree = os.path.join(self.dir, "tree")
        os.makedirs(os.path.join(self.tree, "sub"))
        for name, size in (("a", 3000), ("sub/b", 5000), ("sub/c", 10)):
            with open(os.path.join(self.tree, name), "wb") as f:
                f.write(os.urandom(size))
        self.manifest = os.path.join(self.dir, "tree.sfv")

    def made(self, *args):
        got = run(SCAN, "-q", *args, "--manifest", self.manifest, self.tree)
        self.assertEqual(got.returncode, 0, got.stderr)

    def test_the_manifests_hash_order_and_patterns_are_kept(self):
        for made in (["--hash", "sha256"], ["--order", "name"], ["--exclude", "c", "--hash", "blake3"]):
            with self.subTest(made=made):
                self.made(*made)
                with open(os.path.join(self.tree, "a"), "ab") as f:
                    f.write(b"x")
                with open(os.path.join(self.tree, "sub", "d"), "wb") as f:
                    f.write(b"new")
                # Given again, the same is no conflict; left out, it is the manifest's.
                for again in ([], made):
                    got = run(SCAN, "-q", *again, "--manifest", self.manifest, "--update", self.tree)
                    self.assertEqual(got.returncode, 0, got.stderr)
                    fresh = os.path.join(self.dir, "fresh.sfv")
                    self.assertEqual(run(SCAN, "-q", *made, "--manifest", fresh, self.tree).returncode, 0)
                    self.assertEqual(read_lines(self.manifest), read_lines(fresh))
                os.remove(os.path.join(self.tree, "sub", "d"))

    def test_what_an_update_cannot_be_is_refused_and_the_manifest_stays(self):
        self.made()
        with open(self.manifest, "rb") as f:
            kept = f.read()
        fifo = os.path.join(self.dir, "fifo.sfv")
        os.mkfifo(fifo)
        foreign = os.path.join(self.dir, "other.sfv")
        with open(foreign, "wb") as f:
            f.write(b"a 12345678\n")
        cases = [
            (["--update", self.tree], "--update needs --manifest FILE"),
            (["--update", "--manifest", "-", self.tree], "not standard output"),
            (["--update", "--manifest", self.manifest, "--check", self.manifest, self.tree], "--update and --check"),
            (["--update", "--manifest", self.manifest, "--sums", self.manifest + ".sha", "--hash", "sha256",
              self.tree], "--update does not apply to --sums"),
            (["--update", "--manifest", self.manifest, "--compare", self.tree, self.tree], "not --compare"),
            (["--update", "--manifest", os.path.join(self.dir, "none.sfv"), self.tree], "no manifest to update"),
            (["--update", "--manifest", foreign, self.tree], "other.sfv"),
            # Never read: it would wait for a writer for ever.
            (["--update", "--manifest", fifo, self.tree], "needs the manifest in a regular file"),
            (["--update", "--manifest", self.manifest, "--order", "name", self.tree], "order (listing)"),
            (["--update", "--manifest", self.manifest, "--hash", "sha256", self.tree], "hash (none)"),
            (["--update", "--manifest", self.manifest, "--exclude", "*.tmp", self.tree], "patterns (none)"),
        ]
        for args, said in cases:
            with self.subTest(args=args):
                got = run(SCAN, *args)
                self.assertEqual(got.returncode, 2, got.stderr)
                self.assertIn(said, got.stderr.decode())
                self.assertEqual(got.stdout, b"")
                with open(self.manifest, "rb") as f:
                    self.assertEqual(f.read(), kept)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "none.sfv")))

    @unittest.skipUnless(AS_ROOT, "needs root to make a file another user cannot read")
    def test_a_failed_update_leaves_the_manifest_as_it_was(self):
        os.chown(self.dir, NOBODY, NOBODY)
        self.made()
        os.chown(self.manifest, NOBODY, NOBODY)
        before = os.stat(self.manifest)
        with open(self.manifest, "rb") as f:
            kept = f.read()
        # A file changed that the user cannot read: the update cannot be
        # whole, and a manifest that lacks a file is no update.
        locked = os.path.join(self.tree, "sub", "b")
        with open(locked, "ab") as f:
            f.write(b"more")
        os.chmod(locked, 0)
        with open(os.path.join(self.tree, "added"), "wb") as f:
            f.write(b"new")
        got = run(SCAN, "-q", "--json", "--manifest", self.manifest, "--update", self.tree, user=NOBODY)
        self.assertEqual(got.returncode, 1, got.stderr)
        self.assertIn(b"unreadable: sub/b: Permission denied", got.stderr)
        self.assertIn(b"is left as it was", got.stderr)
        result = json.loads(got.stdout)
        self.assertEqual((result["crc"], result["error"]["path"], result["update"]), (None, "sub/b", None))
        self.assertEqual([entry["path"] for entry in result["unreadable"]], ["sub/b"])
        after = os.stat(self.manifest)
        self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns))
        with open(self.manifest, "rb") as f:
            self.assertEqual(f.read(), kept)
        self.assertEqual([name for name in os.listdir(self.dir) if name not in ("tree", "tree.sfv")], [])

    def test_an_update_of_a_place_with_no_path_of_the_manifest_is_refused(self):
        # An empty directory, as an unmounted drive's mount point is: not a
        # drive whose every file was removed.
        self.made()
        with open(self.manifest, "rb") as f:
            kept = f.read()
        empty = os.path.join(self.dir, "empty")
        os.mkdir(empty)
        for extra in ([], ["--json"], ["--nagios"]):
            with self.subTest(extra=extra):
                got = run(SCAN, "-q", *extra, "--manifest", self.manifest, "--update", empty)
                self.assertIn(b"no path of the manifest was found here", got.stderr)
                self.assertNotIn(b"removed", got.stdout)
                with open(self.manifest, "rb") as f:
                    self.assertEqual(f.read(), kept)
                if extra == ["--json"]:
                    self.assertEqual(got.returncode, 1)
                    result = json.loads(got.stdout)
                    self.assertEqual((result["crc"], result["update"]), (None, None))
                    self.assertEqual(result["error"]["reason"], "no path of the manifest was found here")
                elif extra == ["--nagios"]:
                    # As a check of it: every file missing, CRITICAL.
                    self.assertEqual(got.returncode, 2, got.stdout)
                    self.assertTrue(got.stdout.startswith(b"PELORIN-SCAN CRITICAL - "), got.stdout)
                else:
                    self.assertEqual(got.returncode, 1)
        self.assertEqual(sorted(os.listdir(self.dir)), ["empty", "tree", "tree.sfv"])

    def test_the_metrics_and_the_plugin_give_the_bytes_an_update_read(self):
        self.made()
        with open(os.path.join(self.tree, "sub", "c"), "ab") as f:
            f.write(b"more")
        metrics = os.path.join(self.dir, "tree.prom")
        got = run(SCAN, "-q", "--nagios", "--metrics", metrics, "--manifest", self.manifest, "--update", self.tree)
        self.assertEqual(got.returncode, 0, got.stdout)
        changed = os.path.getsize(os.path.join(self.tree, "sub", "c"))
        self.assertIn(b"'bytes'=%dB;;;;" % changed, got.stdout)
        with open(metrics) as f:
            self.assertRegex(f.read(), r"(?m)^pelorin_scan_read_bytes\{[^}]*\} %d$" % changed)
        os.remove(metrics)

    def test_the_json_object_is_a_scans_with_what_changed(self):
        self.made()
        os.remove(os.path.join(self.tree, "sub", "c"))
        name = "new\x1b[31mname"  # a name that would colour a terminal
        with open(os.path.join(self.tree, name), "wb") as f:
            f.write(b"x")
        scan = json.loads(run(SCAN, "-q", "--json", self.tree).stdout)
        got = run(SCAN, "-q", "--json", "--manifest", self.manifest, "--update", self.tree)
        self.assertEqual(got.returncode, 0, got.stderr)
        result = json.loads(got.stdout)
        self.assertEqual(list(result), list(scan) + ["update"])
        self.assertEqual(result["crc"], scan["crc"])
        self.assertEqual(result["update"], {"modified": [], "touched": [], "new": ["new\\x1B[31mname"],
                                            "removed": ["sub/c"], "unchanged": 2, "unchanged_bytes": 8000})
        # The same names, escaped, on the lines of a terminal.
        got = run(SCAN, "-q", "--manifest", self.manifest, "--update", self.tree)
        self.assertNotIn(b"\x1b", got.stdout)
        # Every end has the same fields, "update" null where it did not end in one.
        for args in (["--manifest", os.path.join(self.dir, "none"), "--update", self.tree],
                     ["--manifest", self.manifest, "--update", os.path.join(self.dir, "no such directory")]):
            with self.subTest(args=args):
                refused = run(SCAN, "-q", "--json", *args)
                self.assertEqual(refused.returncode, 2)
                self.assertEqual(list(json.loads(refused.stdout)), list(result))
                self.assertIsNone(json.loads(refused.stdout)["update"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
