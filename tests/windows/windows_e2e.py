#!/usr/bin/env python3
"""pelorin-scan.exe and pelorin.exe as Windows users meet them, under Wine.

Usage: windows_e2e.py BUILD_DIR FIXTURE_DIR SCREENSHOT
  BUILD_DIR    a Windows build (cli/pelorin-scan.exe, ui/win32/pelorin.exe,
               tests/windows/hold_file.exe)
  FIXTURE_DIR  the directory the Wine prefix's drive P: leads to (emptied
               and filled here)
  SCREENSHOT   where the window's picture at 96 dpi goes

WINEPREFIX must name a prepared prefix; scripts/test-windows makes one.
"""
import hashlib
import os
import platform
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from virtual_display import VirtualDisplay  # noqa: E402
from rolling_e2e import scheduled_checks  # noqa: E402

# Wine as Debian ships it (no preloader) maps Windows' fixed shared page at
# 0x7ffe0000 as it starts; with address randomisation the kernel may have
# put the loader's heap there, and about one start in 5000 ends with
# "failed to map the shared user data", status 1. Wine runs without it.
# As root, Wine and its server (which opens the files) run without the
# power to pass over permissions: a directory of mode 000 cannot be listed.
UNPRIVILEGED = (["setpriv", "--inh-caps=-dac_override,-dac_read_search",
                 "--bounding-set=-dac_override,-dac_read_search"] if os.geteuid() == 0 else [])
WINE = UNPRIVILEGED + ["setarch", platform.machine(), "-R", "/usr/lib/wine/wine64"]
WINESERVER = "/usr/lib/wine/wineserver"


