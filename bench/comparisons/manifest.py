"""What writing and checking a manifest cost against the plain scan."""
import os
import shutil
import tempfile

from .datasets import TEN_PATTERNS
from .runner import alternate, peak_rss_kib, timed


def manifest_and_check(scan, manifest, d, runs, report, check_target):
    """Writing a manifest of `d` warm, then checking against it, each
    against the plain scan."""
    timed(scan + ["--manifest", manifest, d])  # warm, and the manifest to check against
    ratio, tm, tp = alternate(lambda: timed(scan + ["--manifest", manifest, d])[0], lambda: timed(scan + [d])[0],
                              runs)
    report.add("tree100k warm: --manifest / the plain scan", "%.3fx (%.2fs / %.2fs)" % (ratio, tm, tp), "<= 1.05x")
    ratio, tc, tp = alternate(lambda: timed(scan + ["--check", manifest, d])[0], lambda: timed(scan + [d])[0],
                              runs)
    report.add("tree100k warm: --check / the plain scan", "%.3fx (%.2fs / %.2fs)" % (ratio, tc, tp), check_target)


def manifest_section(data, build, runs, report):
    """A manifest written, and a copy checked, from the same read, warm."""
    scan = [os.path.join(build, "cli/pelorin-scan"), "-q", "--cached"]
    where = tempfile.mkdtemp(prefix="pelorin-manifest-")
    try:
        manifest = os.path.join(where, "tree.sfv")
        d = os.path.join(data, "tree100k")
        manifest_and_check(scan, manifest, d, runs, report, "<= 1.10x")
        excluded = scan + TEN_PATTERNS
        ratio, te, tp = alternate(lambda: timed(excluded + [d])[0], lambda: timed(scan + [d])[0], runs)
        report.add("tree100k warm: --exclude of 10 patterns / the plain scan", "%.3fx (%.2fs / %.2fs)" % (ratio, te, tp),
                   "<= 1.05x")
        # Two manifests, every file of the second at another path: each
        # pairs as moved, found without reading anything.
        moved = os.path.join(where, "moved.sfv")
        with open(manifest, encoding="utf-8") as f, open(moved, "w", encoding="utf-8") as out:
            for line in f:
                out.write(line if line.startswith(";") else "elsewhere/" + line)
        ratio, tm, ts = alternate(lambda: timed(scan + ["--check", manifest, moved], statuses=(3,))[0],
                                  lambda: timed(scan + ["--check", manifest, manifest])[0], runs)
        report.add("tree100k: --check of two manifests, every file moved / none", "%.2fx (%.2fs / %.2fs)" % (ratio, tm, ts),
                   "report")
        million = os.path.join(where, "million.sfv")
        d = os.path.join(data, "empty1m")
        timed(scan + ["--manifest", million, d])
        report.add("1M-file manifest: peak RSS of --check / of the plain scan",
                   "%d KiB / %d KiB" % (peak_rss_kib(scan + ["--check", million, d]), peak_rss_kib(scan + [d])),
                   "report")
    finally:
        shutil.rmtree(where)
