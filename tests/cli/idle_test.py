#!/usr/bin/env python3
"""--idle as the system sees the run: every thread of a pelorin-scan held
inside a read has the idle I/O class, SCHED_IDLE and nice 19; a run
without it has none of them.

Usage: idle_test.py PELORIN_SCAN ORACLE_TOOL MAN_PAGE [STALL_FUSE]
"""
import ctypes
import errno
import os
import platform
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_support import SCAN, STALL_FUSE, Fixture, run, stall_drive  # noqa: E402


def threads_of(pid):
    return sorted(int(tid) for tid in os.listdir(f"/proc/{pid}/task"))


def priority_of(tid):
    """The I/O class as ionice names it, the scheduling policy and the nice
    value of one thread, as the kernel reports them."""
    io = subprocess.run(["ionice", "-p", str(tid)], capture_output=True, text=True, check=True).stdout
    return io.split(":")[0].strip(), os.sched_getscheduler(tid), os.getpriority(os.PRIO_PROCESS, tid)


def held_threads(test, mount_point, started, args):
    """The threads of a scan of the FUSE drive whose one file never answers,
    taken once its readers wait inside the read (all started by then)."""
    scan = subprocess.Popen([SCAN, "-q"] + args + [mount_point], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    started.append(scan)
    # The readers are made before the first read, which never ends: the
    # count of threads holds still once they wait.
    deadline = time.monotonic() + 10
    threads, steady_since = [], time.monotonic()
    while time.monotonic() < deadline:
        now = threads_of(scan.pid)
        if now != threads:
            threads, steady_since = now, time.monotonic()
        elif len(threads) > 1 and time.monotonic() - steady_since > 0.5:
            break
        time.sleep(0.05)
    test.assertIsNone(scan.poll(), "the scan ended, though its file never answers")
    test.assertGreater(len(threads), 1, "no reader thread was made")
    return scan, threads


@unittest.skipUnless(STALL_FUSE and os.access("/dev/fuse", os.R_OK | os.W_OK), "needs the test FUSE daemon")
class HeldRun(unittest.TestCase):
    def test_every_thread_of_an_idle_run_is_idle_and_of_a_plain_run_none(self):
        for args in (["--idle"], ["--idle", "--sequential"], []):
            with self.subTest(args=args), stall_drive(self, "hung") as (mount_point, _, started):
                scan, threads = held_threads(self, mount_point, started, args)
                for tid in threads:
                    seen = priority_of(tid)
                    if "--idle" in args:
                        self.assertEqual(seen, ("idle", os.SCHED_IDLE, 19), f"thread {tid} of {len(threads)}")
                    else:
                        self.assertNotEqual(seen[0], "idle", f"thread {tid}")
                        self.assertNotEqual(seen[1], os.SCHED_IDLE, f"thread {tid}")
                # Anything it said came before its readers: taken without
                # waiting (a thread held in the drive keeps the pipe open
                # past a kill, until the daemon lets it go).
                os.set_blocking(scan.stderr.fileno(), False)
                self.assertIn(scan.stderr.read(), (None, b""), "a note though the priority was set")


def refusing_ioprio_set():
    """In the child before it runs the program: a seccomp filter that fails
    ioprio_set with EPERM, as a container that forbids it does, and lets
    every other call through (x86-64's numbers)."""
    libc = ctypes.CDLL(None, use_errno=True)

    class Instruction(ctypes.Structure):
        _fields_ = [("code", ctypes.c_ushort), ("jt", ctypes.c_ubyte), ("jf", ctypes.c_ubyte), ("k", ctypes.c_uint)]

    class Program(ctypes.Structure):
        _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.POINTER(Instruction))]

    load, jump_equal, ret = 0x20, 0x15, 0x06  # BPF_LD|BPF_W|BPF_ABS, BPF_JMP|BPF_JEQ|BPF_K, BPF_RET|BPF_K
    allow, refuse = 0x7FFF0000, 0x00050000 | errno.EPERM
    code = [(load, 0, 0, 4), (jump_equal, 0, 3, 0xC000003E),  # the x86-64 calls only
            (load, 0, 0, 0), (jump_equal, 0, 1, 251),  # ioprio_set
            (ret, 0, 0, refuse), (ret, 0, 0, allow)]
    instructions = (Instruction * len(code))(*[Instruction(*i) for i in code])
    program = Program(len(code), instructions)
    if libc.prctl(38, 1, 0, 0, 0) != 0 or libc.prctl(22, 2, ctypes.byref(program), 0, 0) != 0:
        os._exit(99)  # PR_SET_NO_NEW_PRIVS, PR_SET_SECCOMP with a filter


class Results(Fixture):
    def test_an_idle_run_gives_the_same_result_quietly(self):
        got = run(SCAN, "-q", "--idle", self.dir)
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertEqual(got.stdout.decode().split("  ")[:2], [self.crc, str(self.bytes)])
        self.assertEqual(got.stderr, b"")

    @unittest.skipUnless(platform.machine() == "x86_64", "the filter is written with x86-64's call numbers")
    def test_a_refused_idle_class_is_a_note_and_the_run_goes_on(self):
        for args in (["-q", "--idle"], ["--idle"]):
            with self.subTest(args=args):
                got = subprocess.run([SCAN] + args + [self.dir], capture_output=True, timeout=120,
                                     preexec_fn=refusing_ioprio_set)
                self.assertNotEqual(got.returncode, 99, "the filter could not be set")
                self.assertEqual(got.returncode, 0, got.stderr)
                self.assertEqual(got.stdout.decode().split("  ")[:2], [self.crc, str(self.bytes)])
                self.assertEqual(got.stderr.decode(), "pelorin-scan: note: not at idle priority: the idle input "
                                 "class: Operation not permitted; the run goes on\n")
        # The filter refuses what it says it refuses: a run without --idle
        # never asks.
        got = subprocess.run([SCAN, "-q", self.dir], capture_output=True, timeout=120, preexec_fn=refusing_ioprio_set)
        self.assertEqual((got.returncode, got.stderr), (0, b""))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
