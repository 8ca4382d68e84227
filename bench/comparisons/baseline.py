"""This build against an earlier one."""
import os
import shutil
import tempfile

from .datasets import TEN_PATTERNS, drop_caches
from .runner import alternate, run, syscalls_per_file, timed


def baseline_section(data, build, baseline, runs, cold, report):
    """This build's scan against an earlier build's on the same data, warm
    and (as root) cold: what a change to the engine costs or saves."""
    ours = os.path.join(build, "bench/scan_bench")
    theirs = os.path.join(baseline, "bench/scan_bench")
    for name in ("tree100k", "big"):
        d = os.path.join(data, name)
        timed([theirs, "--cached", d])  # warm the cache
        ratio, to, tt = alternate(lambda: timed([ours, "--cached", d])[0], lambda: timed([theirs, "--cached", d])[0],
                                  runs)
        report.add("%s warm: scan_bench --cached / the baseline build's" % name, "%.3fx (%.2fs / %.2fs)" % (ratio, to, tt),
                   "<= 1.02x")
    if cold:
        for name, d in (("tree100k", os.path.join(data, "tree100k")), ("/usr", "/usr")):
            ratio, to, tt = alternate(lambda: timed([ours, d])[0], lambda: timed([theirs, d])[0], runs,
                                      before=drop_caches)
            report.add("%s cold: scan_bench / the baseline build's" % name,
                       "%.3fx (%.2fs / %.2fs)" % (ratio, to, tt), "<= 1.02x")
    # A check, each build against a manifest of its own making (a manifest
    # with times for this one): what telling damage from edits costs.
    scan = [os.path.join(build, "cli/pelorin-scan"), "-q", "--cached"]
    earlier = [os.path.join(baseline, "cli/pelorin-scan"), "-q"]
    d = os.path.join(data, "tree100k")
    where = tempfile.mkdtemp(prefix="pelorin-baseline-check-")
    try:
        ours_sfv, theirs_sfv = os.path.join(where, "ours.sfv"), os.path.join(where, "theirs.sfv")
        # Writing the manifest, each build its own.
        def write(command, path):
            if os.path.exists(path):
                os.remove(path)
            return timed(command + ["--manifest", path, d])[0]

        ratio, to, tt = alternate(lambda: write(scan, ours_sfv), lambda: write(earlier + ["--cached"], theirs_sfv),
                                  runs)
        report.add("tree100k warm: --manifest / the baseline build's --manifest",
                   "%.3fx (%.2fs / %.2fs)" % (ratio, to, tt), "<= 1.02x")
        ratio, to, tt = alternate(lambda: timed(scan + ["--check", ours_sfv, d])[0],
                                  lambda: timed(earlier + ["--cached", "--check", theirs_sfv, d])[0], runs)
        report.add("tree100k warm: --check / the baseline build's --check", "%.3fx (%.2fs / %.2fs)" % (ratio, to, tt),
                   "<= 1.05x")
        # The same with ten patterns, which the manifests keep and the
        # checks apply again: what matching each name costs.
        ratio, to, tt = alternate(lambda: timed(scan + TEN_PATTERNS + [d])[0],
                                  lambda: timed(earlier + ["--cached"] + TEN_PATTERNS + [d])[0], runs)
        report.add("tree100k warm: a scan with 10 patterns / the baseline build's",
                   "%.3fx (%.2fs / %.2fs)" % (ratio, to, tt), "<= 1.02x")
        timed(scan + TEN_PATTERNS + ["--manifest", ours_sfv, d])
        timed(earlier + ["--cached"] + TEN_PATTERNS + ["--manifest", theirs_sfv, d])
        ratio, to, tt = alternate(lambda: timed(scan + ["--check", ours_sfv, d])[0],
                                  lambda: timed(earlier + ["--cached", "--check", theirs_sfv, d])[0], runs)
        report.add("tree100k warm: --check with 10 patterns / the baseline build's",
                   "%.3fx (%.2fs / %.2fs)" % (ratio, to, tt), "<= 1.02x")
    finally:
        shutil.rmtree(where)
    files = int(run("find '%s' -type f | wc -l" % d, shell=True).stdout.strip() or 1)
    report.add("tree100k warm: system calls per file, scan_bench / the baseline's",
               "%.2f / %.2f" % (syscalls_per_file([ours, "--cached", d], files),
                                syscalls_per_file([theirs, "--cached", d], files)),
               "the same")
