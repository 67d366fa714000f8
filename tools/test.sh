#!/usr/bin/env bash
# Builds and runs every test: the normal build, then the same tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, then the threaded tests under
# ThreadSanitizer; last builds the Debian package and checks it with lintian.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup-debian.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

for preset in default asan tsan; do
  echo "== $preset build" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  if [ "$preset" = tsan ]; then
    ctest --preset "$preset" -j "$jobs" -L threads
  else
    ctest --preset "$preset" -j "$jobs"
  fi
done
# The Debian package, built once, must pass the package checker without errors
# (its warnings are shown).
echo "== package" >&2
package=$(tools/package.sh)
lintian --fail-on error "$package"
echo "All tests passed." >&2
