#!/usr/bin/env python3
"""--nagios and --metrics as monitoring meets them: every outcome of a check
(all match, modified or new only, damaged, missing, unreadable, could not
run, stopped) gives the plugin's status and one line; its metrics file is
read by the real prometheus-node-exporter's textfile collector, with no
scrape error; and a run killed while writing it leaves the old file whole.

Usage: metrics_test.py PELORIN_SCAN ORACLE_TOOL MAN_PAGE [STALL_FUSE]
"""
import json
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_support import IS_ROOT, NOBODY, SCAN, STALL_FUSE, stall_drive  # noqa: E402

EXPORTER = shutil.which("prometheus-node-exporter") or "/usr/bin/prometheus-node-exporter"
STATUS_WORDS = ["OK", "WARNING", "CRITICAL", "UNKNOWN"]
# The plugin's line: a summary, then 'label'=value[UOM];;;; data.
LINE = re.compile(r"^(PELORIN-CHECK|PELORIN-SCAN) (OK|WARNING|CRITICAL|UNKNOWN) - ([^|\n]+) \| "
                  r"((?:'[a-z]+'=[0-9.]+(?:B|s)?;;;;)(?: '[a-z]+'=[0-9.]+(?:B|s)?;;;;)*)\n$")
SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$')
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"')


def plugin_line(test, out):
    """The line's status word and its data, by label; the test fails where
    standard output is anything but the one line."""
    text = out.decode()
    match = LINE.match(text)
    test.assertIsNotNone(match, text)
    data = {}
    for one in match.group(4).split(" "):
        label, value = one[:-4].split("=")
        data[label.strip("'")] = value
    return match.group(2), match.group(3), data


def samples(text):
    """The text format's samples: (name, labels, value), labels unescaped."""
    found = []
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        match = SAMPLE.match(line)
        assert match, line
        labels = {key: re.sub(r"\\(.)", lambda m: "\n" if m.group(1) == "n" else m.group(1), value)
                  for key, value in LABEL.findall(match.group(2) or "")}
        found.append((match.group(1), labels, match.group(3)))
    return found


def value(found, name, **labels):
    values = [v for n, l, v in found if n == name and all(l.get(k) == w for k, w in labels.items())]
    return values[0] if len(values) == 1 else None


