#!/usr/bin/env bash
# Installs what is missing, builds, and runs every benchmark program (build/bench/bench_*).
# Each prints its figures and one line per budget: "budget NAME: ratio R (limit L) ok|OVER", or
# "budget NAME: not measured FAILED" when its benchmark ran and could not measure it.
# The readers' and the start's benchmarks run on an X display of their own (Xvfb, software GL,
# as on a machine without a GPU), where a window's composition costs what it costs a user; the
# others run offscreen, where no window matters. Arguments go to every program (e.g.
# --benchmark_filter=outbox). Exits 1 when any budget or growth is OVER, after running them all.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
build_dir=${TOBRIN_BUILD_DIR:-build}
windowed=(bench_app_start bench_epub_reader bench_pdf_reader)

lines=$(mktemp)
display_log=$(mktemp)
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
    kill -TERM "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -f "$lines" "$display_log"
}
trap cleanup EXIT

# A display of our own; Xvfb picks a free number and writes it to the file descriptor given.
display_fifo=$(mktemp -u)
mkfifo "$display_fifo"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$display_fifo" >"$display_log" 2>&1 &
xvfb_pid=$!
display_number=""
read -r -t 20 display_number <"$display_fifo" || true
rm -f "$display_fifo"
if [ -z "$display_number" ]; then
  echo "Xvfb did not start:" >&2
  cat "$display_log" >&2
  exit 1
fi
echo "== X display :$display_number (Xvfb, software GL); load average: $(cut -d' ' -f1-3 /proc/loadavg)"

# As root the web engine refuses to start inside its sandbox (as in scripts/run.sh).
if [ "$(id -u)" = 0 ] && [ -z "${QTWEBENGINE_DISABLE_SANDBOX:-}" ]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi

status=0
found=0
for program in "$build_dir"/bench/bench_*; do
  [ -x "$program" ] && [ -f "$program" ] || continue
  found=1
  name=$(basename "$program")
  platform=offscreen
  for each in "${windowed[@]}"; do
    [ "$name" = "$each" ] && platform=xcb
  done
  echo "== $name ($platform)"
  if [ "$platform" = xcb ]; then
    # Without a session bus of its own, D-Bus would start one (and the services it activates)
    # for the display, left running after the benchmark.
    DISPLAY=":$display_number" QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-disabled:}" \
      "$program" "$@" | tee -a "$lines" || status=1
  else
    QT_QPA_PLATFORM=offscreen "$program" "$@" | tee -a "$lines" || status=1
  fi
done
if [ "$found" = 0 ]; then
  echo "No benchmark programs in $build_dir/bench." >&2
  exit 1
fi
echo "== budgets (load average at the end: $(cut -d' ' -f1-3 /proc/loadavg))"
grep -E '^(budget|growth) ' "$lines" || true
exit "$status"
