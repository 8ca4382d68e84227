"""pelorin-verify.exe driven by the keyboard alone under Wine: a check, a
manifest made and a compare, each against pelorin-scan.exe."""
import os
import re
import shutil
import subprocess
import time

from wine_support import make_tree, run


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

