# Debian 12 packages the project needs, and a helper that installs the
# missing ones. Sourced by the other scripts.

PELORIN_BUILD_PACKAGES="g++ cmake ninja-build pkg-config libicu-dev qt6-base-dev qt6-qpa-plugins fonts-liberation \
nlohmann-json3-dev librust-blake3-dev libssl-dev"
PELORIN_RUN_PACKAGES="libicu72 libssl3 libqt6widgets6 qt6-qpa-plugins fonts-liberation"
PELORIN_TEST_PACKAGES="python3 btrfs-progs xfsprogs libgtest-dev libbenchmark-dev zlib1g-dev libdeflate-dev libisal-dev rhash cksfv \
util-linux e2fsprogs mount xvfb xauth xclip xdotool x11-utils libfuse3-dev fuse3 \
dpkg-dev desktop-file-utils appstream clang-format clang-tidy clang strace exfatprogs exfat-fuse git b3sum \
python3-pyatspi at-spi2-core dbus-daemon prometheus-node-exporter systemd"

# The Windows builds: cross compilers, the libraries the tests link, the
# header-only JSON library (copied into the build tree for the cross
# compilers), the BLAKE3 sources and b3sum, the oracle its tests are built
# with, Wine to run them and NSIS for the installer.
PELORIN_WINDOWS_PACKAGES="cmake ninja-build g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev \
nlohmann-json3-dev librust-blake3-dev b3sum googletest wine wine64 nsis zip unzip p7zip-full python3 xvfb xauth xdotool xclip imagemagick"

# Installs whichever of the named packages are missing (as root, or through
# sudo). A second run finds them all and does nothing.
pelorin_install_missing() {
  local missing=()
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "Installing: ${missing[*]}"
  # Another apt-get on the machine may hold the lock for a while: wait for it.
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300 update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300 install -y -qq \
    --no-install-recommends "${missing[@]}"
}
