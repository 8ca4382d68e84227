"""--compare of two copies, each on a loop device of its own, cold, against
a manifest of one followed by a check of the other: the case where reading
both at once pays, each side at its device's rate.

The images lie on the disk the data sets are on (never in memory), attached
with direct I/O so that every read past the cache reaches that disk. Both
are on one disk here, which is not two drives: the two devices share its
rate. So the compare is also timed against two plain scans, one of each
copy, run at once (what that disk gives two readers of it at best), and,
where the block cgroup can throttle, with each loop device held to a rate
of its own far below the disk's: two drives, modelled."""
import os
import signal
import subprocess
import tempfile

from .datasets import drop_caches, tree_bytes
from .runner import alternate, run, timed

CHECKED = (0, 1)  # a check that finds differences ends 1
# Two of tree100k's four top folders: some 32,000 files, about 1 GB.
PARTS = ["top000", "top002"]
# Each modelled drive's rate: a tenth of what the shared disk gave both
# loop devices together where this was measured (about 3 GB/s).
MODELLED_BPS = 300_000_000


def sh(cmd):
    done = run(cmd)
    if done.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (cmd, done.returncode, done.stderr))
    return done.stdout.strip()


def _first_line(path):
    with open(path) as f:
        return f.readline().strip()


def device_number(device):
    """MAJOR:MINOR of a block device, as the cgroups name it."""
    return _first_line("/sys/block/%s/dev" % os.path.basename(device))


def _exit_on_term(signum, _frame):
    raise SystemExit(128 + signum)


