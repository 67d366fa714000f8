#!/usr/bin/env bash
# Builds Korvessa and starts it. The program keeps its working folder beside
# the program file: build/default/app/宝贝转换关键词存放
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup-debian.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target korvessa korvessa-merge
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: run it headless with 'xvfb-run -a tools/run.sh', or merge reports with build/default/app/korvessa-merge." >&2
  exit 1
fi
exec build/default/app/korvessa
