#!/usr/bin/env python3
"""The built pelorin-verify as a user and a screen reader meet it: started
with a list and a folder on its command line, run with keys alone (a
mnemonic, Tab and Space, Enter in the folder field), and read back through
AT-SPI, the interface a screen reader uses: every control's name, the
summary line and each cell of the result table. For a tree damaged every
way a check tells (damaged, modified, moved, missing, new, unreadable,
unchecked, a name in another Unicode form), a foreign SFV and a sha256sum
list, the rows and counts are those of pelorin-scan --check --json on the
same list and tree, and the CSV the window exports is byte for byte the
one --report writes.

Run by verify_e2e.sh, as a user with no files of its own, inside a D-Bus
session of its own, on a display of its own.
Usage: verify_e2e.py PELORIN_VERIFY PELORIN_SCAN WORK_DIR
"""
import collections
import hashlib
import json
import os
import subprocess
import sys
import time
import unicodedata
import zlib

import pyatspi

VERIFY, SCAN, WORK = sys.argv[1:4]
TREE = os.path.join(WORK, "tree")

# The table's words for the check's verdicts, as --json names them.
VERDICTS = {"confere": "match", "danificado": "damaged", "modificado": "modified", "alterado": "changed",
            "movido": "moved", "em falta": "missing", "novo": "new", "ilegível": "unreadable",
            "não verificado": "unchecked"}
# The summary's words, one and many, for the same.
COUNTED = {"confere": "match", "conferem": "match", "danificado": "damaged", "danificados": "damaged",
           "modificado": "modified", "modificados": "modified", "alterado": "changed", "alterados": "changed",
           "movido": "moved", "movidos": "moved", "em falta": "missing", "novo": "new", "novos": "new",
           "ilegível": "unreadable", "ilegíveis": "unreadable", "não verificado": "unchecked",
           "não verificados": "unchecked"}
# What a user can act on: each must have a name a screen reader says.
CONTROLS = {"push button", "check box", "radio button", "text", "combo box", "table", "spin button"}
WAIT = 60  # seconds: room for a loaded machine, never reached when all is well


class Failure(Exception):
    pass


def scan(*args):
    return subprocess.run([SCAN, "-q", *args], capture_output=True, timeout=120)


def keys(*names):
    subprocess.run(["xdotool", "key", "--clearmodifiers", *names], check=True, timeout=30)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "5", text], check=True, timeout=60)


def write(name, data):
    path = os.path.join(TREE, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def until(what, probe):
    """probe() until it gives None (all is as it should be), for up to WAIT
    seconds; fails with what it last said is wrong."""
    deadline = time.monotonic() + WAIT
    while True:
        try:
            wrong = probe()
        except Exception as error:  # the tree of a window still being built
            wrong = "AT-SPI: %r" % error
        if wrong is None:
            return
        if time.monotonic() > deadline:
            raise Failure("%s: %s" % (what, wrong))
        time.sleep(0.1)


class Window:
    """pelorin-verify started with `arguments`, its window given the
    keyboard, and its accessible tree as AT-SPI shows it."""

    def __init__(self, *arguments):
        self.err = open(os.path.join(WORK, "verify.err"), "ab")
        self.proc = subprocess.Popen([VERIFY, *arguments], cwd=WORK, stdout=subprocess.DEVNULL, stderr=self.err)
        self.app = None
        until("no window of pelorin-verify shown", self.shown)
        self.focus()
        until("pelorin-verify is not on the accessibility bus", self.registered)
        time.sleep(0.3)

    def focus(self):
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window], check=True, timeout=30)
        time.sleep(0.3)

    def shown(self):
        if self.proc.poll() is not None:
            raise Failure("pelorin-verify ended with status %d" % self.proc.returncode)
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid), "--name",
                                "^Pelorin — Verificar$"], capture_output=True, text=True, timeout=30)
        ids = found.stdout.split()
        if not ids:
            return "not yet"
        self.window = ids[0]
        return None

    def registered(self):
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.get_process_id() == self.proc.pid:
                self.app = app
                return None
        return "not yet"

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=30)
        self.err.close()

    def accessibles(self):
        """Every accessible of the window but the table's cells."""
        found = []

        def walk(node):
            found.append(node)
            if node.getRoleName() in ("table", "combo box"):
                return
            for child in node:
                if child is not None:
                    walk(child)
        walk(self.app)
        return found

    def labelled(self, description):
        return next(a for a in self.accessibles() if a.getRoleName() == "label" and a.description == description)

    def state_of(self, role, name):
        node = next(a for a in self.accessibles() if a.getRoleName() == role and a.name == name)
        return "checked" if node.getState().contains(pyatspi.STATE_CHECKED) else "not checked"

    def summary(self):
        return self.labelled("Resumo").name

    def status(self):
        return self.labelled("Andamento").name

    def rows(self):
        """The result table's cells, read through its table interface as a
        screen reader moves through them, each row by column heading."""
        table = next(a for a in self.accessibles() if a.getRoleName() == "table")
        cells = table.queryTable()
        headings = [cells.getColumnHeader(c).name for c in range(cells.nColumns)]
        return [{headings[c]: cells.getAccessibleAt(r, c).name for c in range(cells.nColumns)}
                for r in range(cells.nRows)]


