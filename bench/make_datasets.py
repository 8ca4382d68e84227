#!/usr/bin/env python3
"""Builds the benchmark data sets from a fixed seed, so every run and every
machine scans the same bytes in the same shapes.

  big/            one 2 GiB file
  tree100k/       100,000 files of 0 to 64 KiB (some exactly 16384), 5 to 7
                  levels, 20 to 60 files per directory
  empty1m/        1,000,000 empty files in 1,000 directories
  wide200k/       one directory of 200,000 entries
  deep10k/        a chain 10,000 directories deep
and, built only when named:
  tiny1m/         1,000,000 files of 0 to 64 bytes, 1,000 to a directory
                  (tinyN/ for N files with --tiny-files N, for quick runs)
  ten/            one directory of 10 files of 64 KiB to 1 MiB

Usage: make_datasets.py [--tiny-files N] DIR [NAME ...]
  (default: every data set but those built only when named)
A data set whose directory exists already is left as it is; the sets built
only when named are made under a name of their own and renamed when whole.
"""
import os
import random
import shutil
import sys

SEED = 20261215


def write_random(path, size, rng):
    with open(path, "wb") as out:
        left = size
        while left > 0:
            n = min(left, 1 << 20)
            out.write(rng.randbytes(n))
            left -= n


def make_big(root, rng):
    os.makedirs(root)
    write_random(os.path.join(root, "big.bin"), 2 << 30, rng)


def make_tree100k(root, rng):
    os.makedirs(root)
    files = 0
    target = 100_000

    def fill(directory, depth, max_depth):
        nonlocal files
        for i in range(rng.randint(20, 60)):
            if files >= target:
                return
            pick = rng.random()
            size = 16384 if pick < 0.05 else 0 if pick < 0.08 else rng.randint(0, 65536)
            write_random(os.path.join(directory, "f%02d" % i), size, rng)
            files += 1
        if depth < max_depth:
            for d in range(rng.randint(2, 4)):
                sub = os.path.join(directory, "d%d" % d)
                os.mkdir(sub)
                fill(sub, depth + 1, max_depth)

    top = 0
    while files < target:
        sub = os.path.join(root, "top%03d" % top)
        os.mkdir(sub)
        fill(sub, 1, rng.randint(5, 7))
        top += 1


def make_empty1m(root, rng):
    os.makedirs(root)
    for d in range(1000):
        sub = os.path.join(root, "d%04d" % d)
        os.mkdir(sub)
        for f in range(1000):
            os.close(os.open(os.path.join(sub, "e%04d" % f), os.O_CREAT | os.O_WRONLY, 0o644))


def make_wide200k(root, rng):
    os.makedirs(root)
    for f in range(200_000):
        with open(os.path.join(root, "w%06d" % f), "wb") as out:
            out.write(rng.randbytes(rng.randint(0, 64)))


def make_deep10k(root, rng):
    os.makedirs(root)
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for level in range(10_000):
            with open(os.open("file", os.O_CREAT | os.O_WRONLY, 0o644, dir_fd=fd), "wb") as out:
                out.write(rng.randbytes(rng.randint(0, 256)))
            os.mkdir("d", dir_fd=fd)
            child = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = child
    finally:
        os.close(fd)


def make_tiny(root, rng, count):
    os.makedirs(root)
    for d in range((count + 999) // 1000):
        sub = os.path.join(root, "d%04d" % d)
        os.mkdir(sub)
        fd = os.open(sub, os.O_RDONLY | os.O_DIRECTORY)
        try:
            for f in range(min(1000, count - d * 1000)):
                out = os.open("t%03d" % f, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o644, dir_fd=fd)
                os.write(out, rng.randbytes(rng.randint(0, 64)))
                os.close(out)
        finally:
            os.close(fd)


def make_ten(root, rng):
    os.makedirs(root)
    for f in range(10):
        write_random(os.path.join(root, "file%d.bin" % f), rng.randint(64 << 10, 1 << 20), rng)


def tiny_name(count):
    return "tiny1m" if count == 1_000_000 else "tiny%d" % count


SETS = {
    "big": make_big,
    "tree100k": make_tree100k,
    "empty1m": make_empty1m,
    "wide200k": make_wide200k,
    "deep10k": make_deep10k,
}


def main():
    args = sys.argv[1:]
    tiny_files = 1_000_000
    if args[:1] == ["--tiny-files"] and len(args) > 1 and args[1].isdigit() and int(args[1]) > 0:
        tiny_files = int(args[1])
        args = args[2:]
    if not args or args[0].startswith("--"):
        print(__doc__, file=sys.stderr)
        return 2
    base = args[0]
    on_demand = {tiny_name(tiny_files): lambda root, rng: make_tiny(root, rng, tiny_files), "ten": make_ten}
    names = args[1:] or list(SETS)
    for name in names:
        root = os.path.join(base, name)
        if os.path.isdir(root):
            print("%s: already there" % root)
            continue
        if name not in SETS and name not in on_demand:
            print("no data set %s" % name, file=sys.stderr)
            return 2
        print("%s: building" % root, flush=True)
        # Each set has its own stream, so building one never changes another.
        rng = random.Random("%d-%s" % (SEED, name))
        if name in SETS:
            SETS[name](root, rng)
            continue
        part = root + ".part"
        if os.path.isdir(part):
            shutil.rmtree(part)  # what a stopped build left
        on_demand[name](part, rng)
        os.rename(part, root)
    return 0


if __name__ == "__main__":
    sys.exit(main())