class TwoLoopCopies:
    """Two ext4 images of the same files, each on its loop device, mounted
    read-only; everything taken down again on the way out, however left."""

    def __init__(self, source, where, parts=PARTS):
        self.source = source
        self.where = where
        self.parts = parts
        self.loops = []
        self.mounts = []
        self.images = []
        self.old_term = None

    def __enter__(self):
        # A TERM mid-run unwinds through __exit__ as an interrupt does.
        self.old_term = signal.signal(signal.SIGTERM, _exit_on_term)
        try:
            size = sum(tree_bytes(os.path.join(self.source, p)) for p in self.parts)
            for name in ("a", "b"):
                image = os.path.join(self.where, name + ".img")
                self.images.append(image)
                with open(image, "wb") as f:
                    f.truncate(size * 3 // 2 + (256 << 20))
                loop = sh(["losetup", "--direct-io=on", "--find", "--show", image])
                self.loops.append(loop)
                sh(["mkfs.ext4", "-q", "-F", "-m", "0", loop])
                mnt = os.path.join(self.where, name)
                os.mkdir(mnt)
                sh(["mount", loop, mnt])
                self.mounts.append(mnt)
                for part in self.parts:
                    sh(["cp", "-a", os.path.join(self.source, part), mnt])
                sh(["mount", "-o", "remount,ro", mnt])
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def files(self):
        return sum(len(names) for _, _, names in os.walk(self.mounts[0]))

    def bytes(self):
        return tree_bytes(self.mounts[0])

    def cold(self):
        """Nothing of either copy left in memory: the page cache, and each
        loop device's own buffers."""
        drop_caches()
        for loop in self.loops:
            subprocess.run(["blockdev", "--flushbufs", loop], check=True)

    def __exit__(self, *_):
        for mnt in reversed(self.mounts):
            if subprocess.run(["umount", mnt], stderr=subprocess.DEVNULL).returncode == 0:
                os.rmdir(mnt)
        for loop in reversed(self.loops):
            subprocess.run(["losetup", "-d", loop], stderr=subprocess.DEVNULL)
        for image in self.images:
            if os.path.exists(image):
                os.remove(image)
        self.mounts, self.loops, self.images = [], [], []
        if self.old_term is not None:
            signal.signal(signal.SIGTERM, self.old_term)


class Throttled:
    """A block cgroup that holds reads of each given device to `bps`, its
    commands started inside it; removed on the way out. None where neither
    the first nor the second version of the cgroup's block controller can
    be had."""

    def __init__(self, devices, bps):
        self.path = None
        numbers = [device_number(d) for d in devices]
        v1 = "/sys/fs/cgroup/blkio"
        v2 = "/sys/fs/cgroup"
        try:
            if os.path.exists(os.path.join(v1, "blkio.throttle.read_bps_device")):
                self.path = tempfile.mkdtemp(prefix="pelorin-bench-", dir=v1)
                for number in numbers:
                    with open(os.path.join(self.path, "blkio.throttle.read_bps_device"), "w") as f:
                        f.write("%s %d\n" % (number, bps))
            elif "io" in _first_line(os.path.join(v2, "cgroup.subtree_control")).split():
                self.path = tempfile.mkdtemp(prefix="pelorin-bench-", dir=v2)
                for number in numbers:
                    with open(os.path.join(self.path, "io.max"), "w") as f:
                        f.write("%s rbps=%d\n" % (number, bps))
        except OSError:
            self.close()

    def usable(self):
        return self.path is not None

    def command(self, cmd):
        """`cmd` run inside the cgroup: the shell joins it, then becomes it."""
        return ["sh", "-c", 'echo $$ > "$0/cgroup.procs" && exec "$@"', self.path] + cmd

    def close(self):
        if self.path is not None:
            try:
                os.rmdir(self.path)  # its commands have all ended
            except OSError:
                pass
            self.path = None


def loop_compare_section(data, build, runs, report):
    if os.geteuid() != 0:
        report.add("verify: --compare on two loop devices, cold", "skipped (needs root)", "")
        return
    scan = os.path.join(build, "cli/pelorin-scan")
    source = os.path.join(data, "tree100k")
    # Beside the data sets, on their disk: never in memory.
    where = tempfile.mkdtemp(prefix="pelorin-loop-compare-", dir=os.path.dirname(data))
    listed = os.path.join(where, "first.pelorin")
    try:
        with TwoLoopCopies(source, where) as copies:
            first, second = copies.mounts
            what = "%d files, %d MB" % (copies.files(), copies.bytes() // 1_000_000)

            def compare(inside=lambda cmd: cmd):
                def run_it():
                    copies.cold()
                    return timed(inside([scan, "-q", "--compare", first, second]), statuses=CHECKED)[0]
                return run_it

            def manifest_then_check(inside=lambda cmd: cmd):
                def run_it():
                    if os.path.exists(listed):
                        os.remove(listed)
                    copies.cold()
                    made, _ = timed(inside([scan, "-q", "--manifest", listed, first]))
                    checked, _ = timed(inside([scan, "-q", "--check", listed, second]), statuses=CHECKED)
                    return made + checked
                return run_it

            def both_at_once():
                copies.cold()
                script = '"$0" -q "$1" >/dev/null & a=$!; "$0" -q "$2" >/dev/null; b=$?; wait $a && [ $b = 0 ]'
                return timed(["sh", "-c", script, scan, first, second])[0]

            ratio, t_compare, t_two = alternate(compare(), manifest_then_check(), runs)
            report.add("verify: --compare of two copies (%s), each on a loop device, both on one virtio disk, "
                       "cold / --manifest of one + --check of the other" % what,
                       "%.3fx (compare %.3fs, manifest + check %.3fs)" % (ratio, t_compare, t_two), "<= 0.6x")
            ratio, t_compare, t_both = alternate(compare(), both_at_once, runs)
            report.add("  the same compare / a plain scan of each copy, both at once (the shared disk's floor)",
                       "%.3fx (compare %.3fs, two scans %.3fs)" % (ratio, t_compare, t_both), "report")

            throttled = Throttled(copies.loops, MODELLED_BPS)
            try:
                if throttled.usable():
                    ratio, t_compare, t_two = alternate(compare(throttled.command),
                                                        manifest_then_check(throttled.command), runs)
                    report.add("  two drives modelled: each loop device held to %d MB/s, cold, compare / "
                               "manifest + check" % (MODELLED_BPS // 1_000_000),
                               "%.3fx (compare %.3fs, manifest + check %.3fs)" % (ratio, t_compare, t_two),
                               "<= 0.6x")
                else:
                    report.add("  two drives modelled", "skipped (no block cgroup to throttle with)", "")
            finally:
                throttled.close()
    finally:
        # What is left is files: the manifest, or one a run stopped midway
        # left unfinished. A folder still here is a mount that would not go,
        # and stays, said by the error.
        for name in os.listdir(where):
            if os.path.isfile(os.path.join(where, name)):
                os.remove(os.path.join(where, name))
        os.rmdir(where)
