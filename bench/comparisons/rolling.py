"""A rolling check's bookkeeping: what its budget and its cycle's state
cost over a plain check of the same files."""
import json
import os
import shutil
import tempfile

from .runner import alternate, timed


def rolling_section(data, build, runs, report):
    """tree100k warm: one rolling run whose budget is larger than the tree,
    so that it completes its cycle at once, against a plain --check of the
    same files, alternated. Each run of either begins with no journal, as
    the first run of a cycle and an uninterrupted check do."""
    scan = os.path.join(build, "cli/pelorin-scan")
    where = tempfile.mkdtemp(prefix="pelorin-rolling-bench-")
    tree = os.path.join(data, "tree100k")
    try:
        manifest = os.path.join(where, "tree100k.pelorin")
        # Through the cache: the warm tree read from memory, where the
        # bookkeeping is the largest share of the time. The manifest's run
        # warms it.
        through = ["--cached"]
        timed([scan, "-q", "--manifest", manifest] + through + [tree])
        runs_made = [0]

        def fresh_state():
            runs_made[0] += 1
            state = os.path.join(where, "state%d" % runs_made[0])
            os.mkdir(state, 0o700)
            os.environ["XDG_STATE_HOME"] = state

        def rolling():
            seconds, out = timed([scan, "-q", "--json", "--check", manifest, "--max-bytes", "1P"] + through + [tree])
            if not json.loads(out)["rolling"]["complete"]:
                raise RuntimeError("the rolling run did not complete its cycle")
            return seconds

        saved = os.environ.get("XDG_STATE_HOME")
        try:
            ratio, t_rolling, t_plain = alternate(
                rolling, lambda: timed([scan, "-q", "--check", manifest] + through + [tree])[0], runs,
                before=fresh_state)
        finally:
            if saved is None:
                os.environ.pop("XDG_STATE_HOME", None)
            else:
                os.environ["XDG_STATE_HOME"] = saved
        report.add("rolling: tree100k warm (page cache), one run of a whole cycle / --check",
                   "%.3fx (rolling %.3fs, check %.3fs)" % (ratio, t_rolling, t_plain), "<= 1.05x")
    finally:
        shutil.rmtree(where)
