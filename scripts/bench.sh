#!/usr/bin/env bash
# Installs what is missing, builds, and runs every benchmark program (build/bench/bench_*).
# Each prints its figures and one line per budget: "budget NAME: ratio R (limit L) ok|OVER".
# Arguments go to every program (e.g. --benchmark_filter=outbox). Exits 1 when any budget or
# growth is OVER, after running them all.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
build_dir=${TOBRIN_BUILD_DIR:-build}
lines=$(mktemp)
trap 'rm -f "$lines"' EXIT
status=0
found=0
for program in "$build_dir"/bench/bench_*; do
  [ -x "$program" ] && [ -f "$program" ] || continue
  found=1
  echo "== $(basename "$program")"
  "$program" "$@" | tee -a "$lines" || status=1
done
if [ "$found" = 0 ]; then
  echo "No benchmark programs in $build_dir/bench." >&2
  exit 1
fi
echo "== budgets"
grep -E '^(budget|growth) ' "$lines" || true
exit "$status"
