"""The verify window against the terminal tool: a warm check's time, its
peak memory for a manifest of a million files, and --compare of two copies
against a manifest of one then a check of the other."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from .runner import alternate, peak_rss_kib, timed

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "tests"))
from virtual_display import VirtualDisplay  # noqa: E402

CHECKED = (0, 1)  # a check that finds differences ends 1


def warm_copy(tree):
    """The tree copied to memory where there is room for it twice over,
    else the tree where it is, warm from the runs before."""
    size = sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(tree) for f in files)
    shm = shutil.disk_usage("/dev/shm") if os.path.isdir("/dev/shm") else None
    if shm and shm.free > 2 * size:
        copy = tempfile.mkdtemp(prefix="pelorin-verify-bench-", dir="/dev/shm")
        subprocess.run(["cp", "-a", tree + "/.", copy], check=True)
        return copy, True
    return tree, False


def verify_section(data, build, runs, report):
    scan = os.path.join(build, "cli/pelorin-scan")
    verify = os.path.join(build, "ui/pelorin-verify")
    where = tempfile.mkdtemp(prefix="pelorin-verify-bench-")
    tree = os.path.join(data, "tree100k")
    copy, in_memory = warm_copy(tree)
    try:
        with VirtualDisplay() as x:
            def window(manifest, target):
                # --measure checks at once and quits when the table is shown:
                # the time is the whole program's, start-up and window too.
                def run():
                    seconds, out = timed_env([verify, "--measure", manifest, target], x.env)
                    if "seconds=" not in out:
                        raise RuntimeError("pelorin-verify --measure printed no time")
                    return seconds
                return run

            manifest = os.path.join(where, "tree100k.pelorin")
            timed([scan, "-q", "--manifest", manifest, copy])
            where_from = "on tmpfs" if in_memory else "in the page cache"
            ratio, t_window, t_scan = alternate(
                window(manifest, copy), lambda: timed([scan, "-q", "--check", manifest, copy], statuses=CHECKED)[0],
                runs)
            report.add("verify: tree100k warm (%s), check in the window / pelorin-scan --check" % where_from,
                       "%.3fx (window %.3fs, pelorin-scan %.3fs)" % (ratio, t_window, t_scan), "<= 1.10x")

            # A million files: the tiny files' set, a real tree of 1,000,000
            # files, so that the check reads what its manifest lists.
            tiny = os.path.join(data, "tiny1m")
            if os.path.isdir(tiny):
                million = os.path.join(where, "tiny1m.pelorin")
                timed([scan, "-q", "--manifest", million, tiny])
                listed = sum(1 for line in open(million, "rb") if not line.startswith(b";"))
                window_kib = peak_rss_kib_env([verify, "--measure", million, tiny], x.env)
                scan_kib = peak_rss_kib([scan, "-q", "--check", million, tiny])
                report.add("verify: peak memory checking a manifest of %d files, window / pelorin-scan" % listed,
                           "%.2fx (window %d MiB, pelorin-scan %d MiB)"
                           % (window_kib / scan_kib, window_kib >> 10, scan_kib >> 10), "<= 2x")
            else:
                report.add("verify: peak memory for a million-file manifest", "skipped (no tiny1m set)", "")

        # Two copies on two file systems: the data set's on its disk, warm,
        # and the copy in memory (the same tree twice where none fits).
        listed = os.path.join(where, "first.pelorin")

        def manifest_then_check():
            if os.path.exists(listed):
                os.remove(listed)
            first, _ = timed([scan, "-q", "--manifest", listed, tree])
            second, _ = timed([scan, "-q", "--check", listed, copy], statuses=CHECKED)
            return first + second

        ratio, t_compare, t_two = alternate(
            lambda: timed([scan, "-q", "--compare", tree, copy], statuses=CHECKED)[0], manifest_then_check, runs)
        report.add("verify: --compare of two copies (disk and tmpfs, warm) / --manifest of one + --check of the other",
                   "%.3fx (compare %.3fs, manifest + check %.3fs)" % (ratio, t_compare, t_two), "<= 0.6x")
    finally:
        shutil.rmtree(where, ignore_errors=True)
        if in_memory:
            shutil.rmtree(copy, ignore_errors=True)


def timed_env(cmd, env):
    start = time.perf_counter()
    done = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=3600)
    elapsed = time.perf_counter() - start
    if done.returncode not in CHECKED:
        raise RuntimeError("%s failed (%d): %s" % (cmd, done.returncode, done.stderr))
    return elapsed, done.stdout


def peak_rss_kib_env(cmd, env):
    done = subprocess.run(["/usr/bin/time", "-v"] + cmd, env=env, capture_output=True, text=True, timeout=3600)
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr)
    return int(m.group(1)) if m else -1
