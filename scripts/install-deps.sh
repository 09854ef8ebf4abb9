#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again:
# it asks apt only when a package is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  # libraries
  nlohmann-json3-dev libcurl4-openssl-dev zlib1g-dev libssl-dev libcpp-httplib-dev
  libnftables-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev openssl ca-certificates
  iproute2 procps time nftables libcap2-bin fping
  # the firewall helper started through pkexec, against a polkitd of the test's own
  polkitd pkexec dbus
  # the page's end-to-end tests
  chromium fonts-noto-cjk
  # the desktop shell, and its tests under a virtual display driven by WebKitWebDriver
  libgtk-3-dev libwebkit2gtk-4.1-dev gsettings-desktop-schemas
  xvfb xauth x11-utils openbox webkit2gtk-driver xdotool xclip
  # the Windows programs: cross-built with MinGW-w64, tested under Wine
  mingw-w64 g++-mingw-w64-x86-64-posix libz-mingw-w64-dev binutils-mingw-w64-x86-64 wine64
  # the release packages: checked with lintian, installed and used, the zip listed
  lintian desktop-file-utils socat unzip
  # screenshots of the programs under the virtual display (import)
  imagemagick
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get -o DPkg::Lock::Timeout=300 update -qq
  $SUDO apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}"
fi
