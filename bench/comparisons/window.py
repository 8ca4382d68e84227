"""The window: start-up, idle CPU, and its throughput against scan_bench."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

from .runner import alternate, read_chars, run, time_reading, cpu_ticks

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "tests"))
from virtual_display import VirtualDisplay  # noqa: E402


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