def counts_of(summary):
    """The summary line "N na lista: a conferem, b danificados, ..." as the
    number listed and a count per verdict."""
    head, _, tail = summary.partition(" na lista:")
    counts = collections.Counter()
    for part in filter(None, (p.strip() for p in tail.split(","))):
        number, _, word = part.partition(" ")
        counts[COUNTED[word]] += int(number.replace(".", "").replace("\u00a0", ""))
    return int(head.replace(".", "").replace("\u00a0", "")), counts


def expected_of(result, matches):
    """What the window should show of a check that --json told: the rows of
    the files that are not a match, each as (verdict, path, error), and the
    counts of its summary."""
    rows = collections.Counter()
    for verdict in ("damaged", "modified", "changed", "missing", "new", "unchecked"):
        for path in result[verdict]:
            rows[(verdict, path, "")] += 1
    for moved in result["moved"]:
        rows[("moved", "%s (de %s)" % (moved["to"], moved["from"]), "")] += 1
    for unreadable in result["unreadable"]:
        rows[("unreadable", unreadable["path"], unreadable["reason"])] += 1
    counts = collections.Counter({verdict: len(result[verdict]) for verdict in
                                  ("damaged", "modified", "changed", "moved", "missing", "new", "unreadable",
                                   "unchecked")})
    counts["match"] = matches
    return rows, +counts


def shown_rows(window):
    return collections.Counter((VERDICTS[r["Situação"]], r["Caminho"], r["Erro"]) for r in window.rows()
                               if r["Situação"] != "confere")


def check_shows(window, what, result, matches):
    """The window's table and summary, read through AT-SPI, say what
    --json said of the same check."""
    rows, counts = expected_of(result, matches)

    def probe():
        summary = window.summary()
        if not summary:
            return "no summary yet (status: %r)" % window.status()
        listed, said = counts_of(summary)
        if (listed, +said) != (result["files"], counts):
            return "summary %r, --json gives %d listed and %r" % (summary, result["files"], dict(counts))
        got = shown_rows(window)
        if got != rows:
            return "rows %r, --json gives %r" % (sorted(got.elements()), sorted(rows.elements()))
        return None
    until(what, probe)
    print("ok:", what)


def controls_are_named(window):
    """Every control a user can act on has a name a screen reader says, and
    no two say the same; a label's name is its text."""
    names = collections.Counter()
    for node in window.accessibles():
        role = node.getRoleName()
        if role in CONTROLS:
            if role == "combo box":
                # Its name is what it holds: on Linux the toolkit names it
                # by the label it is labelled by, as a screen reader reads.
                labels = [target.name for relation in node.getRelationSet()
                          if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
                          for target in (relation.getTarget(i) for i in range(relation.getNTargets()))]
                if not any(label.strip() for label in labels):
                    raise Failure("the combo box %r is labelled by no label" % node.name)
                names[(role, labels[0])] += 1
                continue
            if not node.name.strip():
                raise Failure("a %s has no accessible name" % role)
            names[(role, node.name)] += 1
    twice = [name for name, n in names.items() if n > 1]
    if twice:
        raise Failure("controls named alike: %r" % twice)
    for role in ("push button", "check box", "radio button", "text", "table"):
        if not any(r == role for r, _ in names):
            raise Failure("no %s found on the accessibility bus" % role)
    print("ok: every control is named:", ", ".join(sorted(n for _, n in names)))


