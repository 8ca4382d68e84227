#!/usr/bin/env bash
# The built program in a real X window on a real mounted drive, driven by
# keystrokes: pick the drive by its letter, Enter, wait, Alt+C, and compare
# the clipboard with the CRC of the drive; then close the window mid-scan.
# Usage: window_e2e.sh PELORIN DRIVE_LETTER_TOOL PELORIN_SCAN
set -euo pipefail
pelorin=$1
drive_letter=$2
pelorin_scan=$3
needs="xclip rhash"
drive_size=64m
drive_fs=btrfs
source "$(dirname "$0")/common.sh"

mkdir -p "$drive/sub/deeper" "$drive/.hidden"
head -c 1000000 /dev/urandom >"$drive/one"
head -c 16384 /dev/urandom >"$drive/sub/exact"
head -c 12345 /dev/urandom >"$drive/sub/deeper/three"
echo "dot" >"$drive/.hidden/file"
: >"$drive/empty"
expected=$(find "$drive" -xdev -type f -print0 | xargs -0 cat | rhash --crc32 - | tail -n 1 | awk '{print toupper($NF)}')
letter=$("$drive_letter" "$drive" | tr 'A-Z' 'a-z')

fail() {
  echo "FAIL: $*"
  echo "--- stderr of pelorin:"; cat "$work/err.log"
  exit 1
}

# 1. Pick the drive, start with Enter, copy with Alt+C when done. The program
# reads no command line: Qt's own options neither retitle nor mirror it.
# The mount table is this script's own (common.sh): the letter asked of it
# is the one the window shows.
start_pelorin_in / -qwindowtitle Outro -reverse
letter=$("$drive_letter" "$drive" | tr 'A-Z' 'a-z')
xdotool key "$letter"
xdotool key Return
got=$(copied_crc)
[ "$got" = "$expected" ] || fail "clipboard holds '$got', the drive's CRC is $expected (drive $letter:)"
echo "ok: clipboard $got equals the drive's CRC"
read -r from_terminal _ scanned < <("$pelorin_scan" -q "$letter:")
[ "$scanned" = "$drive" ] || fail "pelorin-scan $letter: scanned $scanned, not the drive"
[ "$from_terminal" = "$got" ] || fail "pelorin-scan $letter: says $from_terminal, the window $got"
echo "ok: pelorin-scan $letter: gives the window's CRC"
close_with_escape || fail "exit status $? after Esc"

# 2. Close during a scan: the program ends at once, with status 0 and quietly.
fallocate -l 1T "$drive/huge"
for round in 1 2 3; do
  start_pelorin_in /
  letter=$("$drive_letter" "$drive" | tr 'A-Z' 'a-z')
  xdotool key "$letter"
  xdotool key Return
  sleep 0.$((RANDOM % 9 + 1))
  if [ $((round % 2)) -eq 1 ]; then xdotool key Escape; else xdotool key alt+f; fi
  window_gone "$window" || fail "window still shown 5 s after closing mid-scan (round $round)"
  status=0
  program_ended || status=$?
  [ "$status" -eq 0 ] || fail "exit status $status after closing mid-scan (round $round)"
  if grep -Ei "terminate called|QThread|abort|Segmentation" "$work/err.log"; then fail "error output on the way out"; fi
  echo "ok: closed mid-scan, round $round"
done
echo "PASS"
