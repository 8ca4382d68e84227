#!/usr/bin/env bash
# Runs the manifest reader's fuzzer for a bounded time, seeded with real
# manifests: of a tree of hostile names, of one with a directory that could
# not be read (an incomplete manifest), and of the sources by name.
# Usage: run_fuzzer.sh PELORIN_SCAN MANIFEST_FUZZER SECONDS
set -euo pipefail
scan=$1 fuzzer=$2 seconds=$3
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/pelorin-fuzz-XXXXXX)
trap 'chmod -R u+rwX "$work"; rm -rf "$work"' EXIT
mkdir -p "$work/seeds" "$work/corpus" "$work/tree/sub" "$work/tree/closed"
printf 'a' >"$work/tree/;leading"
printf 'bb' >"$work/tree/sub/new
line"
printf 'ccc' >"$work/tree/sub/"$'esc\x1b[31m'
printf 'dddd' >"$work/tree/sub/"$'latin1 \xe9'
printf 'e' >"$work/tree/closed/inside"
"$scan" -q --manifest "$work/seeds/hostile.sfv" "$work/tree"
"$scan" -q --order name --manifest "$work/seeds/sources.sfv" "$source_dir/cli"
chmod 0 "$work/tree/closed"
if [ "$(id -u)" -eq 0 ]; then  # root reads everything: as another user
  chmod o+rx "$work" "$work/tree" "$work/tree/sub"
  setpriv --reuid=65534 --regid=65534 --clear-groups "$scan" -q --manifest - "$work/tree" \
    >"$work/seeds/incomplete.sfv" || true
else
  "$scan" -q --manifest - "$work/tree" >"$work/seeds/incomplete.sfv" || true
fi
grep -q '^; incomplete: ' "$work/seeds/incomplete.sfv"
"$fuzzer" -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 "$work/corpus" "$work/seeds" 2>&1 |
  tail -n 4
