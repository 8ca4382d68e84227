"""pelorin-scan.exe's checks that run from a schedule, as a Windows user runs
them under Wine: a manifest brought up to date with --update, a rolling
check in several runs held to --max-bytes, and the --nagios statuses of a
tree that changed, and --metrics put in place while a reader holds the old
file. Called by windows_e2e.py, whose Wine command, `run` (a Windows program
run to its end) and `checks` it is given.
"""
import glob
import json
import os
import shutil
import subprocess
import time

# The manifest's line of the time it was made, where it has one: the one
# line a fresh manifest and an updated one may differ by.
TIME_LINE = "; made "


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def fill(root, count, seed):
    """`count` files of a few sizes under root, in three directories: their
    paths (as "/" separates them) and sizes."""
    shutil.rmtree(root, ignore_errors=True)
    sizes = {}
    state = seed
    for i in range(count):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        path = "d%d/f%02d" % (i % 3, i)
        size = 1000 + state % 60000
        write(os.path.join(root, path), bytes((state + k * 7) & 0xFF for k in range(size)))
        sizes[path] = size
    return sizes


def damage(path):
    """Other bytes as a disk gives them: the size and time kept."""
    held = os.stat(path)
    fd = os.open(path, os.O_RDWR)
    try:
        os.pwrite(fd, bytes([os.pread(fd, 1, 0)[0] ^ 0x01]), 0)
    finally:
        os.close(fd)
    os.utime(path, ns=(held.st_atime_ns, held.st_mtime_ns))


def edit(path, data):
    """Other bytes, and a time a minute later."""
    held = os.stat(path)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, ns=(held.st_atime_ns, held.st_mtime_ns + 60 * 10**9))


def unified(paths):
    return sorted(path.replace("\\", "/") for path in paths)


def manifest_lines(path):
    with open(path, "rb") as f:
        return [line for line in f.read().decode("utf-8").split("\n") if not line.startswith(TIME_LINE)]


def update(scan, fixture, run, checks):
    """--update after files are added, edited (the same size and another),
    touched and removed: it names each change, and the manifest it leaves,
    written over the old one, is the one a fresh --manifest makes."""
    tree = os.path.join(fixture, "upd")
    sizes = fill(tree, 9, 39)
    made = run([scan, "-q", "--manifest", "P:\\upd.sfv", "P:\\upd"])
    edit(os.path.join(tree, "d0/f03"), bytes(sizes["d0/f03"]))  # the same size
    edit(os.path.join(tree, "d1/f04"), b"shorter")
    touched = os.path.join(tree, "d2/f05")
    held = os.stat(touched)
    os.utime(touched, ns=(held.st_atime_ns, held.st_mtime_ns + 60 * 10**9))
    os.remove(os.path.join(tree, "d0/f06"))
    write(os.path.join(tree, "d1/novo"), b"added")
    write(os.path.join(tree, "new dir/n\u00e3o"), b"added too")
    updated = run([scan, "-q", "--manifest", "P:\\upd.sfv", "--update", "P:\\upd"])
    said = {}
    for line in updated.stdout.splitlines():
        verdict, _, path = line.partition(": ")
        if verdict in ("modified", "touched", "new", "removed"):
            said.setdefault(verdict, []).append(path)
    want = {"modified": ["d0/f03", "d1/f04"], "touched": ["d2/f05"], "new": ["d1/novo", "new dir/n\u00e3o"],
            "removed": ["d0/f06"]}
    checks.expect(made.returncode == 0 and updated.returncode == 0 and
                  {verdict: unified(paths) for verdict, paths in said.items()} == want and
                  "updated: 2 modified, 1 touched (a new time, the same bytes), 2 new, 1 removed, 5 unchanged" in
                  updated.stdout, "--update on P: names what was modified, touched, new and removed (%r)"
                  % (updated.stdout + updated.stderr)[-400:])
    fresh = run([scan, "-q", "--manifest", "P:\\fresh.sfv", "P:\\upd"])
    mine, theirs = manifest_lines(os.path.join(fixture, "upd.sfv")), manifest_lines(os.path.join(fixture, "fresh.sfv"))
    aside = [n for n in os.listdir(fixture) if n.startswith(".pelorin-")]
    checks.expect(fresh.returncode == 0 and mine == theirs and fresh.stdout in updated.stdout and not aside,
                  "the updated manifest, put over the old one, is line for line a fresh one (%r)"
                  % [(a, b) for a, b in zip(mine, theirs) if a != b][:3])
    again = run([scan, "-q", "--manifest", "P:\\upd.sfv", "--update", "P:\\upd"])
    checks.expect(again.returncode == 0 and again.stdout.startswith("updated: 0 modified, 0 touched") and
                  manifest_lines(os.path.join(fixture, "upd.sfv")) == theirs,
                  "an update where nothing changed changes nothing (%r)" % (again.stdout + again.stderr)[-200:])
    shutil.rmtree(tree)
    for name in ("upd.sfv", "fresh.sfv"):
        os.remove(os.path.join(fixture, name))


