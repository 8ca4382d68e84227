#!/usr/bin/env python3
"""Side-by-side measurements of Pelorin against its baselines, as ratios of
medians taken in one run (the machine is shared and noisy: absolute times
mean little, ratios measured together do).

Usage: compare.py [--runs N] [--idle-seconds S] [--skip-window] [--skip-cold]
                  [--only-holes] [--only-order] [--baseline-build DIR]
                  [--only-baseline]
                  DATA_DIR BUILD_DIR
DATA_DIR holds the data sets of make_datasets.py (built there if missing);
BUILD_DIR is a build of this project (scripts/test leaves one in build/test).
Cold-cache runs, the tmpfs drive, the sparse files (on tmpfs, ext4, xfs and
btrfs mounted here) and the window need root, Xvfb and xdotool. With
--baseline-build, the plain scan (the 100k tree and the 2 GiB file warm,
the 100k tree and /usr cold) is also compared with an earlier build's.
"""
import argparse
import json
import os
import re
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from virtual_display import VirtualDisplay  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SETS = ["big", "tree100k", "empty1m", "wide200k", "deep10k"]
COLD_SETS = ["big", "tree100k"]
# Ten patterns, none of which leaves much out: what matching costs.
TEN_PATTERNS = [arg for pattern in ["*.tmp", "*.bak", "/lost+found/", "**/cache/", "**/.Trash-*/",
                                    "System Volume Information/", "$RECYCLE.BIN/", "node_modules/", "*.swp",
                                    "!keep.tmp"] for arg in ("--exclude", pattern)]


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def timed(cmd, shell=False, statuses=(0,)):
    """Wall time of one command, and its standard output; `statuses` are
    those it may end with."""
    start = time.perf_counter()
    done = run(cmd, shell=shell)
    elapsed = time.perf_counter() - start
    if done.returncode not in statuses:
        raise RuntimeError("%s failed (%d): %s" % (cmd, done.returncode, done.stderr))
    return elapsed, done.stdout


def alternate(a, b, runs, before=None):
    """Runs a and b alternately, swapping who goes first each round; returns
    the median ratio of a's time to b's and both medians."""
    ta, tb = [], []
    for i in range(runs):
        for which in ((a, ta), (b, tb)) if i % 2 == 0 else ((b, tb), (a, ta)):
            if before:
                before()
            which[1].append(which[0]())
    ratios = [x / y for x, y in zip(ta, tb)]
    return statistics.median(ratios), statistics.median(ta), statistics.median(tb)


def peak_rss_kib(cmd):
    done = run(["/usr/bin/time", "-v"] + cmd)
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr)
    return int(m.group(1)) if m else -1


def crc_of(output):
    m = re.search(r"crc=([0-9A-F]{8})", output)
    return m.group(1) if m else None


class Report:
    def __init__(self):
        self.rows = []

    def add(self, what, value, target=""):
        self.rows.append((what, value, target))
        print("%-62s %-22s %s" % (what, value, target), flush=True)


def crc_section(build, report):
    # Repetitions in random interleaving: the host's load swings, and each
    # kernel should meet the same swings.
    out = run([os.path.join(build, "bench/crc_bench"), "--benchmark_format=json",
               "--benchmark_repetitions=15", "--benchmark_min_time=0.1",
               "--benchmark_enable_random_interleaving=true"]).stdout
    data = json.loads(out)
    speed = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median":
            speed[b["run_name"]] = b["bytes_per_second"]
    base = speed["crc/isal/16384"]
    for name in ["crc/UpdateCrc/16384", "crc/libdeflate/16384", "crc/zlib/16384", "crc/bytewise/16384"]:
        report.add("%s throughput / ISA-L" % name, "%.2fx (%.1f GB/s)" % (speed[name] / base, speed[name] / 1e9),
                   ">= 1.0x (stretch 1.2x)" if "UpdateCrc" in name else "")


def page_cache_kib():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("Cached:"):
                return int(line.split()[1])
    return 0


def tree_bytes(path):
    out = run(["du", "-s", "-x", "-b", path]).stdout.split()
    return int(out[0]) if out else 0


