#!/usr/bin/env bash
# Runs the exclusion patterns' fuzzer for a bounded time, each input within
# a time limit of its own: a pattern that took exponential time would meet
# it. Seeded with every form of pattern, and with those that once hung.
# Usage: run_exclusions_fuzzer.sh EXCLUSIONS_FUZZER SECONDS
set -euo pipefail
fuzzer=$1 seconds=$2
work=$(mktemp -d /tmp/pelorin-fuzz-exclusions-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/seeds" "$work/corpus"
long=$(printf 'a%.0s' $(seq 1 600))
deep=$(printf 'dd/%.0s' $(seq 1 60))
seed=0
for pair in "*.tmp|d/x.tmp" "/top/|top" "a/**/z|a/b/c/z" "**/cache/|x/cache" "a/**|a/b" \
  "[[:digit:]][[:upper:]]|5A" "[!a-c]x|dx" "[]a-]|-" "\\#x|#x" "!keep|keep" "sp\\  |sp " "a[b|a[b" \
  "*a*a*a*a*a*a*a*a*b|$long" "**/**/**/**/**/**/**/**/*d*d*d*b|$deep$long"; do
  printf '%s\n%s' "${pair%%|*}" "${pair#*|}" >"$work/seeds/$((seed += 1))"
done
"$fuzzer" -max_total_time="$seconds" -timeout=2 -max_len=4096 -print_final_stats=1 "$work/corpus" "$work/seeds" 2>&1 |
  tail -n 4
