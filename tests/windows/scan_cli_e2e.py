"""pelorin-scan.exe as a Windows user meets it, under Wine: its output,
statuses and errors, manifests, lists of sums and monitoring, a rate kept,
a file held by another program, and Ctrl-C."""
import hashlib
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import time
import zlib

from wine_support import WINE, oracle, make_tree, run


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