def syscalls_per_file(cmd, files):
    """System calls of every thread of `cmd`, per file of the tree it reads."""
    with tempfile.NamedTemporaryFile(prefix="pelorin-strace-", mode="r") as out:
        run(["strace", "-f", "-c", "-o", out.name] + cmd)
        for line in out.read().splitlines():
            fields = line.split()
            if fields and fields[-1] == "total":
                return int(fields[3]) / files
    return float("nan")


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


def crc32_combine(crc1, crc2, length2):
    """zlib's crc32_combine, by its matrix squaring, in Python: an oracle for
    holes that shares nothing with the scan's folding."""
    def times(matrix, vector):
        total, i = 0, 0
        while vector:
            if vector & 1:
                total ^= matrix[i]
            vector >>= 1
            i += 1
        return total

    def square(matrix):
        return [times(matrix, row) for row in matrix]

    shift = [0xEDB88320] + [1 << i for i in range(31)]  # past one zero bit
    shift = square(square(square(shift)))  # past one zero byte
    while length2 > 0:
        if length2 & 1:
            crc1 = times(shift, crc1)
        length2 >>= 1
        shift = square(shift)  # past twice as many
    return crc1 ^ crc2


def zeros_crc(count):
    block, block_length = zlib.crc32(bytes(1 << 20)), 1 << 20
    rest = count % block_length
    result = zlib.crc32(bytes(rest))
    blocks = count // block_length
    while blocks:
        if blocks & 1:
            result = crc32_combine(block, result, rest)
            rest += block_length
        block = crc32_combine(block, block, block_length)
        block_length *= 2
        blocks >>= 1
    return result


def sparse_file(path, size, islands):
    """Writes `size` bytes of holes with random data at the given (offset,
    length) islands; returns the file's CRC as reading it would give."""
    crc, at = 0, 0
    with open(path, "wb") as f:
        for offset, length in islands:
            data = os.urandom(length)
            f.seek(offset)
            f.write(data)
            crc = crc32_combine(crc32_combine(crc, zeros_crc(offset - at), offset - at), zlib.crc32(data), length)
            at = offset + length
        f.truncate(size)
    return "%08X" % crc32_combine(crc, zeros_crc(size - at), size - at)


def holes_sections(build, runs, report):
    """Sparse files on every file system at hand: the holes folded unread."""
    scan = [os.path.join(build, "bench/scan_bench"), "--cached"]
    mib = 1 << 20
    for fs in ("tmpfs", "ext4", "xfs", "btrfs"):
        mount = tempfile.mkdtemp(prefix="pelorin-holes-")
        image = mount + ".img"
        if fs == "tmpfs":
            made = run(["mount", "-t", "tmpfs", "-o", "size=1g", "pelorin-holes", mount]).returncode == 0
        else:
            made = run("truncate -s 2G '%s' && mkfs.%s -q %s '%s' && mount -o loop '%s' '%s'"
                       % (image, fs, "-F" if fs == "ext4" else "-f", image, image, mount), shell=True).returncode == 0
        try:
            if not made:
                report.add("holes on %s" % fs, "skipped: cannot mount it", "")
                continue
            tebibyte = os.path.join(mount, "tebibyte")
            expected = sparse_file(tebibyte, 1 << 40, [(mib, 2 * mib), ((1 << 39) + 5, 2 * mib)])
            times = []
            for _ in range(runs):
                elapsed, out = timed(scan + [mount])
                times.append(elapsed)
            report.add("1 TiB sparse, 4 MiB of data, %s: scan_bench" % fs,
                       "%.3fs, oracle's CRC: %s" % (statistics.median(times), crc_of(out) == expected), "< 1 s, True")
            os.remove(tebibyte)
            sixteen = os.path.join(mount, "sixteen")
            expected = sparse_file(sixteen, 16 << 30, [(i * (1 << 30) + 4096, 65536) for i in range(16)])
            timed("cat '%s' >/dev/null" % sixteen, shell=True)  # warm
            ratio, ts, tc = alternate(lambda: timed(scan + [mount])[0],
                                      lambda: timed("cat '%s' >/dev/null" % sixteen, shell=True)[0], runs)
            same = crc_of(timed(scan + [mount])[1]) == expected
            report.add("16 GiB sparse, 1 MiB of data, %s warm: scan_bench / cat" % fs,
                       "%.4fx (%.3fs / %.2fs), oracle's CRC: %s" % (ratio, ts, tc, same), "<= 0.05x")
        finally:
            if made:
                run(["umount", "-l", mount])
            if os.path.exists(image):
                os.remove(image)
            os.rmdir(mount)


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