def journal_directory():
    """Where JournalFile::Directory() keeps journals on Windows, the Wine
    user's %LOCALAPPDATA%\\Pelorin, as the host sees it."""
    found = glob.glob(os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", "*", "AppData", "Local", "Pelorin"))
    return found[0] if found else None


def journal_paths(kept):
    """The paths of a kept cycle journal's lines, in order, as "/" separates
    them ("CHECK SIZE MODIFIED CHANGED DEVICE INODE CRC PATH")."""
    if not os.path.exists(kept):
        return []
    with open(kept, "rb") as f:
        records = f.read().split(b"\nrecords\n", 1)[-1]
    return [line.split(b" ", 7)[7].decode().replace("\\", "/") for line in records.split(b"\n") if line]


def rolling(scan, fixture, run, checks):
    """A rolling check in runs of a quarter of the bytes, its cycle's journal
    and state under the Wine user's profile: every file, the new one too,
    checked once in the cycle; the damage said by the run that reads it;
    the last run's verdicts a whole check's; then, in text, the next cycle's
    last run says it is complete."""
    tree = os.path.join(fixture, "roll")
    sizes = fill(tree, 16, 7)
    # The cycle counts the manifest's files it checked: a new file is read
    # in it, but no file of the manifest's.
    listed = set(sizes)
    made = run([scan, "-q", "--manifest", "P:\\roll.sfv", "P:\\roll"])
    damage(os.path.join(tree, "d1/f07"))
    os.remove(os.path.join(tree, "d2/f08"))
    del sizes["d2/f08"]
    write(os.path.join(tree, "d0/late"), bytes(5000))
    sizes["d0/late"] = 5000
    budget = (sum(sizes.values()) + 3) // 4
    # The journal of a cycle is made by its first run and removed by its
    # last: a second name, on the host, keeps its lines.
    kept = os.path.join(fixture, "journal-kept")
    runs = []
    for _ in range(12):
        before = len(journal_paths(kept))
        got = run([scan, "-q", "--json", "--check", "P:\\roll.sfv", "--max-bytes", str(budget), "P:\\roll"])
        directory = journal_directory()
        journals = glob.glob(os.path.join(directory, "rolling-*.journal")) if directory else []
        if journals and not os.path.exists(kept):
            os.link(journals[0], kept)
        try:
            result = json.loads(got.stdout)
        except ValueError:
            checks.expect(False, "a rolling run on P: gives its JSON object (%r)" % (got.stdout + got.stderr)[-300:])
            return
        runs.append({"status": got.returncode, "result": result, "read": journal_paths(kept)[before:]})
        if result["rolling"]["complete"]:
            break
    states = glob.glob(os.path.join(directory, "rolling-*.state")) if directory else []
    # The run that completes the cycle removes its journal as it ends, its
    # last lines perhaps never written to it: what it read is the rest, by
    # its count of the cycle's files.
    read = [path for one in runs[:-1] for path in one["read"]]
    before_last = runs[-2]["result"]["rolling"]["files_checked"] if len(runs) > 1 else 0
    last = runs[-1]["result"]["rolling"]["files_checked"] - before_last
    rest = sorted(set(sizes) - set(read))
    checks.expect(made.returncode == 0 and runs[-1]["result"]["rolling"]["complete"] and len(runs) <= 4 and
                  len(read) == len(set(read)) and set(read) <= set(sizes) and set(runs[-1]["read"]) <= set(rest) and
                  last == len([path for path in rest if path in listed]) and len(states) == 1,
                  "a rolling check on P: in %d runs of a quarter: each file once, the new one too, its state in "
                  "the user's profile (%r, %r, %r)" % (len(runs), read, rest, states))
    stopped = runs[:-1]
    so_far = [len([path for earlier in runs[:n + 1] for path in earlier["read"] if path in listed])
              for n in range(len(stopped))]
    checks.expect(all(not one["result"]["rolling"]["complete"] and one["result"]["rolling"]["files_checked"] == count
                      and one["status"] == (3 if one["result"]["damaged"] or one["result"]["new"] else 0)
                      for one, count in zip(stopped, so_far)),
                  "each run stopped at its budget counts the cycle's files so far and exits as their check would "
                  "(%r)" % [(one["status"], one["result"]["rolling"]) for one in stopped])
    reader = next((n for n, one in enumerate(runs) if "d1/f07" in one["read"]), None)
    checks.expect(reader is not None and [unified(one["result"]["damaged"]) for one in runs[:reader + 1]] ==
                  [[]] * reader + [["d1/f07"]],
                  "the damage is said by the run that reads it, and none before (run %r of %d)" % (reader, len(runs)))
    plain = run([scan, "-q", "--json", "--check", "P:\\roll.sfv", "P:\\roll"])
    whole = json.loads(plain.stdout) if plain.stdout.startswith("{") else {}
    last = dict(runs[-1]["result"])
    cycle = last.pop("rolling")
    checks.expect(whole.pop("rolling", 0) is None and (runs[-1]["status"], last) == (plain.returncode, whole) and
                  (unified(last["damaged"]), unified(last["missing"]), unified(last["new"])) ==
                  (["d1/f07"], ["d2/f08"], ["d0/late"]) and cycle["coverage"] == 1.0 and cycle["last_complete"],
                  "the run that completes the cycle gives a whole check's verdicts (%r)" % ((last, whole),))
    # The next cycle, as a scheduled task's log shows it, the folder
    # spelt as a user types it one day and another: one cycle all the same.
    texts = []
    for n in range(12):
        folder = ("p:\\roll\\", "P:/roll", "P:\\roll")[n % 3]
        texts.append(run([scan, "-q", "--check", "p:\\roll.sfv", "--max-bytes", str(budget), folder]))
        if "rolling check: cycle complete: " in texts[-1].stdout:
            break
    states = glob.glob(os.path.join(directory, "rolling-*")) if directory else []
    checks.expect(len(texts) <= 4 and len(states) == 1 and "rolling check: budget reached: " in texts[0].stdout and
                  "rolling check: cycle complete: %d files" % len(listed & set(sizes)) in texts[-1].stdout and
                  "rolling check: last full cycle completed " in texts[-1].stdout and
                  texts[-1].stdout.startswith("damaged: d1") and texts[-1].returncode == 3,
                  "the next cycle in text, the folder spelt three ways: its last run says it is complete (%r, %r)"
                  % (texts[-1].stdout[-300:], states))
    os.remove(kept)
    shutil.rmtree(tree)
    os.remove(os.path.join(fixture, "roll.sfv"))


def nagios(scan, fixture, run, checks):
    """--nagios of a check on P:: WARNING (1) where a file was modified and
    nothing else, CRITICAL (2) once a file is damaged."""
    tree = os.path.join(fixture, "watched")
    fill(tree, 4, 11)
    made = run([scan, "-q", "--manifest", "P:\\watched.sfv", "P:\\watched"])
    edit(os.path.join(tree, "d1/f01"), b"edited")
    warned = run([scan, "-q", "--nagios", "--check", "P:\\watched.sfv", "P:\\watched"])
    damage(os.path.join(tree, "d0/f00"))
    critical = run([scan, "-q", "--nagios", "--check", "P:\\watched.sfv", "P:\\watched"])
    checks.expect(made.returncode == 0 and warned.returncode == 1 and warned.stdout.count("\n") == 1 and
                  warned.stdout.startswith("PELORIN-CHECK WARNING - ") and "'modified'=1;;;;" in warned.stdout,
                  "--nagios, a file modified only: status 1, WARNING (%r)" % (warned.stdout + warned.stderr))
    checks.expect(critical.returncode == 2 and critical.stdout.count("\n") == 1 and
                  critical.stdout.startswith("PELORIN-CHECK CRITICAL - ") and "'damaged'=1;;;;" in critical.stdout,
                  "--nagios, a file damaged: status 2, CRITICAL (%r)" % (critical.stdout + critical.stderr))
    shutil.rmtree(tree)
    os.remove(os.path.join(fixture, "watched.sfv"))


def metrics_while_read(build, scan, fixture, wine, run, checks):
    """--metrics over a file another program holds open: a reader that
    shares it for reading and writing, as a monitoring agent scraping it,
    is waited for, and the new gauges put in place once it lets go; one
    that shares nothing holds off the rename past the wait, and the old
    file is left whole, the run saying why."""
    tree = os.path.join(fixture, "scraped")
    fill(tree, 3, 5)
    prom = os.path.join(fixture, "scraped.prom")
    command = [scan, "-q", "--metrics", "P:\\scraped.prom", "--check", "P:\\scraped.sfv", "P:\\scraped"]
    made = run([scan, "-q", "--manifest", "P:\\scraped.sfv", "P:\\scraped"])
    first = run(command)
    # The next gauges say it; the check's status is 3 then, written or not.
    write(os.path.join(tree, "d0/novo"), b"new")
    with open(prom) as f:
        old = f.read()
    hold = os.path.join(build, "tests", "windows", "hold_file.exe")
    for share, released in ((["--share-read-write"], True), ([], False)):
        holder = subprocess.Popen(wine + [hold, "P:\\scraped.prom"] + share, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        held = holder.stdout.readline().strip() == "held"
        checking = subprocess.Popen(wine + command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if released:
            # Let go once the new file is aside, its rename then refused.
            deadline = time.time() + 60
            while time.time() < deadline and not [n for n in os.listdir(fixture) if n.startswith(".pelorin-")]:
                time.sleep(0.01)
            time.sleep(0.3)
            holder.stdin.close()
        try:
            out, err = checking.communicate(timeout=60)
        finally:
            if not released:
                holder.stdin.close()
            holder.wait(timeout=30)
        with open(prom) as f:
            gauges = f.read()
        aside = [n for n in os.listdir(fixture) if n.startswith(".pelorin-")]
        if released:
            checks.expect(made.returncode == first.returncode == 0 and held and checking.returncode == 3 and
                          err == "" and 'verdict="new"} 1\n' in gauges and 'verdict="new"} 0\n' in old and not aside,
                          "--metrics over a file a reader holds, sharing it: put in place once it lets go (%r)"
                          % ((made.returncode, first.returncode, held, checking.returncode, aside, err,
                              gauges[-200:]),))
            old = gauges
        else:
            checks.expect(held and checking.returncode == 3 and "cannot write P:\\scraped.prom: " in err and
                          gauges == old and not aside,
                          "--metrics over a file held with no sharing: refused, said, the old file whole (%r)"
                          % ((held, checking.returncode, aside, gauges == old, err),))
    shutil.rmtree(tree)
    for name in ("scraped.sfv", "scraped.prom"):
        os.remove(os.path.join(fixture, name))


def scheduled_checks(build, fixture, wine, run, checks):
    scan = os.path.join(build, "cli", "pelorin-scan.exe")
    update(scan, fixture, run, checks)
    rolling(scan, fixture, run, checks)
    nagios(scan, fixture, run, checks)
    metrics_while_read(build, scan, fixture, wine, run, checks)
