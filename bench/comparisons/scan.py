"""The scan against its own one-reader path, the engine's reads without a
CRC, and the shell's ways of reading everything, warm and cold."""
import os

from .datasets import COLD_SETS, SETS, drop_caches, page_cache_kib, tree_bytes
from .runner import alternate, crc_of, peak_rss_kib, run, syscalls_per_file, timed


def scan_sections(data, build, runs, cold, report):
    # Warm figures read through the cache (--cached), as a re-scan does;
    # cold ones as every scan does by default, past it, from the device.
    past_cache = [os.path.join(build, "bench/scan_bench")]
    scan = past_cache + ["--cached"]
    sequential = scan + ["--sequential"]
    base = [os.path.join(build, "bench/read_baseline")]
    base_sequential = base + ["--sequential"]
    warm_targets = {"big": "<= 0.65x", "tree100k": "<= 0.75x"}
    for name in SETS:
        d = os.path.join(data, name)
        timed(base_sequential + [d])  # warm the cache
        ratio, ts, tb = alternate(lambda: timed(scan + [d])[0], lambda: timed(sequential + [d])[0], runs)
        report.add("%s warm: scan_bench / scan_bench --sequential" % name, "%.3fx (%.2fs / %.2fs)" % (ratio, ts, tb),
                   "<= 1.0x" if name in ("empty1m", "wide200k") else "")
        if name in warm_targets:
            ratio, ts, tb = alternate(lambda: timed(scan + [d])[0], lambda: timed(base_sequential + [d])[0], runs)
            report.add("%s warm: scan_bench / read_baseline --sequential" % name,
                       "%.3fx (%.2fs / %.2fs)" % (ratio, ts, tb), warm_targets[name])
            ratio, ts, tb = alternate(lambda: timed(scan + [d])[0], lambda: timed(base + [d])[0], runs)
            report.add("%s warm, CRC hidden: scan_bench / read_baseline" % name,
                       "%.3fx (%.2fs / %.2fs)" % (ratio, ts, tb), "<= 1.05x")
        if cold and name in COLD_SETS:
            ratio, ts, tb = alternate(lambda: timed(past_cache + [d])[0],
                                      lambda: timed(past_cache + ["--sequential", d])[0], runs, before=drop_caches)
            report.add("%s cold: scan_bench / scan_bench --sequential" % name,
                       "%.3fx (%.2fs / %.2fs)" % (ratio, ts, tb), "<= 0.6x" if name == "tree100k" else "")
            ratio, ts, tc = alternate(lambda: timed(past_cache + [d])[0], lambda: timed(scan + [d])[0], runs,
                                      before=drop_caches)
            report.add("%s cold: past the cache / through it (--cached)" % name,
                       "%.3fx (%.2fs / %.2fs)" % (ratio, ts, tc), "<= 1.0x")
            if name == "big":
                drop_caches()
                before = page_cache_kib()
                timed(past_cache + [d])
                grown = page_cache_kib() - before
                report.add("big cold: page cache grown by a scan past it", "%d KiB (%.2f %% of the data)"
                           % (grown, 100.0 * grown * 1024 / tree_bytes(d)), "< 5 %")
        report.add("%s peak RSS scan_bench / --sequential" % name,
                   "%d KiB / %d KiB" % (peak_rss_kib(scan + [d]), peak_rss_kib(sequential + [d])), "<= 16384 KiB")

    d = os.path.join(data, "tree100k")
    pipeline = "find '%s' -xdev -type f -print0 | xargs -0 cat | rhash --crc32 - | tail -n 1" % d
    ours = crc_of(timed(scan + [d])[1])
    theirs = timed(pipeline, shell=True)[1].split()[-1].upper()
    report.add("tree100k: same CRC as find|xargs cat|rhash", "%s (%s, %s)" % (ours == theirs, ours, theirs), "True")
    files = int(run("find '%s' -type f | wc -l" % d, shell=True).stdout.strip() or 1)
    report.add("tree100k warm: system calls per file, scan_bench / --sequential",
               "%.2f / %.2f" % (syscalls_per_file(scan + [d], files), syscalls_per_file(sequential + [d], files)),
               "fewer")
    if not cold:
        return

    # The fastest plain shell way to read everything in parallel.
    def parallel_cat(tree):
        return "find '%s' -xdev -type f -print0 | xargs -0 -P8 -n64 cat >/dev/null" % tree

    ratio, ts, tp = alternate(lambda: timed(past_cache + [d])[0], lambda: timed(parallel_cat(d), shell=True)[0],
                              runs, before=drop_caches)
    report.add("tree100k cold: scan_bench / find|xargs -P8 cat", "%.3fx (%.2fs / %.2fs)" % (ratio, ts, tp), "<= 0.5x")

    usr = "/usr"
    size = tree_bytes(usr)
    if size < 2e9:
        report.add("/usr cold", "skipped: %.1f GB, less than 2 GB" % (size / 1e9), "")
        return
    same = crc_of(timed(past_cache + [usr])[1]) == crc_of(timed(sequential + [usr])[1])
    ratio, ts, tb = alternate(lambda: timed(past_cache + [usr])[0], lambda: timed(past_cache + ["--sequential", usr])[0],
                              runs, before=drop_caches)
    report.add("/usr (%.1f GB) cold: scan_bench / --sequential" % (size / 1e9),
               "%.3fx (%.2fs / %.2fs), same CRC: %s" % (ratio, ts, tb, same), "<= 0.5x")
    ratio, ts, tp = alternate(lambda: timed(past_cache + [usr])[0], lambda: timed(parallel_cat(usr), shell=True)[0],
                              runs, before=drop_caches)
    report.add("/usr cold: past the cache / through it (--cached)",
               "%.3fx" % alternate(lambda: timed(past_cache + [usr])[0], lambda: timed(scan + [usr])[0], runs,
                                   before=drop_caches)[0], "<= 1.0x")
    report.add("/usr cold: scan_bench / find|xargs -P8 cat", "%.3fx (%.2fs / %.2fs)" % (ratio, ts, tp), "<= 0.5x")