def manifest_section(data, build, runs, report):
    """A manifest written, and a copy checked, from the same read, warm."""
    scan = [os.path.join(build, "cli/pelorin-scan"), "-q", "--cached"]
    where = tempfile.mkdtemp(prefix="pelorin-manifest-")
    try:
        manifest = os.path.join(where, "tree.sfv")
        d = os.path.join(data, "tree100k")
        timed(scan + ["--manifest", manifest, d])  # warm, and the manifest to check against
        ratio, tm, tp = alternate(lambda: timed(scan + ["--manifest", manifest, d])[0], lambda: timed(scan + [d])[0],
                                  runs)
        report.add("tree100k warm: --manifest / the plain scan", "%.3fx (%.2fs / %.2fs)" % (ratio, tm, tp), "<= 1.05x")
        ratio, tc, tp = alternate(lambda: timed(scan + ["--check", manifest, d])[0], lambda: timed(scan + [d])[0],
                                  runs)
        report.add("tree100k warm: --check / the plain scan", "%.3fx (%.2fs / %.2fs)" % (ratio, tc, tp), "<= 1.10x")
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


def baseline_section(data, build, baseline, runs, cold, report):
    """This build's scan against an earlier build's on the same data, warm
    and (as root) cold: what a change to the engine costs or saves."""
    ours = os.path.join(build, "bench/scan_bench")
    theirs = os.path.join(baseline, "bench/scan_bench")
    for name in ("tree100k", "big"):
        d = os.path.join(data, name)
        timed([theirs, d])  # warm the cache
        ratio, to, tt = alternate(lambda: timed([ours, "--cached", d])[0], lambda: timed([theirs, d])[0], runs)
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
        timed(scan + ["--manifest", ours_sfv, d])
        timed(earlier + ["--cached", "--manifest", theirs_sfv, d])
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
               "%.2f / %.2f" % (syscalls_per_file([ours, "--cached", d], files), syscalls_per_file([theirs, d], files)),
               "the same")


