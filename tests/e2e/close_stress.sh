#!/usr/bin/env bash
# Closes the window at random moments of a scan, RUNS times (default 100):
# every run must end within 5 s, with status 0 and nothing on stderr.
# Usage: close_stress.sh PELORIN DRIVE_LETTER_TOOL [RUNS]
set -euo pipefail
pelorin=$1
drive_letter=$2
runs=${3:-100}
skip=77

[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root to mount the fixture drive"; exit $skip; }
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit $skip; }
done

work=$(mktemp -d /tmp/pelorin-close-XXXXXX)
drive="$work/drive"
mkdir "$drive"
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  umount -l "$drive" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mount -t tmpfs -o size=16m pelorin-close "$drive" || { echo "SKIP: cannot mount tmpfs"; exit $skip; }
# Many small files and one endless one: closes land in every phase.
mkdir -p "$drive/a/b"
for i in $(seq 200); do head -c $((i * 97)) /dev/urandom >"$drive/a/f$i"; done
truncate -s 1T "$drive/a/b/huge"
letter=$("$drive_letter" "$drive" | tr 'A-Z' 'a-z')

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")"
export XDG_RUNTIME_DIR="$work"

keys=(Escape alt+f)
for run in $(seq "$runs"); do
  (cd / && exec "$pelorin") >"$work/out.log" 2>"$work/err.log" &
  app_pid=$!
  window=$(xdotool search --sync --onlyvisible --name '^Pelorin$' | head -n 1)
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool key "$letter" Return
  # From right after Start to well into the scan.
  sleep "0.$(printf '%03d' $((RANDOM % 400)))"
  key=${keys[$((RANDOM % 2))]}
  xdotool key "$key"
  for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$app_pid" 2>/dev/null; then echo "FAIL: run $run still running 5 s after $key"; exit 1; fi
  status=0
  wait "$app_pid" || status=$?
  app_pid=
  [ "$status" -eq 0 ] || { echo "FAIL: run $run exited with $status after $key"; cat "$work/err.log"; exit 1; }
  if [ -s "$work/err.log" ]; then echo "FAIL: run $run printed:"; cat "$work/err.log"; exit 1; fi
done
echo "PASS: $runs closes mid-scan, each prompt, quiet and with status 0"
