#!/usr/bin/env bash
# Runs the fuzzer of other tools' lists for a bounded time, seeded with
# lists written by rhash, md5sum, sha256sum (and its --tag) and b3sum of a
# tree of hostile names, a backslash and a line feed among them, each under
# every first byte's choice of name and --hash.
# Usage: run_list_fuzzer.sh LIST_FUZZER SECONDS
set -euo pipefail
fuzzer=$1 seconds=$2
work=$(mktemp -d /tmp/pelorin-fuzz-lists-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/seeds" "$work/corpus" "$work/tree/data/sub"
cd "$work/tree"
printf 'a' >"data/;leading"
printf 'bb' >"data/sub/new
line"
printf 'ccc' >'data/sub/back\slash'
printf 'dddd' >"data/sub/"$'esc\x1b[31m'
seed=0
for list in "rhash -r --sfv data" "md5sum data/* data/sub/*" "sha256sum data/* data/sub/*" \
  "sha256sum --tag data/* data/sub/*" "b3sum data/* data/sub/*" "sha512sum data/* data/sub/*"; do
  $list >"$work/list" 2>/dev/null || true
  for choice in 00 01 02 03 04 84 0c 8c 14 98; do
    { printf "\\x$choice"; cat "$work/list"; } >"$work/seeds/$((seed += 1))"
  done
done
cd - >/dev/null
"$fuzzer" -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 "$work/corpus" "$work/seeds" 2>&1 |
  tail -n 4
