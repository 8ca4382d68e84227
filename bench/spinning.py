#!/usr/bin/env python3
"""Reading a spinning disk, modelled: each reader's modelled disk time, cold,
on an aged tree of small files (ext4, xfs, btrfs) and on one 2 GiB file,
beside the transfer time of the bytes read. The disk is bench/disk_model, a
FUSE file system that serves an image and charges each read what a single
head would take; the image is attached through it as a loop device and
mounted read-only. Its totals are modelled, so they hold on a busy machine.

Usage: spinning.py [--runs N] [--baseline-build DIR] [--only KIND,...] [--ours-only] WORK_DIR BUILD_DIR
As root. WORK_DIR keeps the images between runs (about 4 GiB).
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

RATE = 150e6  # the model's transfer rate, bytes a second


def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


MKFS = {"ext4": ["mkfs.ext4", "-q", "-F"], "xfs": ["mkfs.xfs", "-q", "-f"], "btrfs": ["mkfs.btrfs", "-q", "-f"]}
READ_ONLY = {"ext4": "ro,noload", "xfs": "ro,norecovery", "btrfs": "ro"}


def age_tree(root, seed=1):
    """About 10,000 files of 2-90 KB in 100 directories, written in four
    generations, each followed by deleting part of what is there: the
    free space fragments, and later files land wherever it is."""
    rng = random.Random(seed)
    alive = []
    serial = 0
    for generation, (count, drop) in enumerate(((6000, 0.4), (4000, 0.35), (3500, 0.25), (2500, 0.0))):
        for _ in range(count):
            d = os.path.join(root, "d%02d" % rng.randrange(100))
            os.makedirs(d, exist_ok=True)
            path = os.path.join(d, "g%df%05d" % (generation, serial))
            serial += 1
            with open(path, "wb") as f:
                f.write(rng.randbytes(rng.randrange(2048, 90 * 1024)))
            alive.append(path)
        rng.shuffle(alive)
        cut = int(len(alive) * drop)
        for path in alive[:cut]:
            os.remove(path)
        alive = alive[cut:]
        subprocess.run(["sync"], check=True)


def one_big_file(root):
    sh(["dd", "if=/dev/zero", "of=" + os.path.join(root, "big"), "bs=4M", "count=512", "conv=fsync"])


def make_image(path, kind, size, populate):
    if os.path.exists(path):
        return
    partial = path + ".partial"
    with open(partial, "wb") as f:
        f.truncate(size)
    sh(MKFS[kind] + [partial])
    mnt = tempfile.mkdtemp(prefix="pelorin-spin-make-")
    try:
        sh(["mount", "-o", "loop", partial, mnt])
        try:
            populate(mnt)
        finally:
            sh(["umount", mnt])
    finally:
        os.rmdir(mnt)
    os.rename(partial, path)


class ModelledDisk:
    """The image behind the model, attached and mounted read-only at `target`."""

    def __init__(self, build, image, kind):
        self.model_mnt = tempfile.mkdtemp(prefix="pelorin-spin-model-")
        self.target = tempfile.mkdtemp(prefix="pelorin-spin-")
        self.daemon = subprocess.Popen([os.path.join(build, "bench/disk_model"), image, "-f", self.model_mnt],
                                       stderr=subprocess.DEVNULL)
        self.loop = None
        deadline = time.monotonic() + 10
        while not os.path.ismount(self.model_mnt) and time.monotonic() < deadline:
            time.sleep(0.05)
        # The loop device reads the model's file directly: no read-ahead of
        # the system's own between the file system and the modelled disk,
        # which gets only what the file system above asks for.
        self.loop = sh(["losetup", "-r", "--direct-io=on", "--find", "--show",
                        os.path.join(self.model_mnt, "disk")]).stdout.strip()
        sh(["mount", "-o", READ_ONLY[kind], self.loop, self.target])

    def stats(self):
        with open(os.path.join(self.model_mnt, "stats")) as f:
            seconds, read, _, seeks, missed = f.read().split()
        return float(seconds), int(read), int(seeks), int(missed)

    def close(self):
        subprocess.run(["umount", self.target], stderr=subprocess.DEVNULL)
        if self.loop:
            subprocess.run(["losetup", "-d", self.loop], stderr=subprocess.DEVNULL)
        self.daemon.kill()
        self.daemon.wait()
        subprocess.run(["umount", "-l", self.model_mnt], stderr=subprocess.DEVNULL)
        os.rmdir(self.target)
        os.rmdir(self.model_mnt)


def modelled(disk, cmd, runs):
    """Median modelled seconds, seeks and missed turns of `cmd`, each run
    cold, and its output."""
    times, seeks, missed, out = [], [], [], ""
    for _ in range(runs):
        drop_caches()
        before = disk.stats()
        out = sh(cmd, shell=isinstance(cmd, str)).stdout
        after = disk.stats()
        times.append(after[0] - before[0])
        seeks.append(after[2] - before[2])
        missed.append(after[3] - before[3])
    return statistics.median(times), int(statistics.median(seeks)), int(statistics.median(missed)), out


def tree_bytes(root):
    return int(sh(["du", "-s", "-b", "--apparent-size", root]).stdout.split()[0])


def crc(out):
    return out.split("crc=")[1].split()[0] if "crc=" in out else None


def measure(name, disk, readers, runs):
    size = tree_bytes(disk.target)
    transfer = size / RATE
    print("%s: %d bytes, transfer alone %.2f s" % (name, size, transfer), flush=True)
    results = {}
    for label, cmd in readers:
        seconds, seeks, missed, out = modelled(disk, cmd, runs)
        results[label] = seconds
        print("  %-44s %8.2f s  %5.2fx the transfer  %6d seeks  %6d missed turns  %s" %
              (label, seconds, seconds / transfer, seeks, missed, crc(out) or ""), flush=True)
    return results, transfer


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("work")
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--baseline-build")
    parser.add_argument("--only", default="ext4,xfs,btrfs,big")
    parser.add_argument("--ours-only", action="store_true", help="only scan_bench --sequential (and the baseline build's), not the other readers")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    os.makedirs(args.work, exist_ok=True)
    scan = os.path.join(build, "bench/scan_bench")
    wanted = args.only.split(",")

    for kind in ("ext4", "xfs", "btrfs"):
        if kind not in wanted:
            continue
        image = os.path.join(args.work, "aged-%s.img" % kind)
        make_image(image, kind, 1 << 30, age_tree)
        disk = ModelledDisk(build, image, kind)
        try:
            t = disk.target
            readers = [("scan_bench --sequential (the disk's order)", [scan, "--sequential", t])]
            if args.baseline_build:
                readers.append(("the baseline's scan_bench --sequential",
                                [os.path.join(args.baseline_build, "bench/scan_bench"), "--sequential", t]))
            if args.ours_only:
                measure("aged %s tree" % kind, disk, readers, args.runs)
                continue
            readers += [("scan_bench (the parallel readers)", [scan, t]),
                        ("tar --sort=inode", "tar --sort=inode -cf - -C '%s' . | cat >/dev/null" % t)]
            results, transfer = measure("aged %s tree" % kind, disk, readers, args.runs)
            ours = results[readers[0][0]]
            print("  ours / the transfer: %.2fx (goal <= 2.0x); ours / tar --sort=inode: %.2fx (goal <= 0.25x)" %
                  (ours / transfer, ours / results["tar --sort=inode"]), flush=True)
        finally:
            disk.close()

    if "big" in wanted:
        image = os.path.join(args.work, "big-ext4.img")
        make_image(image, "ext4", (2 << 30) + (256 << 20), one_big_file)
        disk = ModelledDisk(build, image, "ext4")
        try:
            readers = [("scan_bench --sequential", [scan, "--sequential", disk.target])]
            if args.baseline_build:
                readers.append(("the baseline's scan_bench --sequential",
                                [os.path.join(args.baseline_build, "bench/scan_bench"), "--sequential", disk.target]))
            results, transfer = measure("one 2 GiB file", disk, readers, args.runs)
            print("  rate / the disk's: %.2fx (goal >= 0.9x)" % (transfer / results["scan_bench --sequential"]),
                  flush=True)
        finally:
            disk.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
