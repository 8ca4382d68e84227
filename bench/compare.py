#!/usr/bin/env python3
"""Side-by-side measurements of Pelorin against its baselines, as ratios of
medians taken in one run (the machine is shared and noisy: absolute times
mean little, ratios measured together do).

Usage: compare.py [--runs N] [--idle-seconds S] [--skip-window] [--skip-cold]
                  [--only-holes] [--only-order] [--baseline-build DIR]
                  [--only-baseline] [--only-floors] [--only-hashes] [--only-verify] [--only-update] [--only-rolling]
                  [--only-baseline] [--only-floors] [--only-hashes] [--only-verify] [--only-update]
                  [--only-loop-compare]
                  [--tiny-files N]
                  DATA_DIR BUILD_DIR
DATA_DIR holds the data sets of make_datasets.py (built there if missing);
BUILD_DIR is a build of this project (scripts/test leaves one in build/test).
Cold-cache runs, the tmpfs drive, the sparse files (on tmpfs, ext4, xfs and
btrfs mounted here) and the window need root, Xvfb and xdotool. With
--baseline-build, the plain scan (the 100k tree and the 2 GiB file warm,
the 100k tree and /usr cold) is also compared with an earlier build's.
The floors (bench/bare_walker, bench/memory_pass, dd iflag=direct, rhash)
build the sets tiny1m and ten when they first run; --tiny-files N makes and
reads a set of N tiny files instead, for a quick run.
"""
import argparse
import os
import sys

from comparisons import datasets
from comparisons.baseline import baseline_section
from comparisons.crc import crc_section
from comparisons.floors import floors_section
from comparisons.hashes import hashes_section
from comparisons.holes import holes_sections
from comparisons.loop_compare import loop_compare_section
from comparisons.manifest import manifest_section
from comparisons.order import order_section
from comparisons.report import Report
from comparisons.resume import resume_large_section, resume_section
from comparisons.rolling import rolling_section
from comparisons.scan import scan_sections
from comparisons.update import update_section
from comparisons.verify import verify_section
from comparisons.window import window_sections


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("data")
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle-seconds", type=int, default=60)
    parser.add_argument("--skip-window", action="store_true")
    parser.add_argument("--skip-cold", action="store_true")
    parser.add_argument("--only-window", action="store_true")
    parser.add_argument("--only-holes", action="store_true")
    parser.add_argument("--only-order", action="store_true")
    parser.add_argument("--only-resume", action="store_true")
    parser.add_argument("--only-rolling", action="store_true",
                        help="only a rolling check's bookkeeping against a plain check, warm")
    parser.add_argument("--only-verify", action="store_true",
                        help="only the verify window's check, its memory for a million files, and --compare "
                        "(warm, then cold on two loop devices, as root)")
    parser.add_argument("--only-loop-compare", action="store_true",
                        help="only --compare of two copies on two loop devices, cold, against --manifest then "
                        "--check (as root)")
    parser.add_argument("--only-update", action="store_true",
                        help="only --update after touching 1 %% of tree100k against a fresh --manifest (as root)")
    parser.add_argument("--baseline-build", help="an earlier build, to compare the plain scan with")
    parser.add_argument("--only-baseline", action="store_true", help="only the comparison with --baseline-build")
    parser.add_argument("--only-floors", action="store_true",
                        help="only the scan against its floors (naive and direct readers, a bare walker, a pass in "
                        "memory, rhash) and the cost of --manifest and --check")
    parser.add_argument("--only-hashes", action="store_true",
                        help="only the strong hashes against b3sum and openssl, and the tree against their floor")
    parser.add_argument("--tiny-files", type=int, default=1_000_000,
                        help="how many tiny files the bare walker's set has (1,000,000 unless a quick run asks fewer)")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.data = os.path.abspath(args.data)
    is_root = os.geteuid() == 0

    needed = ["big", "tree100k"] if args.only_baseline or args.only_floors or args.only_hashes else []
    datasets.make(args.data, ["tree100k"] if args.only_verify or args.only_update or args.only_rolling
                  or args.only_loop_compare else needed)
    report = Report()
    if args.only_update:
        update_section(args.data, args.build, args.runs, report)
        return 0
    if args.only_verify:
        verify_section(args.data, args.build, args.runs, report)
        loop_compare_section(args.data, args.build, args.runs, report)
        return 0
    if args.only_loop_compare:
        loop_compare_section(args.data, args.build, args.runs, report)
        return 0
    if args.only_hashes:
        hashes_section(args.data, args.build, args.runs, report)
        return 0
    if args.only_floors:
        floors_section(args.data, args.build, args.runs, is_root and not args.skip_cold, args.tiny_files, True, report)
        return 0
    if args.only_rolling:
        rolling_section(args.data, args.build, args.runs, report)
        return 0
    if args.only_resume:
        resume_section(args.data, args.build, report)
        resume_large_section(args.data, args.build, args.baseline_build and os.path.abspath(args.baseline_build),
                             report)
        return 0
    if args.only_order:
        order_section(args.data, args.build, args.runs, report)
        manifest_section(args.data, args.build, args.runs, report)
        return 0
    if args.baseline_build:
        baseline_section(args.data, args.build, os.path.abspath(args.baseline_build), args.runs,
                         is_root and not args.skip_cold, report)
    if args.only_baseline:
        return 0
    if is_root and not args.only_window:
        holes_sections(args.build, args.runs, report)
    if args.only_holes:
        return 0
    if not args.only_window:
        crc_section(args.build, report)
        scan_sections(args.data, args.build, args.runs, is_root and not args.skip_cold, report)
        order_section(args.data, args.build, args.runs, report)
        manifest_section(args.data, args.build, args.runs, report)
        floors_section(args.data, args.build, args.runs, is_root and not args.skip_cold, args.tiny_files, False,
                       report)
        hashes_section(args.data, args.build, args.runs, report)
        if is_root:
            update_section(args.data, args.build, args.runs, report)
        rolling_section(args.data, args.build, args.runs, report)
        if is_root and not args.skip_cold:
            resume_section(args.data, args.build, report)
            resume_large_section(args.data, args.build,
                                 args.baseline_build and os.path.abspath(args.baseline_build), report)
    if not args.skip_window:
        window_sections(args.build, args.runs, args.idle_seconds, report)
    return 0


if __name__ == "__main__":
    sys.exit(main())
