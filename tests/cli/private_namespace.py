"""A mount namespace of its own for the tests of manifests as an adversary
meets them, as root: a /dev and a /tmp of its own, so that nothing the
tests try can touch the machine's.

Entered by such a test before it imports cli_support, whose programs are
then the copies in the namespace:
  private_namespace.enter()
  import cli_support
"""
import os
import shutil
import stat
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def enter_private_namespace():
    """Runs the test again in a mount namespace of its own, with the
    programs copied to a tmpfs there, a fresh /tmp and a /dev of a few
    nodes. Returns only inside it."""
    if os.environ.get("PELORIN_PRIVATE_NAMESPACE") == "1":
        return
    os.environ["PELORIN_PRIVATE_NAMESPACE"] = "1"
    os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable] + sys.argv)


def set_up_namespace():
    """Inside the namespace: the programs and the shared test module out of
    the way of the new /tmp (the sources and the build may lie under it),
    then /tmp and /dev replaced. Returns where the module now is."""
    tools = "/run/pelorin-manifest-test"
    os.makedirs(tools, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "tools", tools], check=True)
    programs = []
    for program in sys.argv[1:]:
        copy = os.path.join(tools, os.path.basename(program))
        shutil.copy2(program, copy)
        programs.append(copy)
    sys.argv[1:] = programs
    shutil.copy2(os.path.join(HERE, "cli_support.py"), tools)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmp", "/tmp"], check=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=755", "dev", "/dev"], check=True)
    for name, minor in (("null", 3), ("zero", 5), ("full", 7), ("random", 8), ("urandom", 9)):
        os.mknod("/dev/" + name, 0o666 | stat.S_IFCHR, os.makedev(1, minor))
    os.mknod("/dev/fuse", 0o666 | stat.S_IFCHR, os.makedev(10, 229))
    for name, fd in (("stdin", 0), ("stdout", 1), ("stderr", 2)):
        os.symlink("/proc/self/fd/%d" % fd, "/dev/" + name)
    os.symlink("/proc/self/fd", "/dev/fd")
    return tools



def enter():
    """As root, runs the test again in a namespace of its own and returns
    there, with cli_support to be imported from its copy; elsewhere returns
    at once."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return
    enter_private_namespace()
    sys.path.insert(0, set_up_namespace())
