#!/usr/bin/env bash
# Configures and builds Tobrin into ./build (or $TOBRIN_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${TOBRIN_BUILD_DIR:-build}
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
# Paths below the checkout hash alike in every worktree, so they share ccache entries.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
# With debug info ccache also hashes the build folder; leaving it out lets checkouts share
# entries (the debug info then names the folder of whichever checkout compiled first).
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
fi
# TOBRIN_JOBS caps the compile jobs on a shared machine; TOBRIN_TARGETS builds only those targets.
targets=()
for target in ${TOBRIN_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build_dir" --parallel "${TOBRIN_JOBS:-$(nproc)}" "${targets[@]}"
