"""The scan against the floors it should reach: the naive reader through
the cache and one direct dd cold, a bare walker on a million tiny files, a
pass over the bytes in memory for one large file, and rhash on a few
files."""
import os
import shutil
import tempfile

from .datasets import drop_caches, make, tiny_set
from .manifest import manifest_and_check
from .runner import alternate, timed


def floors_section(data, build, runs, cold, tiny_files, with_manifest, report):
    scan = [os.path.join(build, "cli/pelorin-scan"), "-q"]
    cached = scan + ["--cached"]
    walker = [os.path.join(build, "bench/bare_walker")]  # 8 threads
    tiny = tiny_set(tiny_files)
    make(data, ["big", "tree100k", "ten", tiny], tiny_files)
    big = os.path.join(data, "big")
    tree = os.path.join(data, "tree100k")

    def pair(what, a, b, target, before=None, shell_b=False):
        ratio, ta, tb = alternate(lambda: timed(a)[0], lambda: timed(b, shell=shell_b)[0], runs, before=before)
        report.add(what, "%.3fx (%.3fs / %.3fs)" % (ratio, ta, tb), target)

    if cold:
        for name, d in (("big", big), ("tree100k", tree)):
            pair("%s cold: pelorin-scan / --cached" % name, scan + [d], cached + [d], "<= 1.0x", drop_caches)
            pair("%s cold: pelorin-scan / bare_walker (8 threads, through the cache)" % name, scan + [d], walker + [d],
                 "<= 1.0x", drop_caches)
        direct = "dd if='%s' of=/dev/null bs=4M iflag=direct status=none" % os.path.join(big, "big.bin")
        pair("big cold: pelorin-scan / dd iflag=direct bs=4M", scan + [big], direct, "report", drop_caches, True)
        pair("big cold: pelorin-scan --cached / dd iflag=direct bs=4M", cached + [big], direct, "report", drop_caches,
             True)

    d = os.path.join(data, tiny)
    timed(walker + [d])  # warm the cache
    pair("%s warm: pelorin-scan --cached / bare_walker" % tiny, cached + [d], walker + [d], "<= 1.3x")
    pair("%s warm: pelorin-scan / bare_walker" % tiny, scan + [d], walker + [d], "report")

    if with_manifest:
        where = tempfile.mkdtemp(prefix="pelorin-floors-")
        try:
            manifest_and_check(cached, os.path.join(where, "tree.sfv"), tree, runs, report, "<= 1.05x")
        finally:
            shutil.rmtree(where)

    memory = [os.path.join(build, "bench/memory_pass"), os.path.join(big, "big.bin")]  # 8 threads
    timed(walker + [big])  # warm the cache
    pair("big warm: pelorin-scan --cached / memory_pass (8 threads)", cached + [big], memory, "<= 2.0x")
    pair("big warm: bare_walker / memory_pass", walker + [big], memory, "report")

    d = os.path.join(data, "ten")
    rhash = shutil.which("rhash")
    if not rhash:
        report.add("ten files warm: pelorin-scan / rhash -r --crc32", "skipped: rhash is not installed", "")
        return
    timed(walker + [d])  # warm the cache
    pair("ten files warm: pelorin-scan / rhash -r --crc32", scan + [d], [rhash, "-r", "--crc32", d], "<= 1.2x")
    pair("ten files warm: pelorin-scan --cached / rhash -r --crc32", cached + [d], [rhash, "-r", "--crc32", d],
         "report")