def damaged_tree():
    """The manifest of the tree, and the tree changed each way after it;
    the files still as listed."""
    for name in ["same", "damaged", "modified", "old-place", "gone", "locked", "lacked", "sub/deeper/two",
                 unicodedata.normalize("NFC", "caf\u00e9")]:
        write(name, os.urandom(3000) + name.encode())
    manifest = os.path.join(WORK, "tree.pelorin")
    os.chmod(os.path.join(TREE, "lacked"), 0)  # the manifest has no CRC of it
    made = scan("--manifest", manifest, TREE)
    if made.returncode != 1:
        raise Failure("--manifest gave %d: %s" % (made.returncode, made.stderr))
    os.chmod(os.path.join(TREE, "lacked"), 0o644)
    damaged = os.path.join(TREE, "damaged")
    before = os.stat(damaged)
    with open(damaged, "r+b") as f:
        first = f.read(1)
        f.seek(0)
        f.write(bytes([first[0] ^ 0xFF]))  # other bytes, whatever the random first one was
    os.utime(damaged, ns=(before.st_atime_ns, before.st_mtime_ns))
    modified = os.path.join(TREE, "modified")
    with open(modified, "ab") as f:
        f.write(b"more")
    os.utime(modified, ns=(before.st_atime_ns, before.st_mtime_ns + 5 * 10**9))
    os.rename(os.path.join(TREE, "old-place"), os.path.join(TREE, "new-place"))
    os.remove(os.path.join(TREE, "gone"))
    os.chmod(os.path.join(TREE, "locked"), 0)
    os.rename(os.path.join(TREE, "caf\u00e9"), os.path.join(TREE, unicodedata.normalize("NFD", "caf\u00e9")))
    write("new", b"new")
    return manifest, 3  # same, sub/deeper/two and the café of another form are as listed


def checked(listing, where=TREE):
    got = scan("--json", "--check", listing, where)
    if got.returncode not in (0, 1):
        raise Failure("pelorin-scan --check gave %d: %s" % (got.returncode, got.stderr))
    return json.loads(got.stdout)


def report(listing, *more):
    path = os.path.join(WORK, "terminal.csv")
    if os.path.exists(path):
        os.remove(path)
    scan("--check", listing, TREE, "--report", path, *more)
    with open(path, "rb") as f:
        return f.read()


def exported(window, name):
    """The window's CSV, exported with the keyboard alone: Alt+X, the file's
    name typed in the dialog, Enter."""
    path = os.path.join(WORK, name)
    keys("alt+x")
    time.sleep(1)  # the dialog takes the keyboard
    type_text(path)
    keys("Return")
    until("no CSV exported to " + path, lambda: None if os.path.exists(path) else "not yet")
    # With no window manager here, the keyboard goes back to the window
    # as one would give it back when the dialog closes.
    window.focus()
    with open(path, "rb") as f:
        return f.read()


