#!/usr/bin/env bash
# Closes the window at random moments of a scan, RUNS times (default 100):
# every window must be gone within 5 s, and the program end with status 0
# and nothing on stderr.
# Usage: close_stress.sh PELORIN DRIVE_LETTER_TOOL [RUNS]
set -euo pipefail
pelorin=$1
drive_letter=$2
runs=${3:-100}
needs=""
drive_size=16m
drive_fs=btrfs
source "$(dirname "$0")/common.sh"

# Many small files and one endless one: closes land in every phase.
mkdir -p "$drive/a/b"
for i in $(seq 200); do head -c $((i * 97)) /dev/urandom >"$drive/a/f$i"; done
fallocate -l 1T "$drive/a/b/huge"
letter=$("$drive_letter" "$drive" | tr 'A-Z' 'a-z')

keys=(Escape alt+f)
for run in $(seq "$runs"); do
  (cd / && exec "$pelorin") >"$work/out.log" 2>"$work/err.log" &
  app_pid=$!
  window=$(wait_for_window)
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool key "$letter" Return
  # From right after Start to well into the scan.
  sleep "0.$(printf '%03d' $((RANDOM % 400)))"
  key=${keys[$((RANDOM % 2))]}
  xdotool key "$key"
  window_gone "$window" || { echo "FAIL: run $run: the window still shown 5 s after $key"; exit 1; }
  status=0
  program_ended || status=$?
  [ "$status" -eq 0 ] || { echo "FAIL: run $run exited with $status after $key"; cat "$work/err.log"; exit 1; }
  if [ -s "$work/err.log" ]; then echo "FAIL: run $run printed:"; cat "$work/err.log"; exit 1; fi
done
echo "PASS: $runs closes mid-scan, each prompt, quiet and with status 0"