class Display(VirtualDisplay):
    """A virtual X display for the window's measurements."""

    def window_shown(self):
        return run(["xdotool", "search", "--onlyvisible", "--name", "^Pelorin$"], env=self.env).stdout.strip()

    def start(self, pelorin, cwd="/"):
        proc = subprocess.Popen([pelorin], cwd=cwd, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        start = time.perf_counter()
        while not self.window_shown():
            if proc.poll() is not None or time.perf_counter() - start > 20:
                raise RuntimeError("no Pelorin window appeared")
            time.sleep(0.002)
        return proc, time.perf_counter() - start

    def keys(self, *keys):
        run(["xdotool", "key"] + list(keys), env=self.env)


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def read_chars(pid):
    with open("/proc/%d/io" % pid) as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    return 0


def time_reading(pid, total, base):
    """Seconds from the first 16 KiB to the last byte of `total`, watched
    from outside through the process's read counter."""
    begin = None
    while True:
        got = read_chars(pid) - base
        now = time.perf_counter()
        if begin is None and got >= 16384:
            begin = now
        if got >= total:
            return now - begin


def window_sections(build, runs, idle_seconds, report):
    pelorin = os.path.join(build, "ui/pelorin")
    letter_tool = os.path.join(build, "tests/drive_letter_tool")
    scan = os.path.join(build, "bench/scan_bench")
    with Display() as x:
        startups = []
        for _ in range(max(runs, 5)):
            proc, seconds = x.start(pelorin)
            startups.append(seconds)
            proc.kill()
            proc.wait()
        report.add("window: start-up to a shown window (median)", "%.0f ms" % (1000 * statistics.median(startups)),
                   "report")

        proc, _ = x.start(pelorin)
        time.sleep(1)
        before = cpu_ticks(proc.pid)
        time.sleep(idle_seconds)
        used = (cpu_ticks(proc.pid) - before) / os.sysconf("SC_CLK_TCK")
        proc.kill()
        proc.wait()
        report.add("window: idle CPU over %d s" % idle_seconds, "%.3f %% of one core" % (100 * used / idle_seconds),
                   "< 0.5 %")

        mount = tempfile.mkdtemp(prefix="pelorin-bench-drive-")
        if run(["mount", "-t", "tmpfs", "-o", "size=2200m", "pelorin-bench", mount]).returncode != 0:
            report.add("window: scan throughput", "skipped (cannot mount tmpfs)", "")
            os.rmdir(mount)
            return
        try:
            size = 2 << 30
            subprocess.run(["dd", "if=/dev/urandom", "of=" + os.path.join(mount, "big.bin"), "bs=1M",
                            "count=%d" % (size >> 20), "status=none"], check=True)
            letter = run([letter_tool, mount]).stdout.strip().lower()

            def in_window():
                proc, _ = x.start(pelorin)
                time.sleep(0.3)
                base = read_chars(proc.pid)
                x.keys(letter, "Return")
                seconds = time_reading(proc.pid, size, base)
                proc.kill()
                proc.wait()
                return seconds

            def alone():
                proc = subprocess.Popen([scan, mount], stdout=subprocess.DEVNULL)
                seconds = time_reading(proc.pid, size, 0)
                proc.wait()
                return seconds

            ratio, t_alone, t_window = alternate(alone, in_window, runs)
            report.add("window: 2 GiB on tmpfs, throughput window / scan_bench",
                       "%.3fx (scan_bench %.3fs, window %.3fs)" % (ratio, t_alone, t_window), ">= 0.95x")
        finally:
            subprocess.run(["umount", "-l", mount])
            os.rmdir(mount)


def resume_section(data, build, report):
    """A manifest run stopped by SIGTERM once half of the tree's bytes are
    read, cold, then resumed: how much of the tree is read again, and the
    manifest the same as an uninterrupted run's."""
    scan = [os.path.join(build, "cli/pelorin-scan")]
    d = os.path.join(data, "tree100k")
    total = tree_bytes(d)
    where = tempfile.mkdtemp(prefix="pelorin-resume-")
    env = dict(os.environ, XDG_STATE_HOME=os.path.join(where, "state"))
    try:
        whole, stopped = os.path.join(where, "whole.sfv"), os.path.join(where, "stopped.sfv")
        drop_caches()
        before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_inblock
        start = time.perf_counter()
        subprocess.run(scan + ["-q", "--manifest", whole, d], env=env, check=True)
        uninterrupted = time.perf_counter() - start
        device_whole = (resource.getrusage(resource.RUSAGE_CHILDREN).ru_inblock - before) * 512
        drop_caches()
        start = time.perf_counter()
        child = subprocess.Popen(scan + ["-q", "--manifest", stopped, d], env=env)
        while read_chars(child.pid) < total // 2:
            time.sleep(0.002)
        child.send_signal(signal.SIGTERM)
        if child.wait() != 130:
            raise RuntimeError("the run was not stopped")
        first = time.perf_counter() - start
        drop_caches()
        before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_inblock
        start = time.perf_counter()
        done = run(scan + ["--resume", "--manifest", stopped, d], env=env)
        resumed = time.perf_counter() - start
        device_again = (resource.getrusage(resource.RUSAGE_CHILDREN).ru_inblock - before) * 512
        kept = re.search(r"resumed: \d+ files \((\d+) bytes\)", done.stderr)
        with open(whole, "rb") as a, open(stopped, "rb") as b:
            if done.returncode != 0 or not kept or a.read() != b.read():
                raise RuntimeError("the resumed manifest differs from the uninterrupted one: " + done.stderr)
        report.add("tree100k cold, stopped at half: file bytes read again / the tree",
                   "%.1f%% (resumed %.2fs + stopped %.2fs; uninterrupted %.2fs)"
                   % (100.0 * (total - int(kept.group(1))) / total, resumed, first, uninterrupted), "<= 55%")
        report.add("  the same, all device reads (directories and inodes too)",
                   "%.1f%% of an uninterrupted run's (%d MB / %d MB)"
                   % (100.0 * device_again / device_whole, device_again / 1e6, device_whole / 1e6), "report")
    finally:
        shutil.rmtree(where)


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


def resume_large_section(data, build, baseline, report):
    """A manifest run of 40 files of 50 MB killed (kill -9, which flushes
    nothing) once 60 % of the bytes are read, cold, then resumed: the share
    of the drive read again, by this build and by the baseline's."""
    d = large_files(data)
    total = tree_bytes(d)
    builds = [("", build)] + ([("baseline: ", baseline)] if baseline else [])
    for label, which in builds:
        scan = [os.path.join(which, "cli/pelorin-scan")]
        where = tempfile.mkdtemp(prefix="pelorin-resume-")
        env = dict(os.environ, XDG_STATE_HOME=os.path.join(where, "state"))
        try:
            manifest = os.path.join(where, "m.sfv")
            drop_caches()
            child = subprocess.Popen(scan + ["-q", "--manifest", manifest, d], env=env)
            while child.poll() is None and read_chars(child.pid) < total * 6 // 10:
                time.sleep(0.002)
            child.kill()
            child.wait()
            drop_caches()
            done = run(scan + ["--resume", "--manifest", manifest, d], env=env)
            kept = re.search(r"resumed: \d+ files \((\d+) bytes\)", done.stderr)
            if done.returncode != 0:
                raise RuntimeError("the resumed run failed: " + done.stderr)
            again = total - (int(kept.group(1)) if kept else 0)
            report.add("%s40 files of 50 MB cold, kill -9 at 60 %%: bytes read again / the drive" % label,
                       "%.1f%%" % (100.0 * again / total), "<= 45%" if not label else "report")
        finally:
            shutil.rmtree(where)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("data")
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle-seconds", type=int, default=60)
    parser.add_argument("--skip-window", action="store_true")
    parser.add_argument("--skip-cold", action="store_true")
    parser.add_argument("--only-window", action="store_true")
    parser.add_argument("--only-holes", action="store_true")
    parser.add_argument("--only-order", action="store_true")
    parser.add_argument("--only-resume", action="store_true")
    parser.add_argument("--baseline-build", help="an earlier build, to compare the plain scan with")
    parser.add_argument("--only-baseline", action="store_true", help="only the comparison with --baseline-build")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.data = os.path.abspath(args.data)
    is_root = os.geteuid() == 0

    needed = ["big", "tree100k"] if args.only_baseline else []
    subprocess.run([sys.executable, os.path.join(HERE, "make_datasets.py"), args.data] + needed, check=True)
    report = Report()
    if args.only_resume:
        resume_section(args.data, args.build, report)
        resume_large_section(args.data, args.build, args.baseline_build and os.path.abspath(args.baseline_build),
                             report)
        return 0
    if args.only_order:
        order_section(args.data, args.build, args.runs, report)
        manifest_section(args.data, args.build, args.runs, report)
        return 0
    if args.baseline_build:
        baseline_section(args.data, args.build, os.path.abspath(args.baseline_build), args.runs,
                         is_root and not args.skip_cold, report)
    if args.only_baseline:
        return 0
    if is_root and not args.only_window:
        holes_sections(args.build, args.runs, report)
    if args.only_holes:
        return 0
    if not args.only_window:
        crc_section(args.build, report)
        scan_sections(args.data, args.build, args.runs, is_root and not args.skip_cold, report)
        order_section(args.data, args.build, args.runs, report)
        manifest_section(args.data, args.build, args.runs, report)
        if is_root and not args.skip_cold:
            resume_section(args.data, args.build, report)
            resume_large_section(args.data, args.build,
                                 args.baseline_build and os.path.abspath(args.baseline_build), report)
    if not args.skip_window:
        window_sections(args.build, args.runs, args.idle_seconds, report)
    return 0


if __name__ == "__main__":
    sys.exit(main())