def test_manifest():
    manifest, intact = damaged_tree()
    result = checked(manifest)
    if result["other_form"] != 1:
        raise Failure("--json counts %r names of another form, not the one made" % result["other_form"])
    # Started with both: checked at once.
    window = Window(manifest, TREE)
    try:
        controls_are_named(window)
        check_shows(window, "manifest and folder as arguments: the table and summary are --json's", result, intact)
        damaged = next(r for r in window.rows() if r["Situação"] == "danificado")
        with open(os.path.join(TREE, "damaged"), "rb") as f:
            data = f.read()
        if damaged["Encontrado"] != "%08X" % zlib.crc32(data) or damaged["Esperado"] == damaged["Encontrado"]:
            raise Failure("the damaged file's row says %r, its CRC is %08X" % (damaged, zlib.crc32(data)))
        print("ok: the damaged row's CRC found is the file's")
        csv = exported(window, "window.csv")
        if csv != report(manifest):
            raise Failure("the window's CSV differs from --report's:\n%r\n%r" % (csv, report(manifest)))
        if csv.count(b",yes\r\n") != result["other_form"]:
            raise Failure("the CSV marks %d names of another form, --json %d"
                          % (csv.count(b",yes\r\n"), result["other_form"]))
        print("ok: the CSV exported with Alt+X is --report's, the name of another form marked")
        # Every row, asked with Alt+O: the check runs again keeping the matches.
        keys("alt+o")

        def every_row():
            rows = window.rows()
            matched = sum(r["Situação"] == "confere" for r in rows)
            return None if matched == intact else "%d rows, %d of them matches, not %d (status %r, %s)" % (
                len(rows), matched, intact, window.status(), window.state_of("check box", "Todas as linhas"))
        until("Alt+O asks for every row", every_row)
        every = exported(window, "every.csv")
        if every != report(manifest, "--report-all"):
            raise Failure("every row's CSV differs from --report --report-all's")
        print("ok: Alt+O keeps the matches, and their CSV is --report --report-all's")
    finally:
        window.close()

    # Started with the list alone: the folder typed, Enter.
    window = Window(manifest)
    try:
        keys("alt+a")
        type_text(TREE)
        keys("Return")
        check_shows(window, "the folder typed, then Enter: --json's", result, intact)
        # The tree changed again, the check run again from its button,
        # reached with Tab (past the folder's drive picker and chooser) and
        # pressed with Space.
        os.remove(os.path.join(TREE, "same"))
        keys("alt+a", "Tab", "Tab", "Tab", "space")
        check_shows(window, "Tab to Verificar, then Space: --json's of the tree changed", checked(manifest),
                    intact - 1)
        write("another", b"another")
        keys("alt+v")
        check_shows(window, "Alt+V: --json's of the tree changed again", checked(manifest), intact - 1)
    finally:
        window.close()


def test_foreign_lists():
    # Of another tool's: an SFV and a sha256sum list, of files of the tree
    # as it now stands, one of each changed after.
    listed = ["sub/deeper/two", "new", "damaged"]
    sfv = os.path.join(WORK, "copy.sfv")
    sums = os.path.join(WORK, "SHA256SUMS")
    with open(sfv, "w") as s, open(sums, "w") as h:
        s.write("; made by hand\n")
        for name in listed:
            with open(os.path.join(TREE, name), "rb") as f:
                data = f.read()
            s.write("%s %08X\n" % (name, zlib.crc32(data)))
            h.write("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name))
        s.write("not-there 0BADF00D\n")
        h.write("%s  not-there\n" % hashlib.sha256(b"").hexdigest())
    with open(os.path.join(TREE, "new"), "ab") as f:
        f.write(b"!")
    for listing, name in ((sfv, "a foreign SFV"), (sums, "a sha256sum list")):
        result = checked(listing)
        window = Window(listing, TREE)
        try:
            differ = {p for v in ("damaged", "modified", "changed", "missing", "unchecked") for p in result[v]}
            differ |= {u["path"] for u in result["unreadable"]} | {m["from"] for m in result["moved"]}
            matches = len(set(listed) - differ)
            if matches != 2 or result["files"] != len(listed) + 1:
                raise Failure("--json of %s counts %d matches, two files are as listed: %r" % (name, matches, result))
            check_shows(window, name + " and a folder as arguments: --json's", result, matches)
        finally:
            window.close()


def main():
    os.makedirs(TREE)
    try:
        test_manifest()
        test_foreign_lists()
    except Failure as failure:
        print("FAIL:", failure)
        with open(os.path.join(WORK, "verify.err"), "rb") as f:
            sys.stdout.write("--- stderr of pelorin-verify:\n" + f.read().decode(errors="replace")[-4000:])
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
