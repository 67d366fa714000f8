#!/usr/bin/env bash
# Builds and runs every test and check:
#   1. the layering of the includes and the formatting of the sources;
#   2. the normal build and all its tests;
#   3. the build without the window, and its tests;
#   4. a plain build of the program with CMake's default generator, as
#      packagers build it;
#   5. all tests under AddressSanitizer + UndefinedBehaviorSanitizer;
#   6. the threaded tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup-debian.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

step() { echo "== $*" >&2; }

step "include layering"
tools/check-includes.py .

step "formatting (clang-format)"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

for preset in default nowindow; do
  step "$preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

step "plain build with the default generator"
cmake -S . -B build/plain -DKORVESSA_BUILD_TESTS=OFF -DKORVESSA_BUILD_BENCH=OFF >/dev/null
cmake --build build/plain -j "$jobs"

for preset in asan tsan; do
  step "$preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  if [ "$preset" = tsan ]; then
    ctest --preset "$preset" -j "$jobs" -L threads
  else
    ctest --preset "$preset" -j "$jobs"
  fi
done
echo "All tests passed." >&2
