"""The data sets and the caches they are read from: which sets are scanned,
the page cache dropped before a cold run, and what it holds."""
import os
import subprocess
import sys

from .runner import run

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SETS = ["big", "tree100k", "empty1m", "wide200k", "deep10k"]
COLD_SETS = ["big", "tree100k"]
# Ten patterns, none of which leaves much out: what matching costs.
TEN_PATTERNS = [arg for pattern in ["*.tmp", "*.bak", "/lost+found/", "**/cache/", "**/.Trash-*/",
                                    "System Volume Information/", "$RECYCLE.BIN/", "node_modules/", "*.swp",
                                    "!keep.tmp"] for arg in ("--exclude", pattern)]


def make(data, names=(), tiny_files=None):
    """Builds the named data sets in `data` that are missing (every set of
    make_datasets.py built unasked when none is named)."""
    count = ["--tiny-files", str(tiny_files)] if tiny_files else []
    subprocess.run([sys.executable, os.path.join(HERE, "make_datasets.py")] + count + [data] + list(names), check=True)


def tiny_set(count):
    """The name of the set of `count` tiny files."""
    return "tiny1m" if count == 1_000_000 else "tiny%d" % count


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def page_cache_kib():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("Cached:"):
                return int(line.split()[1])
    return 0


def tree_bytes(path):
    out = run(["du", "-s", "-x", "-b", path]).stdout.split()
    return int(out[0]) if out else 0


def large_files(data):
    """40 files of 50 MB, each of its own random bytes: a drive of videos or
    disk images, where a journal kept 256 files at a time kept nothing."""
    d = os.path.join(data, "large40")
    if not os.path.isdir(d):
        os.makedirs(d + ".part", exist_ok=True)
        for i in range(40):
            with open(os.path.join(d + ".part", "f%02d.bin" % i), "wb") as f:
                for _ in range(50):
                    f.write(os.urandom(1 << 20))
        os.rename(d + ".part", d)
    return d
