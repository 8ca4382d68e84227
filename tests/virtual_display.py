"""A virtual X display (Xvfb) for driving windows from a script."""
import os
import shutil
import subprocess
import tempfile
import time


class VirtualDisplay:
    """Starts Xvfb on a free display at 96 dpi; `env` is the environment that
    reaches it. Ends it on leaving the `with` block."""

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="pelorin-x-")
        # The display number comes through a file: Xvfb writes it again at
        # each server reset, and a closed pipe would kill it with SIGPIPE.
        path = os.path.join(self.dir, "display")
        with open(path, "w") as out:
            self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(out.fileno()), "-noreset", "-screen", "0",
                                          "1024x768x24", "-dpi", "96", "-nolisten", "tcp"],
                                         pass_fds=(out.fileno(),), stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
        number = ""
        for _ in range(200):
            with open(path) as f:
                number = f.read().strip()
            if number:
                break
            time.sleep(0.05)
        self.env = dict(os.environ, DISPLAY=":" + number, XDG_RUNTIME_DIR=self.dir)
        return self

    def __exit__(self, *exc):
        self.xvfb.terminate()
        self.xvfb.wait()
        shutil.rmtree(self.dir, ignore_errors=True)
