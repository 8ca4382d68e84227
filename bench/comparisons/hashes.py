"""The strong hashes against the tools of the field, warm: one large file
with BLAKE3 against b3sum given the same threads and with SHA-256 against
openssl dgst; the 100k tree with either against what the readers could do
at one core's rate of that hash each, measured in the same run."""
import os
import re
import shutil
import tempfile

from .datasets import make, tree_bytes
from .runner import alternate, timed

# The readers of a scan through the cache: one a core, at most eight.
READERS = max(1, min(os.cpu_count() or 1, 8))


def _one_core_rate(build, name):
    """One core's rate of the hash the readers take, in bytes a second: the
    scan's own BLAKE3 (bench/hash_bench, in pieces as the readers take it)
    and OpenSSL's SHA-256 on 128 KiB blocks, the plans' smallest chunk. A
    tool's rate on the file (b3sum, openssl dgst) counts its own reading and
    a build of the hash other than the scan's, and so would be no floor."""
    if name == "blake3":
        out = timed([os.path.join(build, "bench/hash_bench")])[1]
        m = re.search(r"blake3 in pieces\s+([0-9.]+) GB/s", out)
        return float(m.group(1)) * 1e9 if m else None
    out = timed(["openssl", "speed", "-evp", "sha256", "-bytes", "131072", "-seconds", "2"])[1]
    m = re.search(r"^sha256\s+([0-9.]+)k\s*$", out, re.M)
    return float(m.group(1)) * 1e3 if m else None


def hashes_section(data, build, runs, report):
    # A hash is taken only for a list that keeps it: the sums go to a file
    # of their own, put in place again by every run.
    where = tempfile.mkdtemp(prefix="pelorin-hashes-")
    try:
        _hashes(data, build, runs, report, os.path.join(where, "sums"))
    finally:
        shutil.rmtree(where)


def _hashes(data, build, runs, report, sums):
    plain = [os.path.join(build, "cli/pelorin-scan"), "-q", "--cached"]
    make(data, ["big", "tree100k"])
    big = os.path.join(data, "big")
    big_file = os.path.join(big, "big.bin")
    tree = os.path.join(data, "tree100k")
    b3sum = shutil.which("b3sum")
    openssl = shutil.which("openssl")

    def pair(what, a, b, target):
        ratio, ta, tb = alternate(lambda: timed(a)[0], lambda: timed(b)[0], runs)
        report.add(what, "%.3fx (%.3fs / %.3fs)" % (ratio, ta, tb), target)

    def scan(name, path):
        return plain + ["--hash", name, "--sums", sums, path]

    timed(plain + [big])  # warm the cache
    if b3sum:
        pair("big warm: --hash blake3 / b3sum --num-threads %d (time; speed >= 0.9x)" % READERS,
             scan("blake3", big), [b3sum, "--num-threads", str(READERS), big_file], "<= 1.11x")
    else:
        report.add("big warm: --hash blake3 / b3sum", "skipped: b3sum is not installed", "")
    if openssl:
        pair("big warm: --hash sha256 / openssl dgst -sha256 (time; speed >= 0.9x)", scan("sha256", big),
             [openssl, "dgst", "-sha256", big_file], "<= 1.11x")
    else:
        report.add("big warm: --hash sha256 / openssl dgst", "skipped: openssl is not installed", "")

    # The floor of a tree: every reader hashing at one core's rate, nothing else.
    total = tree_bytes(tree)
    timed(plain + [tree])  # warm the cache
    for name, tool in (("blake3", os.path.exists(os.path.join(build, "bench/hash_bench"))), ("sha256", openssl)):
        rate = tool and _one_core_rate(build, name)
        if not rate:
            report.add("tree100k warm: --hash %s against its floor" % name, "skipped: no way to measure a core", "")
            continue
        floor = total / (READERS * rate)
        times = sorted(timed(scan(name, tree))[0] for _ in range(runs))
        median = times[len(times) // 2]
        report.add("tree100k warm: --hash %s, floor (%d readers x one core's %.2f GB/s) / scan" %
                   (name, READERS, rate / 1e9), "%.3fx (%.3fs / %.3fs)" % (floor / median, floor, median), ">= 0.8x")
