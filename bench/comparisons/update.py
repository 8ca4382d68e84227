"""A manifest brought up to date against one made afresh."""
import os
import resource
import shutil
import subprocess
import tempfile

from .datasets import tree_bytes
from .runner import alternate, timed


def device_bytes(cmd):
    """What `cmd` read from devices (the child's block input), and its time."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_inblock
    seconds = timed(cmd)[0]
    return (resource.getrusage(resource.RUSAGE_CHILDREN).ru_inblock - before) * 512, seconds


def update_section(data, build, runs, report):
    """tree100k copied into an ext4 image in memory (a device that is read
    past the cache, however fast), 1 % of its files touched (a new time, the
    same bytes): --update of the manifest made before against a fresh
    --manifest, in time and in bytes read from the device."""
    scan = [os.path.join(build, "cli/pelorin-scan"), "-q"]
    source = os.path.join(data, "tree100k")
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    where = tempfile.mkdtemp(prefix="pelorin-update-", dir=base)
    image, tree = os.path.join(where, "ext4.img"), os.path.join(where, "drive")
    os.mkdir(tree)
    mounted = False
    try:
        with open(image, "wb") as f:
            f.truncate(tree_bytes(source) * 5 // 4 + (256 << 20))
        subprocess.run(["mkfs.ext4", "-q", "-F", "-m", "0", "-N", "200000", image], check=True)
        subprocess.run(["mount", "-o", "loop", image, tree], check=True)
        mounted = True
        subprocess.run(["cp", "-a", source + "/.", tree], check=True)
        subprocess.run(["sync"], check=True)
        old, kept, fresh = (os.path.join(where, name) for name in ("old.sfv", "kept.sfv", "fresh.sfv"))
        timed(scan + ["--manifest", old, tree])
        files = sorted(os.path.join(d, n) for d, _, ns in os.walk(tree) for n in ns)
        touched = files[::100]
        for path in touched:
            st = os.stat(path)
            os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 1_000_000_000))
        touched_bytes = sum(os.path.getsize(path) for path in touched)

        def update():
            shutil.copyfile(old, kept)  # each round updates the same manifest
            return device_bytes(scan + ["--manifest", kept, "--update", tree])

        update_read, _ = update()
        fresh_read, _ = device_bytes(scan + ["--manifest", fresh, tree])
        with open(kept, "rb") as a, open(fresh, "rb") as b:
            if a.read() != b.read():
                raise RuntimeError("the updated manifest is not the fresh one")
        ratio, tu, tf = alternate(lambda: update()[1], lambda: device_bytes(scan + ["--manifest", fresh, tree])[1], runs)
        report.add("tree100k, 1 % of its files touched: --update / a fresh --manifest, time",
                   "%.3fx (%.2fs / %.2fs)" % (ratio, tu, tf), "report")
        report.add("  the same, bytes read from the device",
                   "%.2f%% (%.1f MB / %.1f MB; the touched files hold %.1f MB)"
                   % (100.0 * update_read / fresh_read, update_read / 1e6, fresh_read / 1e6, touched_bytes / 1e6),
                   "report")
    finally:
        if mounted:
            subprocess.run(["umount", "-l", tree])  # the loop device goes with it
        shutil.rmtree(where)
