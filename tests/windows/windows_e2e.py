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
import os
import re
import shutil
import subprocess
import sys
import time

from wine_support import WINE, WINESERVER, fresh_server, oracle, make_tree, run, Checks, Display
from scan_cli_e2e import scan_cli
from verify_window_e2e import verify_window
from rolling_e2e import scheduled_checks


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
