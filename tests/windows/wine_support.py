"""What the Windows end-to-end tests share: Wine run as they run it, its
server kept, the oracle, a tree of files, and the virtual display with the
X tools that drive Wine's windows."""
import os
import platform
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from virtual_display import VirtualDisplay  # noqa: E402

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
