#!/usr/bin/env bash
# The file systems Linux desktops really meet, each a real mount: ext4, xfs,
# btrfs (a nested subvolume, a snapshot, a second subvolume mounted at its
# own place) and overlayfs over two tmpfs, each with a file bind-mounted
# from elsewhere. On each, scan_bench and the window started inside the
# drive must give the oracle's CRC: the picker starts on the drive, Enter,
# Alt+C; then Enter again scans again and the window stays open.
# Usage: filesystems_e2e.sh PELORIN SCAN_BENCH DRIVE_LETTER_TOOL ORACLE_TOOL
set -euo pipefail
pelorin=$1
scan_bench=$2
drive_letter=$3
oracle=$4
needs="xclip"
drive_size=8m
source "$(dirname "$0")/common.sh"

# Unmounted innermost first, whatever happens; loop devices go with them.
mounts=()
unmount_all() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[i]}" 2>/dev/null || true; done
  mounts=()
}
trap 'unmount_all; cleanup' EXIT

fail() {
  echo "FAIL: $*"
  echo "--- stderr of pelorin:"; cat "$work/err.log" 2>/dev/null || true
  exit 1
}

# Files every kind gets: sizes around the read block, hidden ones, empty ones.
populate() {
  local d=$1
  mkdir -p "$d/sub/deeper" "$d/.hidden" "$d/empty-dir"
  head -c 1000000 /dev/urandom >"$d/one"
  head -c 16384 /dev/urandom >"$d/sub/exact"
  head -c 16385 /dev/urandom >"$d/sub/deeper/over"
  echo "dot" >"$d/.hidden/file"
  : >"$d/empty"
  # A file bind-mounted from another file system (as containers mount
  # /etc/hosts) is another drive's: never read.
  echo "not this drive's" >"$drive/foreign"
  : >"$d/hosts"
  mount --bind "$drive/foreign" "$d/hosts"
  mounts+=("$d/hosts")
}

# The loop image of a kind, mounted at $work/KIND, which `d` then names.
# (Not run in a subshell: `mounts` must learn of the mount.)
make_image() {
  local kind=$1 size=$2 mkfs=$3
  local image="$work/$kind.img"
  d="$work/$kind"
  command -v "${mkfs%% *}" >/dev/null || return 1
  mkdir -p "$d"
  truncate -s "$size" "$image"
  $mkfs "$image" >/dev/null 2>&1 || return 1
  mount -o loop "$image" "$d" || return 1
  mounts+=("$d")
}

# Enter, then the CRC from the clipboard.
scan_and_copy() {
  printf '' | xclip -selection clipboard
  xdotool key Return
  copied_crc
}

check_drive() {
  local kind=$1 d=$2
  read -r crc bytes < <("$oracle" "$d")
  local bench
  bench=$("$scan_bench" "$d") || fail "$kind: scan_bench failed: $bench"
  [[ "$bench" == "crc=$crc bytes=$bytes read_error=0 "* ]] || fail "$kind: scan_bench says '$bench', the oracle $crc $bytes"
  echo "ok: $kind: scan_bench $crc, $bytes bytes"

  local letter
  letter=$("$drive_letter" "$d") || fail "$kind: no drive letter for $d"
  start_pelorin_in "$d"
  local got
  got=$(scan_and_copy)
  [ "$got" = "$crc" ] || fail "$kind: the window's CRC is '$got', the oracle's $crc (drive ${letter,,}:)"
  got=$(scan_and_copy)
  kill -0 "$app_pid" 2>/dev/null || fail "$kind: Enter after a result closed the window"
  [ "$got" = "$crc" ] || fail "$kind: the second scan's CRC is '$got', the oracle's $crc"
  echo "ok: $kind: the window started inside drive ${letter,,}: gives $crc, twice"
  close_with_escape || fail "$kind: exit status $? after Esc"
}

tested=0
# kind, image size, mkfs command
for plain in "ext4 64M mkfs.ext4 -q -F" "xfs 512M mkfs.xfs -q -f"; do
  read -r kind size mkfs <<<"$plain"
  if make_image "$kind" "$size" "$mkfs"; then
    populate "$d"
    check_drive "$kind" "$d"
    tested=$((tested + 1))
  else
    echo "SKIP: $kind: cannot make or mount an image"
  fi
  unmount_all
done

if make_image btrfs 256M "mkfs.btrfs -q -f"; then
  populate "$d"
  btrfs -q subvolume create "$d/nested"
  head -c 300000 /dev/urandom >"$d/nested/inside"
  mkdir "$d/nested/dir" && echo "deep in a subvolume" >"$d/nested/dir/file"
  btrfs -q subvolume snapshot "$d/nested" "$d/snapshot"
  echo "only in the snapshot" >"$d/snapshot/extra"
  btrfs -q subvolume create "$d/home"
  head -c 5000 /dev/urandom >"$d/home/own"
  mkdir -p "$work/home"
  mount -o "loop,subvol=home" "$work/btrfs.img" "$work/home"
  mounts+=("$work/home")
  # Subvolumes inside the drive are its directories, not other drives.
  read -r _ nested_bytes < <("$oracle" "$d")
  [ "$nested_bytes" -gt 1300000 ] || fail "btrfs: the oracle skipped the subvolumes ($nested_bytes bytes)"
  # The letters of one reading of the table: other programs' drives coming
  # and going between two readings may move them.
  letters=$("$drive_letter" "$d" "$d/nested/dir" "$work/home") ||
    fail "btrfs: the drive, its nested subvolume or the second subvolume mounted on its own has no letter"
  read -r -d '' drive_l nested_l home_l <<<"$letters" || true
  [ "$nested_l" = "$drive_l" ] || fail "btrfs: a directory in a nested subvolume is not on the drive"
  [ "$home_l" != "$drive_l" ] || fail "btrfs: the second subvolume shares the drive's letter"
  check_drive btrfs "$d"
  check_drive "btrfs subvolume home" "$work/home"
  tested=$((tested + 1))
else
  echo "SKIP: btrfs: cannot make or mount an image (btrfs-progs)"
fi
unmount_all

mkdir -p "$work/lower" "$work/upper" "$work/overlay"
if mount -t tmpfs -o size=16m pelorin-lower "$work/lower" && mounts+=("$work/lower") &&
  mount -t tmpfs -o size=16m pelorin-upper "$work/upper" && mounts+=("$work/upper"); then
  populate "$work/lower"
  umount -l "$work/lower/hosts"
  mkdir -p "$work/upper/data" "$work/upper/work"
  if mount -t overlay pelorin-overlay -o "lowerdir=$work/lower,upperdir=$work/upper/data,workdir=$work/upper/work" \
    "$work/overlay"; then
    mounts+=("$work/overlay")
    head -c 40000 /dev/urandom >"$work/overlay/sub/exact"  # copied up
    echo "new in the upper layer" >"$work/overlay/sub/new"
    rm "$work/overlay/one"
    check_drive overlayfs "$work/overlay"
    tested=$((tested + 1))
  else
    echo "SKIP: overlayfs: cannot mount"
  fi
fi
unmount_all

[ "$tested" -gt 0 ] || { echo "SKIP: no file system could be made here"; exit $skip; }
echo "PASS ($tested kinds)"
