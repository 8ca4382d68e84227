"""Runs stopped and resumed: what is read again."""
import os
import re
import resource
import shutil
import signal
import subprocess
import tempfile
import time

from .datasets import drop_caches, large_files, tree_bytes
from .runner import read_chars, run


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
