#!/usr/bin/env bash
# Installs what is missing, builds and starts Tobrin. Without a display it starts under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
build_dir=${TOBRIN_BUILD_DIR:-build}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1440x900x24" "$build_dir/app/tobrin" "$@"
fi
exec "$build_dir/app/tobrin" "$@"
