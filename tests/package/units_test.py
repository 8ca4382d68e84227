#!/usr/bin/env python3
"""The units that check a drive on a schedule, as installed: systemd accepts
the service and the timer of an instance, and the service's command line,
with the instance's path, state directory and environment as systemd gives
them, checks the drive against its manifest on its first start (nothing to
resume yet), finds damage, keeps its journal in the state directory, and
stopped with SIGINT ends as no failure and is resumed by the next start.

Usage: units_test.py CMAKE BUILD_DIR
"""
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

CMAKE, BUILD = sys.argv[1:3]


def unit_lines(path):
    """The KEY=VALUE lines of a unit file, in order, comments left out."""
    with open(path, encoding="utf-8") as f:
        lines = [line.strip() for line in f]
    return [tuple(line.split("=", 1)) for line in lines if "=" in line and not line.startswith("#")]


class InstalledUnits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="pelorin-units-")
        os.chmod(cls.root, 0o755)
        install = subprocess.run([CMAKE, "--install", BUILD, "--prefix", os.path.join(cls.root, "usr")],
                                 capture_output=True, text=True)
        if install.returncode != 0:
            shutil.rmtree(cls.root)
            raise AssertionError("cmake --install: " + install.stdout + install.stderr)
        cls.units = os.path.join(cls.root, "usr", "lib", "systemd", "system")
        cls.scan = os.path.join(cls.root, "usr", "bin", "pelorin-scan")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def escaped(self, path):
        return subprocess.run(["systemd-escape", "--path", path], capture_output=True, text=True,
                              check=True).stdout.strip()

    @unittest.skipUnless(shutil.which("systemd-analyze"), "needs systemd-analyze")
    def test_systemd_accepts_the_service_and_timer_of_an_instance(self):
        # An instance as systemd-escape makes it, with an escape in it.
        instance = self.escaped("/srv/my-data")
        self.assertIn("\\x2d", instance)
        paths = [os.path.join(self.units, f"pelorin-check@{instance}.{kind}") for kind in ("service", "timer")]
        verified = subprocess.run(["systemd-analyze", "verify", "--man=no"] + paths, capture_output=True, text=True)
        # A warning (an unknown key, a value out of range) leaves the status 0.
        self.assertEqual((verified.returncode, verified.stdout, verified.stderr), (0, "", ""))

    def command(self, drive, state):
        """The service's command for `drive` run as systemd runs it: the
        specifiers and the variables of its Environment= lines (the
        /etc/default files absent) expanded after the words are split, in
        the environment it gives."""
        instance = self.escaped(drive)
        specifiers = {"%S": state, "%i": instance, "%f": drive, "%%": "%"}

        def expand(word):
            out, at = "", 0
            while at < len(word):
                two = word[at:at + 2]
                out += specifiers.get(two, two) if two.startswith("%") else word[at]
                at += 2 if two.startswith("%") else 1
            return out

        lines = unit_lines(os.path.join(self.units, "pelorin-check@.service"))
        environment = {"PATH": os.environ["PATH"], "HOME": os.environ.get("HOME", "/")}
        for key, value in lines:
            if key == "Environment":
                for assignment in shlex.split(value):
                    name, _, setting = assignment.partition("=")
                    environment[name] = expand(setting)
        command = []
        for word in shlex.split(dict(lines)["ExecStart"]):
            if word.startswith("$"):
                command += environment.get(word[1:], "").split()
            else:
                command.append(expand(word))
        self.assertEqual(command[0], self.scan, "the service names another pelorin-scan than the installed one")
        return command, environment

    def baseline(self, work, drive):
        """The state directory systemd makes (StateDirectory=pelorin) in
        `work`, with the manifest of `drive` made there as the guide says;
        its path, as %S has it."""
        state = os.path.join(work, "var", "lib")
        os.makedirs(os.path.join(state, "pelorin"), mode=0o755)
        manifest = os.path.join(state, "pelorin", self.escaped(drive) + ".sfv")
        made = subprocess.run([self.scan, "-q", "--manifest", manifest, drive], capture_output=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        return state

    def start(self, drive, state):
        command, environment = self.command(drive, state)
        return subprocess.run(command, env=environment, capture_output=True, timeout=120)

    def start_counted(self, drive, state):
        """A start, and the bytes it read by the kernel's count."""
        command, environment = self.command(drive, state)
        counted = ["sh", "-c", '"$@"; status=$?; grep ^rchar: /proc/$$/io >&2; exit $status', "sh"] + command
        done = subprocess.run(counted, env=environment, capture_output=True, timeout=120)
        lines = done.stderr.split(b"\n")
        said = [line for line in lines if line.startswith(b"rchar:")]
        self.assertEqual(len(said), 1, done.stderr)
        done.stderr = b"\n".join(line for line in lines if not line.startswith(b"rchar:"))
        return done, int(said[0].split()[1])

    def test_a_start_after_a_stop_resumes_and_reads_only_what_the_stopped_one_had_not(self):
        # 256 MiB in 4 MiB files, so that a stop lands well inside the run
        # however fast the disk: it is made at a share of the bytes read.
        work = tempfile.mkdtemp(prefix="pelorin-units-stop-")
        try:
            drive = os.path.join(work, "drive")
            os.makedirs(drive)
            pool = os.urandom(8 << 20)
            for i in range(64):
                with open(os.path.join(drive, "f%02d" % i), "wb") as f:
                    f.write(b"%d" % i + pool[i << 16:(i << 16) + (4 << 20)])
            state = self.baseline(work, drive)
            command, environment = self.command(drive, state)
            run = subprocess.Popen(command, env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            deadline = time.monotonic() + 60
            while run.poll() is None and time.monotonic() < deadline:
                with open("/proc/%d/io" % run.pid) as f:
                    read = next(int(line.split()[1]) for line in f if line.startswith("rchar:"))
                if read >= 144 << 20:
                    break
                time.sleep(0.005)
            run.send_signal(signal.SIGINT)  # KillSignal=SIGINT
            _, err = run.communicate(timeout=60)
            self.assertEqual(run.returncode, 130, err)  # SuccessExitStatus=130: no failure
            # The next start reads what the stopped one had not read, by the
            # kernel's count of the bytes it read (its shell's, which counts
            # the child it waited for), and gives the verdict of a whole check.
            resumed, resumed_read = self.start_counted(drive, state)
            self.assertEqual(resumed.returncode, 0, resumed.stderr)
            fresh, fresh_read = self.start_counted(drive, state)
            self.assertEqual(fresh.returncode, 0, fresh.stderr)
            self.assertGreaterEqual(fresh_read, 256 << 20)
            self.assertLessEqual(resumed_read, fresh_read - (32 << 20), (read, resumed_read, fresh_read))
        finally:
            shutil.rmtree(work)

    def test_the_service_checks_its_instance_from_its_first_start_and_finds_damage(self):
        work = tempfile.mkdtemp(prefix="pelorin-units-run-")
        try:
            # A path with a dash and a space, which the instance escapes.
            drive = os.path.join(work, "my drive-1")
            os.makedirs(os.path.join(drive, "sub"))
            with open(os.path.join(drive, "sub", "file"), "wb") as f:
                f.write(os.urandom(300000))
            with open(os.path.join(drive, "other"), "wb") as f:
                f.write(os.urandom(5000))
            state = self.baseline(work, drive)
            first = self.start(drive, state)
            self.assertEqual(first.returncode, 0, first.stderr)
            self.assertEqual(first.stderr, b"")
            # Its journal is kept in the state directory, which must then be
            # writable by root alone: where others may write, --resume is
            # refused.
            os.chmod(os.path.join(state, "pelorin"), 0o775)
            refused = self.start(drive, state)
            self.assertEqual(refused.returncode, 2, refused.stderr)
            self.assertIn(b"cannot resume", refused.stderr)
            os.chmod(os.path.join(state, "pelorin"), 0o755)
            # A byte flipped where it lies, the file's size and time kept:
            # what a failing disk does.
            path = os.path.join(drive, "sub", "file")
            seen = os.stat(path)
            with open(path, "r+b") as f:
                data = bytearray(f.read())
                data[1234] ^= 0x01
                f.seek(0)
                f.write(data)
            os.utime(path, ns=(seen.st_atime_ns, seen.st_mtime_ns))
            damaged = self.start(drive, state)
            self.assertEqual(damaged.returncode, 3, damaged.stderr)
            self.assertIn(b"sub/file", damaged.stdout)
        finally:
            shutil.rmtree(work)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
