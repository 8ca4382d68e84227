#!/usr/bin/env bash
# The verify window in a real X window, driven by keys and read through
# AT-SPI (see verify_e2e.py), on a tmpfs drive of its own, as nobody: root
# reads what chmod forbids, and the unreadable file must stay unreadable.
# Its D-Bus session, with the accessibility bus started in it on request,
# and every program of the run live in a process namespace of their own,
# all ended with it however the run ends.
# Usage: verify_e2e.sh PELORIN_VERIFY PELORIN_SCAN
set -euo pipefail
verify=$1
pelorin_scan=$2
needs="setpriv dbus-run-session dbus-send"
drive_size=16m
source "$(dirname "$0")/common.sh"

# Debian's python3 has the bindings; a python3 first on the PATH may not.
python=
for candidate in /usr/bin/python3 python3; do
  if "$candidate" -c 'import pyatspi' 2>/dev/null; then python=$candidate; break; fi
done
[ -n "$python" ] || { echo "SKIP: no python3 with pyatspi (Debian's python3-pyatspi)"; exit $skip; }
[ -e /usr/share/dbus-1/services/org.a11y.Bus.service ] ||
  { echo "SKIP: no AT-SPI bus to start (Debian's at-spi2-core)"; exit $skip; }

nobody=65534
chown "$nobody:$nobody" "$drive"
mkdir -m 700 "$work/runtime"
chown "$nobody:$nobody" "$work/runtime"
chmod 755 "$work"
status=0
# The screen reader's switch, as Orca turns it: the toolkit then speaks on
# the accessibility bus, which the session starts on this first request.
# --kill-child: a time limit's TERM to this script ends them all.
unshare --pid --fork --kill-child -- setpriv --reuid=$nobody --regid=$nobody --clear-groups \
  env HOME="$work/runtime" XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=0 \
  dbus-run-session -- "$BASH" -c 'dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null &&
    exec "$@"' verify "$python" "$(dirname "$0")/verify_e2e.py" "$verify" "$pelorin_scan" "$drive" \
  2>"$work/session.log" || status=$?
[ "$status" -eq 0 ] || { echo "--- the session's errors:"; tail -n 40 "$work/session.log"; }
exit "$status"
