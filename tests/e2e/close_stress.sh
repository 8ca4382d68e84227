#!/usr/bin/env bash
# Closes the window at moments spread over every phase of a scan, RUNS times
# (default 60): every window must be gone within 5 s, and the program end
# with status 0 and nothing on stderr.
# Usage: close_stress.sh PELORIN DRIVE_LETTER_TOOL [RUNS]
set -euo pipefail
pelorin=$1
drive_letter=$2
runs=${3:-60}
needs=""
drive_size=16m
drive_fs=btrfs
source "$(dirname "$0")/common.sh"

# Many small files and one endless one: closes land in every phase.
mkdir -p "$drive/a/b"
for i in $(seq 200); do head -c $((i * 97)) /dev/urandom >"$drive/a/f$i"; done
fallocate -l 1T "$drive/a/b/huge"
# Asked once: in this script's own mount table (common.sh) the drive keeps
# its letter in every window.
letter=$("$drive_letter" "$drive" | tr 'A-Z' 'a-z')

# The close follows Enter in one xdotool call, `pause` ms later. Odd runs
# press Esc within 20 ms of Enter, where the worker starts and asks the
# drive's space (some 12 ms) and then lists and reads the small files (some
# 4 ms): a run of the script closes in each of those several times. Even
# runs close up to 400 ms into the endless file, by Esc and by Alt+F in
# turns; Alt+F can land nowhere earlier, as Qt clicks a mnemonic's button
# 100 ms after the press.
keys=(Escape alt+f)
for run in $(seq "$runs"); do
  (cd / && exec "$pelorin") >"$work/out.log" 2>"$work/err.log" &
  app_pid=$!
  window=$(wait_for_window)
  focus_window "$window"
  if ((run % 2)); then
    pause=$((RANDOM % 20)) key=Escape
  else
    pause=$((20 + RANDOM % 380)) key=${keys[$((run / 2 % 2))]}
  fi
  xdotool key --delay 0 "$letter" Return sleep "$(printf '0.%03d' "$pause")" key --delay 0 "$key"
  window_gone "$window" || { echo "FAIL: run $run: the window still shown 5 s after $key, $pause ms after Enter"; exit 1; }
  status=0
  program_ended || status=$?
  [ "$status" -eq 0 ] || { echo "FAIL: run $run exited with $status after $key, $pause ms after Enter"; cat "$work/err.log"; exit 1; }
  if [ -s "$work/err.log" ]; then echo "FAIL: run $run printed, after $key $pause ms after Enter:"; cat "$work/err.log"; exit 1; fi
done
echo "PASS: $runs closes mid-scan, each prompt, quiet and with status 0"
