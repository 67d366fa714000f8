#!/usr/bin/env bash
# Builds the Debian package: a Release build in build/package, packed by CPack
# into build/package/korvessa_<version>_<arch>.deb. Install it with
#   sudo apt install ./build/package/korvessa_*.deb
# Installs the Debian packages it needs first (run as root or with sudo rights).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup-debian.sh

build=build/package
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
# Debian's flags for packaged programs: hardened (fortified functions, stack
# protector, relocations resolved and made read-only at start). The Release
# build type chooses the optimisation; no debug information is kept.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags() {
  local kept=()
  for flag in $(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get "$1"); do
    case $flag in -g | -O?) ;; *) kept+=("$flag") ;; esac
  done
  echo "${kept[*]}"
}
# CMake's default generator, as packagers build: the project must not depend
# on what Ninja does for it.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVESSA_BUILD_TESTS=OFF \
  -DKORVESSA_BUILD_BENCH=OFF "${launcher[@]}" \
  -DCMAKE_CXX_FLAGS="$(flags CXXFLAGS)" -DCMAKE_C_FLAGS="$(flags CFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j "$(nproc)" >&2
# Exactly one package is left: the one just made.
rm -f "$build"/korvessa_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
packages=("$build"/korvessa_*.deb)
if [ "${#packages[@]}" -ne 1 ] || [ ! -f "${packages[0]}" ]; then
  echo "package.sh: expected one package in $build, found: ${packages[*]}" >&2
  exit 1
fi
echo "${packages[0]}"
