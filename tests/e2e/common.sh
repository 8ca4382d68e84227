# Shared by the end-to-end scripts: a mount table of the script's own, a
# tmpfs drive (or, with drive_fs=btrfs, one with room for long files), a
# virtual X display, and cleanup of all of them on every way out. Source it
# after setting `needs` (the tools required) and `drive_size`; it sets work,
# drive, DISPLAY, app_pid.
skip=77
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root to mount the fixture drive"; exit $skip; }
for tool in Xvfb xdotool unshare findmnt $needs; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit $skip; }
done

# Letters follow the mount table: a mount of anyone's before the drive's,
# gone after the window read the table, moves the drive's letter in a table
# read anew (a tool's, the next window's) but not in the window's, which
# keeps its letters. So the script runs in a mount table of its own.
if [ "${PELORIN_OWN_MOUNTS:-}" != 1 ]; then
  unshare --mount --propagation private true 2>/dev/null || { echo "SKIP: cannot make a mount namespace"; exit $skip; }
  exec "$(dirname "$0")/../own_mounts.sh" "$BASH" "$0" "$@"
fi

work=$(mktemp -d /tmp/pelorin-e2e-XXXXXX)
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
# A time limit's TERM, or ^C, still cleans up.
trap 'exit 143' TERM
trap 'exit 130' INT

if [ "${drive_fs:-tmpfs}" = btrfs ]; then
  # A btrfs of its own, where a long file is allocated at once in no memory
  # or space: it reads as zeros, and no scan skips it as it skips a hole.
  truncate -s 4T "$work/drive.img"
  { mkfs.btrfs -q -f "$work/drive.img" >/dev/null 2>&1 && mount -o loop "$work/drive.img" "$drive"; } ||
    { echo "SKIP: cannot mount btrfs"; exit $skip; }
else
  mount -t tmpfs -o "size=$drive_size" pelorin-e2e "$drive" || { echo "SKIP: cannot mount tmpfs"; exit $skip; }
fi

# Xvfb says its display once it is ready: waited for with room for a loaded
# machine, and started again should it end without one. It never resets:
# by default it does each time its last client leaves, and refuses a client
# that connects meanwhile, as the next window or xdotool can.
for _ in 1 2 3; do
  exec 3>"$work/display"
  Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -dpi 96 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 300); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$work/display" ] && break
  kill "$xvfb_pid" 2>/dev/null || true
done
[ -s "$work/display" ] || { echo "FAIL: Xvfb gave no display:"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"
export XDG_RUNTIME_DIR="$work"

# Microseconds since the epoch: the waits below are bounded by the clock,
# not by a count of tries that a loaded machine stretches.
now_us() { echo "${EPOCHREALTIME//[.,]/}"; }

# The id of the shown window of the program just started (app_pid), polled
# every 20 ms; fails after 20 s rather than hang.
wait_for_window() {
  local id deadline=$(($(now_us) + 20000000))
  until id=$(xdotool search --onlyvisible --pid "$app_pid" --name '^Pelorin$' 2>/dev/null | head -n 1) && [ -n "$id" ]; do
    if (($(now_us) > deadline)) || ! kill -0 "$app_pid" 2>/dev/null; then
      echo "FAIL: no Pelorin window appeared" >&2
      cat "$work"/err.log >&2 2>/dev/null
      exit 1
    fi
    sleep 0.02
  done
  echo "$id"
}

# Gives the window the keyboard, as a window manager would: the window is
# then the active one, which Alt shortcuts need.
focus_window() {
  xdotool windowfocus --sync "$1" || { echo "FAIL: the window $1 could not take the keyboard" >&2; exit 1; }
}

# Starts the program in directory $1 with any further arguments, and waits
# for its window to take the keyboard.
start_pelorin_in() {
  local dir=$1
  shift
  (cd "$dir" && exec "$pelorin" "$@") >"$work/out.log" 2>"$work/err.log" &
  app_pid=$!
  window=$(wait_for_window)
  focus_window "$window"
  sleep 0.3
}

# What the user sees of a close: the window no longer shown, within 5 s.
window_gone() {
  local window=$1 deadline=$(($(now_us) + 5000000))
  while [[ $(xwininfo -id "$window" 2>/dev/null) == *IsViewable* ]]; do
    (($(now_us) <= deadline)) || return 1
    sleep 0.02
  done
}

# Waits for the program to end, with room for a loaded machine (60 s);
# returns its exit status, 124 if it is still running.
program_ended() {
  local deadline=$(($(now_us) + 60000000))
  while kill -0 "$app_pid" 2>/dev/null; do
    (($(now_us) <= deadline)) || return 124
    sleep 0.02
  done
  local status=0
  wait "$app_pid" || status=$?
  app_pid=
  return "$status"
}

# Presses Esc and waits for the program to end; returns its exit status,
# 124 if it is still running a minute later.
close_with_escape() {
  xdotool key Escape
  program_ended
}

# Presses Alt+C until the clipboard holds a CRC (for up to 40 s); echoes it.
copied_crc() {
  local got=
  for _ in $(seq 200); do
    sleep 0.1
    xdotool key alt+c
    sleep 0.1
    got=$(xclip -o -selection clipboard 2>/dev/null || true)
    [[ "$got" =~ ^[0-9A-F]{8}$ ]] && break
  done
  echo "$got"
}
