"""What the tests of pelorin-scan share: the programs under test, named on
the command line, ways to run them, the tests' FUSE drive, a file system
with room for long files, the oracle, and a small tree to scan.

Imported by the tests of tests/cli, each run as
  TEST.py PELORIN_SCAN ORACLE_TOOL MAN_PAGE [STALL_FUSE]
"""
import contextlib
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest


SCAN, ORACLE, MAN_PAGE = sys.argv[1:4]
STALL_FUSE = sys.argv[4] if len(sys.argv) > 4 else ""
IS_ROOT = os.geteuid() == 0
NOBODY = 65534  # the user with no files of its own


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
        # Committed to its file system at once: btrfs counts the space as
        # used only at its next transaction, and a drive's percent is
        # measured against it.
        ctypes.CDLL(None, use_errno=True).syncfs(f.fileno())


def read_lines(path):
    """A file's lines as bytes, split at each newline (after the last: an
    empty one)."""
    with open(path, "rb") as f:
        return f.read().split(b"\n")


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


def mount_ext4_image(where, size):
    """An ext4 in a sparse image of `size` bytes in the directory `where`,
    mounted on where/drive, which it returns; `umount -l` of it lets go of
    the loop device too. The image goes with `where`."""
    image = os.path.join(where, "ext4.img")
    drive = os.path.join(where, "drive")
    os.mkdir(drive)
    with open(image, "wb") as f:
        f.truncate(size)
    subprocess.run(["mkfs.ext4", "-q", "-F", "-m", "0", image], check=True)
    subprocess.run(["mount", "-o", "loop", image, drive], check=True)
    return drive