class Monitoring(unittest.TestCase):
    def setUp(self):
        self.where = tempfile.mkdtemp(prefix="pelorin-metrics-")
        os.chmod(self.where, 0o777)
        self.addCleanup(shutil.rmtree, self.where, True)
        self.env = dict(os.environ, XDG_STATE_HOME=os.path.join(self.where, "state"))

    def scan(self, *args, user=None, strace=()):
        command = [*strace, SCAN, "-q", *args]
        if user is not None:
            command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"] + command
        env = self.env
        if strace:
            # LeakSanitizer cannot work under ptrace: leaks are the other runs' to find.
            asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
            env = dict(self.env, ASAN_OPTIONS=asan)
        return subprocess.run(command, capture_output=True, timeout=120, env=env)

    def tree(self, name):
        """A directory of four files, the manifest of it, both open to all."""
        root = os.path.join(self.where, name)
        os.makedirs(os.path.join(root, "sub"))
        for file in ["a", "b", "sub/c", "sub/d"]:
            with open(os.path.join(root, file), "wb") as f:
                f.write(os.urandom(5000) + file.encode())
        for place, _, _ in os.walk(root):
            os.chmod(place, 0o755)
        manifest = os.path.join(self.where, name + ".sfv")
        made = self.scan("--manifest", manifest, root)
        self.assertEqual(made.returncode, 0, made.stderr)
        os.chmod(manifest, 0o644)
        return root, manifest

    def test_every_outcome_has_the_plugins_status_and_one_line(self):
        def same(root):
            pass

        def modified(root):
            path = os.path.join(root, "a")
            before = os.stat(path)
            with open(path, "ab") as f:
                f.write(b"more")
            os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns + 5 * 10**9))

        def new(root):
            with open(os.path.join(root, "sub", "new"), "wb") as f:
                f.write(b"new")

        def damaged(root):
            path = os.path.join(root, "sub", "c")
            before = os.stat(path)
            with open(path, "r+b") as f:
                first = f.read(1)
                f.seek(0)
                f.write(bytes([first[0] ^ 0x55]))
            os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))

        def missing(root):
            os.remove(os.path.join(root, "b"))

        def unreadable(root):
            os.chmod(os.path.join(root, "sub", "d"), 0)

        # The outcome, its status, and the counts its data gives.
        cases = [
            ("all match", same, 0, {"match": "4"}),
            ("modified only", modified, 1, {"match": "3", "modified": "1"}),
            ("new only", new, 1, {"match": "4", "new": "1"}),
            ("damaged", damaged, 2, {"match": "3", "damaged": "1"}),
            ("missing", missing, 2, {"match": "3", "missing": "1"}),
            ("unreadable", unreadable, 2, {"match": "3", "unreadable": "1"}),
        ]
        # Root reads what chmod forbids: the checks run as nobody then.
        user = NOBODY if IS_ROOT else None
        for name, change, status, counts in cases:
            with self.subTest(outcome=name):
                root, manifest = self.tree(name.replace(" ", "-"))
                change(root)
                got = self.scan("--nagios", "--check", manifest, root, user=user)
                self.assertEqual(got.returncode, status, got.stderr)
                word, summary, data = plugin_line(self, got.stdout)
                self.assertEqual(word, STATUS_WORDS[status])
                expected = {label: "0" for label in ["damaged", "modified", "changed", "moved", "missing", "new",
                                                     "unreadable", "unchecked"]}
                expected.update(counts, files="4")
                self.assertEqual({k: v for k, v in data.items() if k not in ("bytes", "time")}, expected)
                self.assertRegex(data["bytes"], r"^[0-9]+B$")
                self.assertRegex(data["time"], r"^[0-9.]+s$")
                # What the check says without it goes beside the line.
                self.assertRegex(got.stderr.decode(),
                                 r"(all 4 files match|, of 4 files)(: not everything could be checked)?\n$")
                # Without --nagios the status is the one it always was.
                plain = self.scan("--check", manifest, root, user=user)
                self.assertEqual(plain.returncode, {0: 0, 1: 3, 2: 1 if name == "unreadable" else 3}[status])

    def test_a_run_that_cannot_be_made_is_unknown(self):
        root, manifest = self.tree("tree")
        cases = [
            ("no such manifest", ["--check", os.path.join(self.where, "none.sfv"), root]),
            ("no such directory", ["--check", manifest, os.path.join(self.where, "none")]),
            ("an unknown option", ["--no-such-option", root]),
            ("with --json", ["--json", "--check", manifest, root]),
            ("with --compare", ["--compare", root, root]),
            ("with --list", ["--list"]),
            ("a manifest that is not one", ["--check", os.path.join(root, "a"), root]),
        ]
        for name, args in cases:
            with self.subTest(case=name):
                got = self.scan("--nagios", *args)
                self.assertEqual(got.returncode, 3, got.stderr)
                word, _, _ = plugin_line(self, got.stdout)
                self.assertEqual(word, "UNKNOWN")
                self.assertTrue(got.stderr.startswith(b"pelorin-scan: "), got.stderr)
        # A plain scan: OK, or CRITICAL where a file cannot be read.
        got = self.scan("--nagios", root)
        self.assertEqual((got.returncode, plugin_line(self, got.stdout)[0]), (0, "OK"), got.stderr)
        if IS_ROOT:
            os.chmod(os.path.join(root, "b"), 0)
            got = self.scan("--nagios", root, user=NOBODY)
            self.assertEqual((got.returncode, plugin_line(self, got.stdout)[0]), (2, "CRITICAL"), got.stderr)

    @unittest.skipUnless(STALL_FUSE, "needs the tests' FUSE drive")
    def test_a_stopped_check_is_unknown_and_its_metrics_say_it_failed(self):
        # A drive whose read never answers (the run ends without its worker)
        # and one whose reads are slow (the worker ends at the stop).
        for layout in ["hung", "slow"]:
            with self.subTest(layout=layout), stall_drive(self, layout) as (mount_point, daemon, started):
                manifest = os.path.join(self.where, layout + ".sfv")
                with open(manifest, "w") as f:  # what the drive held before: the file as zeros
                    f.write("h 00000000\n" if layout == "hung" else "s 00000000\n")
                metrics = os.path.join(self.where, layout + ".prom")
                check = subprocess.Popen([SCAN, "-q", "--nagios", "--metrics", metrics, "--check", manifest,
                                          mount_point], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env)
                started.append(check)
                time.sleep(0.5)  # inside a read
                self.assertIsNone(check.poll(), "the run ended before the signal")
                check.send_signal(signal.SIGTERM)
                out = check.stdout.read()
                daemon.kill()  # lets go of the process, if the kernel holds it in the read
                self.assertEqual(check.wait(timeout=10), 3)
                word, summary, _ = plugin_line(self, out)
                self.assertEqual((word, summary), ("UNKNOWN", "stopped before its end"))
                with open(metrics) as f:
                    found = samples(f.read())
                self.assertEqual(value(found, "pelorin_scan_success", root=mount_point), "0")
                self.assertIsNone(value(found, "pelorin_scan_last_success_timestamp_seconds", root=mount_point))

    def test_a_metrics_file_not_written_hides_no_damage(self):
        root, manifest = self.tree("tree")
        unwritable = os.path.join(self.where, "no such directory", "pelorin.prom")
        got = self.scan("--nagios", "--metrics", unwritable, "--check", manifest, root)
        self.assertEqual(got.returncode, 3, got.stdout)
        self.assertEqual(plugin_line(self, got.stdout)[0], "UNKNOWN")
        os.remove(os.path.join(root, "b"))
        got = self.scan("--nagios", "--metrics", unwritable, "--check", manifest, root)
        self.assertEqual(got.returncode, 2, got.stdout)
        word, summary, _ = plugin_line(self, got.stdout)
        self.assertEqual(word, "CRITICAL")
        self.assertIn("1 missing", summary)
        self.assertIn("the metrics file could not be written", summary)
        self.assertIn(b"cannot write", got.stderr)

    def test_an_expect_mismatch_shows_in_the_metrics(self):
        root, _ = self.tree("tree")
        crc = json.loads(self.scan("--json", root).stdout)["crc"]
        metrics = os.path.join(self.where, "pelorin.prom")
        wrong = "%08X" % (int(crc, 16) ^ 1)
        for expect, status, shown in [(None, 0, None), (crc, 0, "1"), (wrong, 3, "0")]:
            with self.subTest(expect=expect):
                got = self.scan("--metrics", metrics, *(["--expect", expect] if expect else []), root)
                self.assertEqual(got.returncode, status, got.stderr)
                with open(metrics) as f:
                    found = samples(f.read())
                self.assertEqual(value(found, "pelorin_scan_expected_crc_match", root=root), shown)
                # A mismatch is a result: the run succeeded in telling it.
                self.assertEqual(value(found, "pelorin_scan_success", root=root), "1")

    def test_a_metrics_file_inside_the_tree_is_not_one_of_its_files(self):
        root, _ = self.tree("tree")
        metrics = os.path.join(root, "pelorin.prom")
        manifest = os.path.join(self.where, "inside.sfv")
        for _ in range(2):  # the second made with the file there
            made = self.scan("--manifest", manifest, "--metrics", metrics, root)
            self.assertEqual(made.returncode, 0, made.stderr)
            self.assertNotIn("pelorin.prom", open(manifest).read())
        for _ in range(2):
            got = self.scan("--nagios", "--metrics", metrics, "--check", manifest, root)
            self.assertEqual(got.returncode, 0, got.stdout)
            self.assertEqual(plugin_line(self, got.stdout)[2]["files"], "4")

    def test_a_metrics_file_that_is_no_regular_file_is_never_opened(self):
        # A FIFO with no reader would hold an open for writing for ever.
        root, manifest = self.tree("tree")
        fifo = os.path.join(self.where, "fifo.prom")
        os.mkfifo(fifo)
        link = os.path.join(self.where, "link.prom")
        os.symlink(fifo, link)
        for target in (fifo, link, "/dev/null"):
            with self.subTest(target=target):
                got = self.scan("--metrics", target, "--check", manifest, root)
                self.assertEqual(got.returncode, 1, got.stderr)
                self.assertIn(b"not a regular file", got.stderr)
                got = self.scan("--nagios", "--metrics", target, "--check", manifest, root)
                self.assertEqual(got.returncode, 3, got.stdout)
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))

    @unittest.skipUnless(IS_ROOT, "needs root to mount a drive of its own")
    def test_a_drive_by_letter_keeps_its_label_when_it_is_missing(self):
        mount = os.path.join(self.where, "drive")
        os.mkdir(mount)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "pelorin-metrics", mount], check=True)
        try:
            with open(os.path.join(mount, "a"), "wb") as f:
                f.write(os.urandom(3000))
            drives = json.loads(self.scan("--json", "--list").stdout)
            letter = next(d["drive"] for d in drives if d["mount"] == mount)
            manifest = os.path.join(self.where, "drive.sfv")
            self.assertEqual(self.scan("--manifest", manifest, letter).returncode, 0)
            metrics = os.path.join(self.where, "pelorin.prom")
            self.assertEqual(self.scan("--metrics", metrics, "--check", manifest, letter.upper()).returncode, 0)
        finally:
            subprocess.run(["umount", mount], check=True)
        with open(metrics) as f:
            found = samples(f.read())
        self.assertEqual(value(found, "pelorin_scan_success", root=letter), "1")
        success = value(found, "pelorin_scan_last_success_timestamp_seconds", root=letter)
        # The drive gone: the same series, failed, its last success kept.
        got = self.scan("--metrics", metrics, "--check", manifest, letter)
        self.assertNotEqual(got.returncode, 0)
        with open(metrics) as f:
            found = samples(f.read())
        self.assertEqual({labels["root"] for _, labels, _ in found}, {letter})
        self.assertEqual(value(found, "pelorin_scan_success", root=letter), "0")
        self.assertEqual(value(found, "pelorin_scan_last_success_timestamp_seconds", root=letter), success)

    def test_the_last_success_survives_a_failed_run(self):
        root, manifest = self.tree("tree")
        metrics = os.path.join(self.where, "pelorin.prom")
        before = int(time.time())
        self.assertEqual(self.scan("--metrics", metrics, "--check", manifest, root).returncode, 0)
        with open(metrics) as f:
            first = samples(f.read())
        success = value(first, "pelorin_scan_last_success_timestamp_seconds", root=root)
        self.assertGreaterEqual(int(success), before)
        self.assertLessEqual(int(success), int(time.time()))
        # Another root's line in the file is not this root's.
        other = os.path.join(self.where, "other.prom")
        shutil.copy(metrics, other)
        os.rename(manifest, manifest + ".gone")
        time.sleep(1.1)  # a second later: the failed run's own time differs
        failed = self.scan("--metrics", metrics, "--check", manifest, root)
        self.assertEqual(failed.returncode, 2)
        with open(metrics) as f:
            second = samples(f.read())
        self.assertEqual(value(second, "pelorin_scan_success", root=root), "0")
        self.assertEqual(value(second, "pelorin_scan_last_success_timestamp_seconds", root=root), success)
        self.assertGreater(int(value(second, "pelorin_scan_last_run_timestamp_seconds", root=root)), int(success))
        elsewhere = self.scan("--metrics", other, "--check", manifest, self.where)
        self.assertEqual(elsewhere.returncode, 2)
        with open(other) as f:
            self.assertNotIn("pelorin_scan_last_success_timestamp_seconds", f.read())

    def free_port(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            return s.getsockname()[1]

    def scrape(self, directory):
        """The node exporter's /metrics with its textfile collector alone
        reading `directory`: started on the loopback address, stopped always."""
        self.assertTrue(os.access(EXPORTER, os.X_OK), "prometheus-node-exporter is not installed")
        for _ in range(5):  # a port another takes meanwhile: another one
            port = self.free_port()
            exporter = subprocess.Popen([EXPORTER, f"--web.listen-address=127.0.0.1:{port}",
                                         "--collector.disable-defaults", "--collector.textfile",
                                         f"--collector.textfile.directory={directory}"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            try:
                deadline = time.monotonic() + 20
                while time.monotonic() < deadline and exporter.poll() is None:
                    try:
                        with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=5) as answer:
                            return answer.read().decode()
                    except OSError:
                        time.sleep(0.05)
            finally:
                exporter.terminate()
                try:
                    exporter.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    exporter.kill()
                    exporter.wait()
                exporter.stderr.close()
        self.fail("the node exporter did not answer")

    def test_the_node_exporter_reads_the_file_without_a_scrape_error(self):
        # A root with every character the label's format escapes.
        root, manifest = self.tree('da"ta\\dir\nline')
        directory = os.path.join(self.where, "textfile")
        os.mkdir(directory)
        metrics = os.path.join(directory, "pelorin.prom")
        with open(os.path.join(root, "a"), "ab") as f:  # a modified file, told by its size
            f.write(b"more")
        got = self.scan("--metrics", metrics, "--check", manifest, root)
        self.assertEqual(got.returncode, 3, got.stderr)
        with open(metrics) as f:
            written = f.read()
        found = samples(self.scrape(directory))
        self.assertEqual(value(found, "node_textfile_scrape_error"), "0")
        shown = root.replace("\\", "\\\\").replace("\n", "\\n")  # as a terminal shows the name
        # Every sample written is served as written.
        mine = samples(written)
        self.assertGreater(len(mine), 10)
        for name, labels, wrote in mine:
            self.assertEqual(labels["root"], shown)
            served = value(found, name, **labels)
            self.assertIsNotNone(served, name)
            self.assertEqual(float(served), float(wrote), name)
        self.assertEqual(value(found, "pelorin_scan_verdict_files", root=shown, verdict="modified"), "1")
        self.assertEqual(value(found, "pelorin_scan_verdict_files", root=shown, verdict="match"), "3")
        self.assertEqual(value(found, "pelorin_scan_success", root=shown), "1")
        self.assertEqual(value(found, "pelorin_scan_files", root=shown), "4")
        self.assertEqual(int(float(value(found, "pelorin_scan_read_bytes", root=shown))),
                         sum(os.path.getsize(os.path.join(p, n)) for p, _, ns in os.walk(root) for n in ns))

    def test_a_run_killed_while_writing_leaves_the_old_file_whole(self):
        root, manifest = self.tree("tree")
        directory = os.path.join(self.where, "textfile")
        os.mkdir(directory)
        metrics = os.path.join(directory, "pelorin.prom")
        self.assertEqual(self.scan("--metrics", metrics, "--check", manifest, root).returncode, 0)
        with open(metrics, "rb") as f:
            old = f.read()
        # The main thread's writes, in order, to find the file's own: with no
        # journal kept, whose lines it writes as they come, so that their
        # number is the same in every run however the machine is loaded.
        # (Its directory would be under a regular file: none can be made.)
        open(os.path.join(self.where, "no-journal-here"), "w").close()
        self.env = dict(self.env, XDG_STATE_HOME=os.path.join(self.where, "no-journal-here", "state"))
        log = os.path.join(self.where, "strace.log")
        traced = self.scan("--metrics", metrics, "--check", manifest, root,
                           strace=["strace", "-f", "-qq", "-o", log, "-s", "16", "-e", "trace=write"])
        self.assertEqual(traced.returncode, 0, traced.stderr)
        with open(log) as f:
            lines = [line.split(None, 1) for line in f]
        # The thread that writes the metrics: the main one, whatever other
        # threads' calls strace logs first.
        main = next(pid for pid, rest in lines if rest.startswith("write(") and '"# HELP' in rest)
        # Counted as strace counts them for an injection: each thread's own.
        writes = [rest for pid, rest in lines if pid == main and rest.startswith("write(")]
        at = next(i for i, rest in enumerate(writes) if '"# HELP' in rest) + 1
        with open(metrics, "rb") as f:
            old = f.read()
        for syscall, when in [("write", at), ("rename,renameat,renameat2", 1)]:
            with self.subTest(killed_at=syscall):
                killed = self.scan("--metrics", metrics, "--check", manifest, root,
                                   strace=["strace", "-f", "-qq", "-o", os.devnull, "-e", "trace=" + syscall, "-e",
                                           f"inject={syscall}:signal=SIGKILL:when={when}"])
                self.assertIn(killed.returncode, (-signal.SIGKILL, 128 + signal.SIGKILL), killed.stderr)
                with open(metrics, "rb") as f:
                    self.assertEqual(f.read(), old)
                # What it left aside is no file the collector reads.
                left = [name for name in os.listdir(directory) if name != "pelorin.prom"]
                self.assertEqual(len(left), 1, left)
                self.assertFalse(left[0].endswith(".prom"), left)
                self.assertEqual(value(samples(self.scrape(directory)), "node_textfile_scrape_error"), "0")
                # The next run puts its own in place and leaves nothing aside.
                self.assertEqual(self.scan("--metrics", metrics, "--check", manifest, root).returncode, 0)
                self.assertEqual(os.listdir(directory), ["pelorin.prom"])
                with open(metrics, "rb") as f:
                    old = f.read()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
