"""Reading by name against reading in listing order."""
import os

from .runner import alternate, peak_rss_kib, timed


def order_section(data, build, runs, report):
    """Reading by name against reading in listing order, warm."""
    scan = [os.path.join(build, "bench/scan_bench"), "--cached"]
    for name in ("tree100k", "wide200k"):
        d = os.path.join(data, name)
        timed(scan + [d])  # warm the cache
        ratio, tn, tl = alternate(lambda: timed(scan + ["--by-name", d])[0], lambda: timed(scan + [d])[0], runs)
        report.add("%s warm: scan_bench --by-name / in listing order" % name,
                   "%.3fx (%.2fs / %.2fs)" % (ratio, tn, tl), "<= 1.10x")
        report.add("%s peak RSS --by-name / in listing order" % name,
                   "%d KiB / %d KiB" % (peak_rss_kib(scan + ["--by-name", d]), peak_rss_kib(scan + [d])), "report")
