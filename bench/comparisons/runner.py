"""Running commands and timing them: alternated pairs whose ratios are
taken as medians, peak memory, system calls and what a process has read."""
import re
import statistics
import subprocess
import tempfile
import time


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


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


def syscalls_per_file(cmd, files):
    """System calls of every thread of `cmd`, per file of the tree it reads."""
    with tempfile.NamedTemporaryFile(prefix="pelorin-strace-", mode="r") as out:
        run(["strace", "-f", "-c", "-o", out.name] + cmd)
        for line in out.read().splitlines():
            fields = line.split()
            if fields and fields[-1] == "total":
                return int(fields[3]) / files
    return float("nan")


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
