#!/usr/bin/env bash
# Runs COMMAND in a mount table of its own, as root: nothing mounted or
# unmounted elsewhere reaches it (drive letters follow the table: a mount
# of anyone's listed before a test's drive, gone meanwhile, moves its
# letter), and whatever COMMAND mounts goes with it, however it ends. The
# copies of others' scratch and removable mounts are let go at once: held
# here, theirs could not end while COMMAND runs. Not as root, or where no
# mount namespace can be made, COMMAND runs in the machine's table.
# Usage: own_mounts.sh COMMAND [ARG...]
set -euo pipefail
if [ "${PELORIN_OWN_MOUNTS:-}" != 1 ]; then
  if [ "$(id -u)" -eq 0 ] && unshare --mount --propagation private true 2>/dev/null; then
    PELORIN_OWN_MOUNTS=1 exec unshare --mount --propagation private -- "$BASH" "$0" "$@"
  fi
  exec "$@"
fi
while IFS= read -r place; do
  place=$(printf '%b' "$place")
  case $place in /tmp/?* | /var/tmp/?* | /media/?* | /run/media/?*) umount -l "$place" 2>/dev/null || true ;; esac
done < <(findmnt -rn -o TARGET)
exec "$@"