def fresh_server(env=None):
    """Wine's server started again for the runs that follow, and kept: by
    default (Debian's wineserver -p0) each run would start a server and
    Wine's services with it, which hold the run's output open until that
    server ends, two seconds after the program; its services are started
    here, once, their output nowhere."""
    subprocess.run([WINESERVER, "-k"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([WINESERVER, "-w"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    subprocess.run(UNPRIVILEGED + [WINESERVER, "-p"], check=True, timeout=60)
    # Its status is Wine's own end, not a check: the services are up by then.
    subprocess.run(WINE + ["wineboot"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=120)


def oracle(build, root):
    """CRC-32 and size of every file under root (a Windows path), depth
    first in the system's listing order, entering no reparse point."""
    tool = os.path.join(build, "tests", "windows", "oracle_tool.exe")
    crc, size = run([tool, root]).stdout.split()
    return crc, int(size)


def make_tree(root, seed):
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    state = seed
    for i, length in enumerate([0, 1, 16383, 16384, 16385, 70000, 1 << 20]):
        directory = os.path.join(root, "d%d" % (i % 3), "e%d" % (i % 2))
        os.makedirs(directory, exist_ok=True)
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        with open(os.path.join(directory, "f%d" % i), "wb") as f:
            f.write(bytes((state + k * 31) & 0xFF for k in range(length)))
    with open(os.path.join(root, "\u00e7\u00e3o \u6587"), "wb") as f:  # outside the code page
        f.write(b"nome")


def run(args, **kw):
    """A Windows program run to its end."""
    options = {"text": True, "timeout": 120, **kw}
    if "stdout" not in kw:
        options["capture_output"] = True
    return subprocess.run(WINE + args, **options)


class Checks:
    def __init__(self):
        self.failed = 0

    def expect(self, ok, what):
        print(("ok    " if ok else "FAIL  ") + what, flush=True)
        if not ok:
            self.failed += 1


def scan_cli(build, fixture, checks):
    scan = os.path.join(build, "cli", "pelorin-scan.exe")
    tree = os.path.join(fixture, "cli")
    make_tree(tree, 1)
    crc, size = oracle(build, "P:\\cli")

    done = run([scan, "P:\\cli"])
    checks.expect(done.returncode == 0 and done.stdout == "%s  %d  P:\\cli\n" % (crc, size),
                  "a directory: status 0 and CRC, bytes, path (%r)" % done.stdout)
    drive = run([scan, "--json", "p:"])
    checks.expect(drive.returncode == 0 and '"crc": "%s"' % oracle(build, "P:\\")[0] in drive.stdout,
                  "a drive letter, JSON: status 0 and the drive's CRC (%r)" % (drive.stdout + drive.stderr)[-200:])
    # Wine reads the host's files through the host's cache whatever the
    # flag: said so, unless asked for.
    told = run([scan, "--json", "P:\\cli"])
    asked = run([scan, "--json", "--cached", "P:\\cli"])
    checks.expect(told.returncode == 0 and '"through_cache": true' in told.stdout and
                  told.stderr.count("note: read through the system's cache") == 1 and
                  '"through_cache": true' in asked.stdout and asked.stderr == "",
                  "under Wine, read through the cache and said so, unless asked for (%r)"
                  % (told.stdout + told.stderr + asked.stderr)[-200:])
    checks.expect(run([scan, "--expect", crc, "P:\\cli"]).stdout.endswith("OK\n"), "--expect the right CRC: OK")
    mismatch = run([scan, "--expect", "00000000", "P:\\cli"])
    checks.expect(mismatch.returncode == 3 and "MISMATCH (expected 00000000)" in mismatch.stdout,
                  "--expect another CRC: status 3, MISMATCH")
    checks.expect(run([scan, "--frobnicate"]).returncode == 2, "an unknown option: status 2")
    checks.expect(run([scan, "q:"]).returncode == 2, "a drive that is not there: status 2")
    checks.expect(run([scan, "-qe" + crc, "P:\\cli"]).stdout.endswith("OK\n"), "-qeCRC, as getopt takes it: OK")
    missing = run([scan, "--json", "q:"])
    checks.expect(missing.returncode == 2 and '"crc": null' in missing.stdout and '"drive": "q:"' in missing.stdout,
                  "--json, a drive that is not there: one JSON object, status 2 (%r)" % missing.stdout)
    drives = run([scan, "-l", "--json"])
    checks.expect(drives.returncode == 0 and drives.stdout.startswith("[") and '"drive": "p:"' in drives.stdout,
                  "-l --json: the drive table as a JSON array (%r)" % (drives.stdout + drives.stderr)[-160:])
    with open("/dev/full", "w") as full:
        lost = run([scan, "P:\\cli"], stdout=full, stderr=subprocess.PIPE)
    checks.expect(lost.returncode == 1 and "pelorin-scan: write error: " in lost.stderr,
                  "a result that cannot be written: status 1, write error (%r)" % lost.stderr.strip()[-80:])
    closed = run([scan, "P:\\cli"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=lambda: os.close(1))
    checks.expect(closed.returncode == 1 and "pelorin-scan: write error: " in closed.stderr,
                  "a closed standard output: status 1, write error (%r)" % closed.stderr.strip()[-80:])

    # A name the system refuses: its reason, for the path as the user gave
    # it. (Wine answers an over-long name as a missing one, so "File name
    # too long" cannot be seen here.)
    refused = run([scan, "P:\\cli\\a<b"])
    checks.expect(refused.returncode == 2 and refused.stderr.strip() == "pelorin-scan: P:\\cli\\a<b: Invalid argument",
                  "a name Windows refuses: status 2, the path and why (%s, %r)"
                  % (refused.returncode, refused.stderr.strip()[-80:]))

    # A host FIFO, socket and device node inside a drive are no disk files:
    # skipped, as the Linux build skips them, with the rest read.
    odd = os.path.join(fixture, "odd")
    make_tree(odd, 2)
    os.mkfifo(os.path.join(odd, "d0", "fifo"))
    sock = socket.socket(socket.AF_UNIX)
    sock.bind(os.path.join(odd, "d1", "socket"))
    os.mknod(os.path.join(odd, "device"), 0o644 | stat.S_IFCHR, os.makedev(1, 3))  # /dev/null's
    with_odd = [run([scan] + mode + ["P:\\odd"]) for mode in ([], ["--sequential"])]  # several readers, one
    sock.close()
    for name in ("d0/fifo", "d1/socket", "device"):
        os.remove(os.path.join(odd, name))
    odd_crc, odd_size = oracle(build, "P:\\odd")
    for mode, done in zip(("several readers", "one reader"), with_odd):
        checks.expect(done.returncode == 0 and done.stdout == "%s  %d  P:\\odd\n" % (odd_crc, odd_size),
                      "a FIFO, socket and device node, %s: skipped, the rest read (%r)"
                      % (mode, done.stdout + done.stderr))
    shutil.rmtree(odd)

    # A manifest made by the Linux build, by name, checks the same tree
    # through a drive letter: one order and one path form on both systems.
    linux_scan = os.environ.get("PELORIN_LINUX_SCAN", os.path.join("build", "test", "cli", "pelorin-scan"))
    if os.path.exists(linux_scan):
        made = subprocess.run([linux_scan, "-q", "--order", "name", "--manifest", os.path.join(fixture, "cli.sfv"), tree],
                              capture_output=True, text=True, timeout=120)
        checked = run([scan, "--check", "P:\\cli.sfv", "P:\\cli"])
        checks.expect(made.returncode == 0 and checked.returncode == 0 and checked.stdout.startswith("all "),
                      "a manifest made on Linux checks the tree on P: (%r)" % (checked.stdout + checked.stderr)[-120:])
        os.remove(os.path.join(fixture, "cli.sfv"))
    else:
        print("skipped: a manifest made on Linux (no Linux build at %s)" % linux_scan)

    # An SFV file as a Windows checker writes it: "\\" between names, CRLF,
    # lower-case hex. Every file it names matches; a file it does not name
    # is counted, and no difference.
    listed = []
    for where, _, names in os.walk(tree):
        for name in names:
            with open(os.path.join(where, name), "rb") as f:
                crc32 = zlib.crc32(f.read())
            listed.append(os.path.relpath(os.path.join(where, name), tree).replace("/", "\\") + " %08x" % crc32)
    with open(os.path.join(fixture, "windows.sfv"), "w", newline="") as f:
        f.write("; written on Windows\r\n" + "".join(line + "\r\n" for line in listed[1:]))
    checked = run([scan, "-q", "--check", "P:\\windows.sfv", "P:\\cli"])
    checks.expect(checked.returncode == 0 and checked.stdout == "all %d files match; 1 file here not in the list "
                  "(--new names them)\n" % (len(listed) - 1),
                  "an SFV file of a Windows tool's checks the tree on P: (%r)" % (checked.stdout + checked.stderr)[-160:])
    # The same check watched by monitoring: its gauges put in place by
    # rename, labelled by the root's full path, and the plugin's one line;
    # the file the list does not name is no difference to it.
    watched = run([scan, "-q", "--nagios", "--metrics", "P:\\pelorin.prom", "--check", "P:\\windows.sfv", "P:\\cli"])
    with open(os.path.join(fixture, "pelorin.prom"), newline="") as f:
        gauges = f.read()
    aside = [n for n in os.listdir(fixture) if n.startswith(".pelorin-")]
    checks.expect(watched.returncode == 0 and watched.stdout.count("\n") == 1 and
                  watched.stdout.startswith("PELORIN-CHECK OK - all %d files match | " % (len(listed) - 1)) and
                  'pelorin_scan_success{root="P:\\\\cli"} 1\n' in gauges and
                  'pelorin_scan_verdict_files{root="P:\\\\cli",verdict="new"} 1\n' in gauges and not aside,
                  "--nagios and --metrics of that check: OK, and the gauges in place (%r)"
                  % (watched.stdout + watched.stderr + gauges)[-300:])
    os.remove(os.path.join(fixture, "pelorin.prom"))
    os.remove(os.path.join(fixture, "windows.sfv"))

    # Strong hashes on Windows: SHA-256 through the system's CNG and BLAKE3
    # from the same sources as on Linux give each file the value the host's
    # tools give it, in a list of sums that --check then reads back clean.
    b3sum = shutil.which("b3sum")
    expected = {}
    for where, _, names in os.walk(tree):
        for name in names:
            path = os.path.join(where, name)
            with open(path, "rb") as f:
                data = f.read()
            relative = os.path.relpath(path, tree)
            blake3 = subprocess.run([b3sum, "--no-names", path], capture_output=True, text=True).stdout.strip() \
                if b3sum else None
            expected[relative] = {"sha256": hashlib.sha256(data).hexdigest(), "blake3": blake3}
    for algorithm in ("sha256", "blake3"):
        if algorithm == "blake3" and not b3sum:
            print("skipped: BLAKE3 on Windows (no b3sum on this host)")
            continue
        sums = os.path.join(fixture, "cli." + algorithm)
        written = run([scan, "-q", "--hash", algorithm, "--sums", "P:\\cli." + algorithm, "P:\\cli"])
        with open(sums, encoding="utf-8", newline="") as f:
            lines = f.read().splitlines()
        got = {line.split("  ", 1)[1]: line.split("  ", 1)[0] for line in lines if "  " in line}
        want = {path: values[algorithm] for path, values in expected.items()}
        checked = run([scan, "-q", "--hash", algorithm, "--check", "P:\\cli." + algorithm, "P:\\cli"])
        checks.expect(written.returncode == 0 and got == want and checked.returncode == 0
                      and checked.stdout.startswith("all %d files match" % len(want)),
                      "--hash %s --sums on Windows: each file's value as the host's tools give it, checked clean (%r)"
                      % (algorithm, (written.stderr + checked.stdout + checked.stderr)[-160:]))
        os.remove(sums)

    # A manifest written on Windows: made aside and put in place, inside
    # the tree it describes without listing itself, written over an old
    # one, and to NUL as a stream; a directory is refused before any read.
    for attempt in ("new", "over the old one"):
        written = run([scan, "-q", "--manifest", "P:\\cli\\m.sfv", "P:\\cli"])
        checked = run([scan, "-q", "--check", "P:\\cli\\m.sfv", "P:\\cli"])
        left = [n for n in os.listdir(tree) if n.startswith(".pelorin-")]
        checks.expect(written.returncode == 0 and written.stdout == "%s  %d  P:\\cli\n" % (crc, size)
                      and checked.stdout.startswith("all 8 files match") and not left,
                      "a manifest inside its tree, %s: in place, never listing itself (%r)"
                      % (attempt, (written.stdout + written.stderr + checked.stdout + checked.stderr)[-160:]))
    os.remove(os.path.join(tree, "m.sfv"))
    to_nul = run([scan, "-q", "--manifest", "NUL", "P:\\cli"])
    refused = run([scan, "-q", "--json", "--manifest", "P:\\cli", "P:\\cli"])
    checks.expect(to_nul.returncode == 0 and refused.returncode == 1 and '"writing": true' in refused.stdout,
                  "a manifest to NUL is written, one to a directory refused (%d %d %r)"
                  % (to_nul.returncode, refused.returncode, to_nul.stderr + refused.stdout + refused.stderr))

    # A manifest to standard output has the lines of a file (LF alone); a
    # directory that cannot be listed is named in it as on Linux, and in the
    # messages with the system's separator, and --check of the tree names it
    # and calls none of its files missing.
    shut = os.path.join(tree, "d1", "shut")
    os.makedirs(shut)
    with open(os.path.join(shut, "g"), "wb") as f:
        f.write(b"behind a door")
    written = run([scan, "-q", "--manifest", "P:\\cli.sfv", "P:\\cli"])
    os.chmod(shut, 0)
    try:
        streamed = run([scan, "--manifest", "-", "P:\\cli"], text=False)
        checked = run([scan, "--check", "P:\\cli.sfv", "P:\\cli"])
    finally:
        os.chmod(shut, 0o755)
    shutil.rmtree(shut)
    os.remove(os.path.join(fixture, "cli.sfv"))
    manifest, said = streamed.stdout, streamed.stderr.decode(errors="replace")
    checks.expect(written.returncode == 0 and streamed.returncode == 1 and manifest.count(b"\n") > 8
                  and b"\r" not in manifest and b"\n; unreadable: d1/shut/: Permission denied\n" in manifest
                  and "pelorin-scan: unreadable: d1\\shut\\: Permission denied" in said and "/" not in said,
                  "--manifest -, a directory that cannot be listed: LF lines, named as on Linux (%r, %r)"
                  % (manifest[-160:], said[-160:]))
    checks.expect(checked.returncode == 1 and "unreadable: d1\\shut\\: Permission denied\n" in checked.stdout
                  and "missing" not in checked.stdout.replace("0 missing", "") and "/" not in checked.stdout,
                  "--check, a directory that cannot be listed: named, none of its files missing (%r)"
                  % (checked.stdout + checked.stderr)[-240:])

    listing = run([scan, "--list"])
    checks.expect(listing.returncode == 0 and re.search(r"^p:  fixed", listing.stdout, re.M) is not None,
                  "--list shows drive p:")

    # Held to a rate: about a second at 1M, its own bytes over its own
    # seconds; and at the least rate, ended by Ctrl-C while it sleeps.
    limited = run([scan, "--json", "--bwlimit", "1M", "P:\\cli"])
    said = re.search(r'"bytes": (\d+), "seconds": ([0-9.]+)', limited.stdout)
    checks.expect(limited.returncode == 0 and '"crc": "%s"' % crc in limited.stdout and said is not None and
                  int(said.group(1)) == size and size / float(said.group(2)) <= 1.1e6,
                  "--bwlimit 1M: the same CRC, at the rate (%r)" % limited.stdout[-200:])
    sleeping = subprocess.Popen(WINE + [scan, "--bwlimit", "100K", "P:\\cli"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
    time.sleep(2)
    sleeping.send_signal(signal.SIGINT)
    try:
        sleeping.communicate(timeout=30)
        checks.expect(sleeping.returncode == 130, "Ctrl-C under --bwlimit: status 130 (%s)" % sleeping.returncode)
    except subprocess.TimeoutExpired:
        sleeping.kill()
        checks.expect(False, "Ctrl-C ends a scan under --bwlimit")

    # Another program holds a file with no sharing: the scan ends there.
    locked = os.path.join(tree, "d0", "locked")
    with open(locked, "wb") as f:
        f.write(b"x" * 100)
    holder = subprocess.Popen(WINE + [os.path.join(build, "tests", "windows", "hold_file.exe"), "P:\\cli\\d0\\locked"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        checks.expect(holder.stdout.readline().strip() == "held", "the helper holds the file")
        failed = run([scan, "P:\\cli"])
        checks.expect(failed.returncode == 1 and "read error: d0\\locked: Device or resource busy" in failed.stderr,
                      "a locked file: status 1 and the file named (%r)" % failed.stderr.strip()[-120:])
    finally:
        holder.stdin.close()
        holder.wait(timeout=30)

    # Ctrl-C reaches a console program as the console's own event.
    big = os.path.join(fixture, "big")
    os.makedirs(big, exist_ok=True)
    with open(os.path.join(big, "sparse"), "wb") as f:
        f.truncate(16 << 30)
    interrupted = subprocess.Popen(WINE + [scan, "P:\\big"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    time.sleep(2)
    interrupted.send_signal(signal.SIGINT)
    try:
        interrupted.communicate(timeout=30)
        checks.expect(interrupted.returncode == 130, "Ctrl-C: status 130 (%s)" % interrupted.returncode)
    except subprocess.TimeoutExpired:
        interrupted.kill()
        checks.expect(False, "Ctrl-C ends the scan")
    shutil.rmtree(big)


class Display(VirtualDisplay):
    """The virtual display, with the X tools the tests drive Wine's windows by."""

    def x(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=30).stdout.strip()

    def start(self, exe, cwd, arguments=(), title="^Pelorin$"):
        process = subprocess.Popen(WINE + [exe] + list(arguments), cwd=cwd, env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        deadline = time.time() + 60
        while time.time() < deadline:
            window = self.x("xdotool", "search", "--name", title)
            if window:
                time.sleep(0.5)  # let the first paint land
                return process, window.split()[0]
            time.sleep(0.1)
        process.kill()
        raise RuntimeError("no Pelorin window appeared")

    def key(self, window, *keys):
        self.x("xdotool", "windowactivate", "--sync", window)
        self.x("xdotool", "key", "--clearmodifiers", *keys)

    def clipboard(self):
        return self.x("xclip", "-o", "-selection", "clipboard")


def window(build, fixture, screenshot, checks):
    pelorin = os.path.join(build, "ui", "win32", "pelorin.exe")
    tree = os.path.join(fixture, "window")
    make_tree(tree, 2)
    with Display() as display:
        # Wine's desktop takes the display of the first program its server
        # runs: a server of the console tests' would show no window.
        fresh_server(display.env)
        crc, _ = oracle(build, "P:\\")
        # Started on drive c:, the picker starts there; the drives are c: and
        # p:. Tab takes the focus on to Start; Alt+D brings it back to the
        # picker (were it left on Start, Down would move it among the
        # buttons and Enter scan c:); Alt+Down drops the list down, a window
        # of its own; Down and Enter pick p: and close it; Enter scans.
        process, win = display.start(pelorin, os.path.join(os.environ["WINEPREFIX"], "drive_c"))
        display.x("import", "-window", win, screenshot)
        # xclip stays behind to serve what it put there: not waited for.
        subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], env=display.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        shown = lambda: set(display.x("xdotool", "search", "--onlyvisible", "--name", ".*").split())  # noqa: E731
        display.key(win, "Tab")
        display.key(win, "alt+d")
        before = shown()
        display.key(win, "alt+Down")
        time.sleep(0.5)
        dropped = shown() - before
        checks.expect(len(dropped) == 1, "Alt+Down drops the picker's list down (new windows: %r)" % dropped)
        # Pressed where the focus is: activating the window again would
        # close the list.
        display.x("xdotool", "key", "--clearmodifiers", "Down", "Return")
        time.sleep(0.3)
        checks.expect(not (shown() & dropped), "Enter closes the list")
        display.key(win, "Return")
        copied = ""
        deadline = time.time() + 60
        while time.time() < deadline and not re.fullmatch(r"[0-9A-F]{8}", copied):
            time.sleep(0.3)
            display.key(win, "alt+c")
            copied = display.clipboard()
        checks.expect(copied == crc, "p: picked, Enter scans it, Alt+C copies its CRC (%r, oracle %s)" % (copied, crc))
        display.key(win, "Escape")
        try:
            checks.expect(process.wait(timeout=20) == 0, "Esc closes the window with status 0")
        except subprocess.TimeoutExpired:
            process.kill()
            checks.expect(False, "Esc closes the window")

        # Esc during a scan ends the program at once.
        big = os.path.join(fixture, "big")
        os.makedirs(big, exist_ok=True)
        with open(os.path.join(big, "sparse"), "wb") as f:
            f.truncate(64 << 30)
        process, win = display.start(pelorin, tree)
        display.key(win, "Return")
        time.sleep(1.5)
        still_scanning = process.poll() is None
        display.key(win, "Escape")
        try:
            status = process.wait(timeout=20)
            checks.expect(still_scanning and status == 0, "Esc during a scan: status 0 at once")
        except subprocess.TimeoutExpired:
            process.kill()
            checks.expect(False, "Esc during a scan ends the program")
        shutil.rmtree(big)
        verify_window(build, fixture, display, screenshot, checks)
        # No Wine program outlives its display.
        subprocess.run([WINESERVER, "-k"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([WINESERVER, "-w"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


# The verify window's words for each verdict of --check --json, as its
# table's first column and its summary give them (one, many).
VERDICT_WORDS = {"damaged": ("danificado", "danificados"), "modified": ("modificado", "modificados"),
                 "missing": ("em falta", "em falta"), "new": ("novo", "novos")}


def damage(tree):
    """One file damaged (other bytes, its time kept), one modified (other
    bytes, a later time), one missing and one new, as --check tells them."""
    damaged = os.path.join(tree, "d0", "e1", "f3")
    held = os.stat(damaged)
    with open(damaged, "r+b") as f:
        f.seek(100)
        f.write(b"\xff\x00\xff")
    os.utime(damaged, ns=(held.st_atime_ns, held.st_mtime_ns))
    modified = os.path.join(tree, "d2", "e1", "f5")
    with open(modified, "r+b") as f:
        f.write(b"edited")
    later = os.stat(modified).st_mtime + 60
    os.utime(modified, (later, later))
    os.remove(os.path.join(tree, "d1", "e0", "f4"))
    with open(os.path.join(tree, "d1", "novo"), "wb") as f:
        f.write(b"not listed")


def copied_rows(display, win):
    """The verify window's rows once its job has ended, copied from its
    table (which takes the focus then) with Ctrl+A and Ctrl+C: each row's
    word and path."""
    copied = ""
    deadline = time.time() + 60
    while time.time() < deadline and not copied.startswith("Situa\u00e7\u00e3o\t"):
        time.sleep(0.3)
        display.key(win, "ctrl+a", "ctrl+c")
        copied = display.clipboard()
    lines = [line.split("\t") for line in copied.replace("\r", "").split("\n") if line]
    return sorted((cells[0], cells[1].replace("\\", "/")) for cells in lines[1:] if len(cells) > 1)


def verify_window(build, fixture, display, screenshot, checks):
    """pelorin-verify.exe opened on a manifest, its folder typed and checked
    by the keyboard alone; its rows (copied from the table) and its summary
    (copied from its field) against pelorin-scan.exe --check --json."""
    import json
    scan = os.path.join(build, "cli", "pelorin-scan.exe")
    verify = os.path.join(build, "ui", "win32", "verify", "pelorin-verify.exe")
    tree = os.path.join(fixture, "verify")
    make_tree(tree, 3)
    made = run([scan, "-q", "--manifest", "P:\\verify.sfv", "P:\\verify"])
    damage(tree)
    told = run([scan, "--json", "--check", "P:\\verify.sfv", "P:\\verify"])
    check = json.loads(told.stdout)
    want = sorted((VERDICT_WORDS[verdict][0], path.replace("\\", "/"))
                  for verdict in VERDICT_WORDS for path in check[verdict])
    checks.expect(made.returncode == 0 and len(want) == 4 and not check["unreadable"] and not check["moved"],
                  "pelorin-scan.exe --check --json tells the damaged, modified, missing and new files (%r)" % want)

    process, win = display.start(verify, fixture, ["P:\\verify.sfv"], "Verificar$")
    subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], env=display.env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    # Alt+A is the folder's field; Enter presses Verificar; the table takes
    # the focus once the check has ended, where Ctrl+A and Ctrl+C copy it.
    display.key(win, "alt+a")
    display.x("xdotool", "type", "--delay", "20", "P:\\verify")
    display.key(win, "Return")
    got = copied_rows(display, win)
    display.x("import", "-window", win, os.path.join(os.path.dirname(screenshot), "screenshot-verify-96dpi.png"))
    checks.expect(got == want, "the table's rows, copied with Ctrl+C, are the check's (%r, --json %r)" % (got, want))
    # Alt+U is the summary's field, reached selected whole.
    display.key(win, "alt+u")
    display.key(win, "ctrl+c")
    summary = display.clipboard()
    counts = {}
    for count, word in re.findall(r"(\d[\d ]*) ([^,:]+?)(?:,|$)", summary.split(":", 1)[-1]):
        counts[word.strip()] = int(count.replace(" ", ""))
    expected = {words[len(check[verdict]) != 1]: len(check[verdict]) for verdict, words in VERDICT_WORDS.items()}
    checks.expect(all(counts.get(word) == count for word, count in expected.items()),
                  "the summary counts each verdict as --json does (%r, %r)" % (summary, expected))
    display.key(win, "Escape")
    try:
        checks.expect(process.wait(timeout=20) == 0, "Esc closes the verify window with status 0")
    except subprocess.TimeoutExpired:
        process.kill()
        checks.expect(False, "Esc closes the verify window")
    shutil.rmtree(tree)
    os.remove(os.path.join(fixture, "verify.sfv"))
    verify_manifest(build, fixture, display, checks)
    verify_compare(build, fixture, display, checks)


def copied_field(display, win, mnemonic):
    """The text of the field a label's mnemonic leads to, copied whole."""
    subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], env=display.env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    display.key(win, mnemonic)
    display.key(win, "ctrl+a", "ctrl+c")
    return display.clipboard()


def closed_by_escape(display, win, process, checks, what):
    display.key(win, "Escape")
    try:
        checks.expect(process.wait(timeout=20) == 0, "Esc closes the verify window with status 0 (%s)" % what)
    except subprocess.TimeoutExpired:
        process.kill()
        checks.expect(False, "Esc closes the verify window (%s)" % what)


def verify_manifest(build, fixture, display, checks):
    """A manifest made in pelorin-verify.exe by the keyboard alone: the
    folder's drive picker lists the drives, and a drive picked fills the
    folder; the manifest written is, byte for byte, the one
    pelorin-scan.exe --manifest makes of the same tree."""
    scan = os.path.join(build, "cli", "pelorin-scan.exe")
    verify = os.path.join(build, "ui", "win32", "verify", "pelorin-verify.exe")
    tree = os.path.join(fixture, "listed")
    make_tree(tree, 4)
    mine = os.path.join(fixture, "window.pelorin")
    process, win = display.start(verify, fixture, [], "Verificar$")
    # Alt+M takes the manifest's task; Alt+A is the folder's field, and Tab
    # the drive picker after it, where End picks the last drive, p:.
    display.key(win, "alt+m")
    display.key(win, "alt+a", "Tab", "End")
    picked = ""
    deadline = time.time() + 30
    while time.time() < deadline and picked != "P:\\":
        time.sleep(0.3)  # the drives are listed in the background
        display.key(win, "alt+a", "Tab", "End")
        picked = copied_field(display, win, "alt+a")
    checks.expect(picked == "P:\\", "the folder's drive picker lists p:, and picked it fills the folder (%r)" % picked)
    # The field's text, selected whole by Ctrl+A, is typed over.
    display.key(win, "alt+a", "ctrl+a")
    display.x("xdotool", "type", "--delay", "20", "P:\\listed")
    display.key(win, "alt+g")
    display.x("xdotool", "type", "--delay", "20", "P:\\window.pelorin")
    display.key(win, "Return")
    deadline = time.time() + 60
    while time.time() < deadline and not os.path.exists(mine):
        time.sleep(0.3)
    made = run([scan, "-q", "--manifest", "P:\\scan.pelorin", "P:\\listed"])
    theirs = os.path.join(fixture, "scan.pelorin")
    same = os.path.exists(mine) and made.returncode == 0 and open(mine, "rb").read() == open(theirs, "rb").read()
    checks.expect(same, "the manifest made by keys is pelorin-scan.exe --manifest's of the same tree")
    status = copied_field(display, win, "alt+n")
    checks.expect(status.startswith("Manifesto gravado:"), "the window says the manifest was written (%r)" % status)
    closed_by_escape(display, win, process, checks, "manifest")
    shutil.rmtree(tree)
    for name in (mine, theirs):
        if os.path.exists(name):
            os.remove(name)


def verify_compare(build, fixture, display, checks):
    """Two folders compared in pelorin-verify.exe by the keyboard alone,
    one file of the copy damaged: its table, copied with Ctrl+C, has that
    file's row and no other."""
    verify = os.path.join(build, "ui", "win32", "verify", "pelorin-verify.exe")
    original = os.path.join(fixture, "original")
    copy = os.path.join(fixture, "copy")
    make_tree(original, 5)
    shutil.copytree(original, copy)
    damaged = os.path.join(copy, "d0", "e1", "f3")
    held = os.stat(damaged)
    contents = bytearray(open(damaged, "rb").read())
    contents[100] ^= 0xFF  # other bytes, whatever they were
    with open(damaged, "r+b") as f:
        f.write(contents)
    os.utime(damaged, ns=(held.st_atime_ns, held.st_mtime_ns))
    process, win = display.start(verify, fixture, [], "Verificar$")
    subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], env=display.env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    # Alt+S takes the compare's task, Alt+I the original's field, Alt+A the
    # copy's; Enter presses Comparar.
    display.key(win, "alt+s")
    display.key(win, "alt+i")
    display.x("xdotool", "type", "--delay", "20", "P:\\original")
    display.key(win, "alt+a")
    display.x("xdotool", "type", "--delay", "20", "P:\\copy")
    display.key(win, "Return")
    got = copied_rows(display, win)
    checks.expect(got == [("danificado", "d0/e1/f3")], "the compare by keys shows the damaged file, and it alone (%r)" % got)
    closed_by_escape(display, win, process, checks, "compare")
    shutil.rmtree(original)
    shutil.rmtree(copy)


def main():
    build, fixture, screenshot = (os.path.abspath(path) for path in sys.argv[1:4])
    checks = Checks()
    fresh_server()
    scan_cli(build, fixture, checks)
    scheduled_checks(build, fixture, WINE, run, checks)
    window(build, fixture, screenshot, checks)
    print("%d failed" % checks.failed)
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
