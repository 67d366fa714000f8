#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test Korvessa.
# Idempotent: only missing packages are installed.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  # libraries
  qt6-base-dev qt6-qpa-plugins libgl-dev libcurl4-openssl-dev libicu-dev libpcre2-dev libzip-dev libexpat1-dev libssl-dev libxlsxwriter-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  xvfb xauth fonts-noto-cjk tinyproxy openssl python3 python3-olefile python3-xlrd
  # watching the program's network connections in the notice tests
  strace
  # the merge benchmark compares with awk
  mawk gawk
  # a real spreadsheet application for the conversion template's tests
  libreoffice-calc libreoffice-core python3-uno
  # opening folders, documents and web addresses from the program
  xdg-utils
  # checking the window as a user would: clicks and keys (xdotool), the real
  # clipboard (xclip) and screenshots (imagemagick's import)
  xdotool xclip imagemagick
  # the desktop install (icons drawn from the SVG) and the Debian package:
  # library dependencies, the package checker and the desktop's validators
  librsvg2-bin dpkg-dev lintian desktop-file-utils appstream
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
