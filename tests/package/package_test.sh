#!/usr/bin/env bash
# Builds the .deb from a build tree, installs it with apt-get, validates its
# desktop entry and AppStream metadata, starts the installed program in a
# virtual X display, and removes the package again.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$1
skip=77
[ "$(id -u)" -eq 0 ] || { echo "SKIP: installing a package needs root"; exit $skip; }
for tool in apt-get cpack dpkg-shlibdeps desktop-file-validate appstreamcli Xvfb xdotool systemd-analyze; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit $skip; }
done
# One package test at a time on the machine (another checkout's run may be
# installing and removing the same package): waited for, as apt's lock is.
# The lock is taken on dpkg's own directory, root's, so that no file is made
# for it where another user could have left a link (dpkg's locks are of
# another kind and never meet it).
exec 9</var/lib/dpkg
flock -w 200 9 || { echo "FAIL: another package test held the machine's lock for 200 s"; exit 1; }
if dpkg-query -W -f='${Status}' pelorin 2>/dev/null | grep -q "install ok installed"; then
  echo "SKIP: a pelorin package is installed already; not touching it"
  exit $skip
fi

# Another apt-get on the machine may hold dpkg's lock for a while: wait for
# it rather than fail.
apt=(apt-get -o DPkg::Lock::Timeout=120)

work=$(mktemp -d /tmp/pelorin-package-XXXXXX)
chmod 755 "$work"  # apt's sandbox user reads the .deb from here
app_pid=
xvfb_pid=
installed=
cleanup() {
  [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "$installed" ] && DEBIAN_FRONTEND=noninteractive "${apt[@]}" remove -y -qq pelorin >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/pelorin_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[[ "$depends" == *libqt6widgets6* && "$depends" == *libc6* ]] || fail "library dependencies were not computed"

installed=yes
DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install"; }
[ -x /usr/bin/pelorin ] || fail "no /usr/bin/pelorin"
desktop-file-validate /usr/share/applications/org.pelorin.Pelorin.desktop || fail "desktop-file-validate"
# One main category of the menu, so that the entry shows in one place.
main_categories="AudioVideo Audio Video Development Education Game Graphics Network Office Science Settings System Utility"
categories=$(sed -n 's/^Categories=//p' /usr/share/applications/org.pelorin.Pelorin.desktop)
main=0
for category in ${categories//;/ }; do
  [[ " $main_categories " == *" $category "* ]] && main=$((main + 1))
done
[ "$main" -eq 1 ] || fail "the desktop entry has $main main categories: $categories"
# Debian's machine-readable copyright file, of the project's own license.
copyright=/usr/share/doc/pelorin/copyright
[ -f "$copyright" ] || fail "no $copyright"
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "$copyright is not in Debian's copyright format"
license=$(sed -n 's:.*<project_license>\(.*\)</project_license>.*:\1:p' /usr/share/metainfo/org.pelorin.Pelorin.metainfo.xml)
grep -qx "License: $license" "$copyright" || fail "$copyright does not give the project's license ($license)"
grep -qx 'Copyright: Pelorin developers' "$copyright" || fail "$copyright names no copyright holder"
appstreamcli validate --no-net /usr/share/metainfo/org.pelorin.Pelorin.metainfo.xml || fail "appstreamcli validate"
for size in 16 32 48 64 128 256; do
  [ -f "/usr/share/icons/hicolor/${size}x${size}/apps/org.pelorin.Pelorin.png" ] || fail "no ${size}px icon"
done
[ -f /usr/share/icons/hicolor/scalable/apps/org.pelorin.Pelorin.svg ] || fail "no scalable icon"

# The verify window, with its menu entry and the checksum files it opens.
[ -x /usr/bin/pelorin-verify ] || fail "no /usr/bin/pelorin-verify"
desktop-file-validate /usr/share/applications/org.pelorin.Verify.desktop || fail "desktop-file-validate (verify)"
grep -q '^MimeType=.*text/x-sfv;' /usr/share/applications/org.pelorin.Verify.desktop || fail "the verify entry opens no .sfv"
[ -f /usr/share/mime/packages/pelorin-verify.xml ] || fail "no MIME types of the checksum files"

# The terminal program, with its manual page, from the installed package.
[ "$(/usr/bin/pelorin-scan --version)" = "pelorin-scan $(dpkg-query -W -f='${Version}' pelorin)" ] ||
  fail "pelorin-scan --version says '$(/usr/bin/pelorin-scan --version)'"
[ -f /usr/share/man/man1/pelorin-scan.1.gz ] || fail "no manual page"
zcat /usr/share/man/man1/pelorin-scan.1.gz | grep -q '^\.SH EXIT STATUS' || fail "the manual page is not pelorin-scan's"
mkdir -p "$work/tree/sub"
printf 'abc' >"$work/tree/sub/file"
expected=$(python3 -c 'import zlib; print("%08X" % zlib.crc32(b"abc"))')
[ "$(/usr/bin/pelorin-scan -q "$work/tree")" = "$expected  3  $work/tree" ] || fail "pelorin-scan of a known tree"

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")" XDG_RUNTIME_DIR="$work"
(cd / && exec /usr/bin/pelorin) >"$work/out.log" 2>"$work/err.log" &
app_pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Pelorin$' | head -n 1) || true
[ -n "$window" ] || { cat "$work/err.log"; fail "the installed program showed no window"; }
xdotool key --window "$window" Escape >/dev/null 2>&1 || true
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
app_pid=

# The units that check a drive on a schedule, where systemd looks for them,
# accepted by it for an instance with the installed pelorin-scan.
units=/usr/lib/systemd/system
for unit in pelorin-check@.service pelorin-check@.timer; do
  [ -f "$units/$unit" ] || fail "no $units/$unit"
done
grep -qx 'ExecStart=/usr/bin/pelorin-scan .*' "$units/pelorin-check@.service" || fail "the service runs no /usr/bin/pelorin-scan"
instance=$(systemd-escape --path /srv/data)
verified=$(systemd-analyze verify --man=no "$units/pelorin-check@$instance.service" "$units/pelorin-check@$instance.timer" 2>&1) ||
  fail "systemd-analyze verify: $verified"
[ -z "$verified" ] || fail "systemd-analyze verify: $verified"
[ -f /usr/share/doc/pelorin/scheduling.md ] || fail "no scheduling guide"

DEBIAN_FRONTEND=noninteractive "${apt[@]}" remove -y -qq pelorin >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get remove"; }
installed=
[ ! -e /usr/bin/pelorin ] || fail "/usr/bin/pelorin is still there after removal"
[ ! -e /usr/bin/pelorin-scan ] || fail "/usr/bin/pelorin-scan is still there after removal"
[ ! -e /usr/share/applications/org.pelorin.Pelorin.desktop ] || fail "the desktop entry is still there"
[ ! -e /usr/lib/systemd/system/pelorin-check@.service ] || fail "the service is still there"
echo "PASS: built, installed, validated, started and removed $(basename "$deb")"
