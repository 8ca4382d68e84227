"""The strong hashes against the tools of the field, warm: one large file
with BLAKE3 against b3sum given the same threads and with SHA-256 against
openssl dgst; the 100k tree with either against what the readers could do
at one core's rate of that hash each, measured in the same run."""
import os
import shutil

from .datasets import make, tree_bytes
from .runner import alternate, timed

READERS = 8  # the readers of a scan through the cache


def _one_core_seconds(tool, path):
    """A single-threaded hash of one file already in memory: its time."""
    timed(tool + [path])  # warm
    return min(timed(tool + [path])[0] for _ in range(3))


def hashes_section(data, build, runs, report):
    scan = [os.path.join(build, "cli/pelorin-scan"), "-q", "--cached"]
    make(data, ["big", "tree100k"])
    big = os.path.join(data, "big")
    big_file = os.path.join(big, "big.bin")
    tree = os.path.join(data, "tree100k")
    b3sum = shutil.which("b3sum")
    openssl = shutil.which("openssl")

    def pair(what, a, b, target):
        ratio, ta, tb = alternate(lambda: timed(a)[0], lambda: timed(b)[0], runs)
        report.add(what, "%.3fx (%.3fs / %.3fs)" % (ratio, ta, tb), target)

    timed(scan + [big])  # warm the cache
    if b3sum:
        pair("big warm: --hash blake3 / b3sum --num-threads %d (time; speed >= 0.9x)" % READERS,
             scan + ["--hash", "blake3", big], [b3sum, "--num-threads", str(READERS), big_file], "<= 1.11x")
    else:
        report.add("big warm: --hash blake3 / b3sum", "skipped: b3sum is not installed", "")
    if openssl:
        pair("big warm: --hash sha256 / openssl dgst -sha256 (time; speed >= 0.9x)", scan + ["--hash", "sha256", big],
             [openssl, "dgst", "-sha256", big_file], "<= 1.11x")
    else:
        report.add("big warm: --hash sha256 / openssl dgst", "skipped: openssl is not installed", "")

    # The floor of a tree: every reader hashing at one core's rate, nothing else.
    size = os.path.getsize(big_file)
    total = tree_bytes(tree)
    timed(scan + [tree])  # warm the cache
    for name, tool in (("blake3", b3sum and [b3sum, "--num-threads", "1"]),
                       ("sha256", openssl and [openssl, "dgst", "-sha256"])):
        if not tool:
            report.add("tree100k warm: --hash %s against its floor" % name, "skipped: no tool to measure a core", "")
            continue
        rate = size / _one_core_seconds(tool, big_file)
        floor = total / (READERS * rate)
        times = sorted(timed(scan + ["--hash", name, tree])[0] for _ in range(runs))
        median = times[len(times) // 2]
        report.add("tree100k warm: --hash %s, floor (%d readers x one core's %.2f GB/s) / scan" %
                   (name, READERS, rate / 1e9), "%.3fx (%.3fs / %.3fs)" % (floor / median, floor, median), ">= 0.8x")
