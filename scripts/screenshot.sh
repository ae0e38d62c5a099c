#!/usr/bin/env bash
# Takes the screenshots of docs/screenshots.md: starts Tobrin under its own Xvfb display against the demo
# library (as scripts/run.sh does), saves the sign-in form in its states, signs in by typing
# the demo password, saves the catalogue window, then opens an EPUB and a PDF book through a
# book's "Download and Read" and saves each reader window. The PNGs go to docs/screenshots/.
# Then it takes the gallery (every screen in light and dark, docs/screenshots/gallery/) and
# writes its table into docs/screenshots.md.
#
#   scripts/screenshot.sh [--no-build]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--no-build" ]; then
  scripts/setup.sh
  scripts/build.sh
fi
build_dir=${TOBRIN_BUILD_DIR:-build}
# As root the EPUB reader's web engine refuses to start inside its sandbox (as in scripts/run.sh).
if [ "$(id -u)" = 0 ] && [ -z "${QTWEBENGINE_DISABLE_SANDBOX:-}" ]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
out_dir="$PWD/docs/screenshots"
mkdir -p "$out_dir"

work_dir="$PWD/$build_dir/screenshot"
rm -rf "$work_dir"
mkdir -p "$work_dir/config" "$work_dir/data" "$work_dir/cache" "$work_dir/runtime"
chmod 700 "$work_dir" "$work_dir/runtime"

pids=()
stop_all() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    if kill -0 "${pids[i]}" 2>/dev/null; then
      kill -TERM "${pids[i]}" 2>/dev/null || true
      wait "${pids[i]}" 2>/dev/null || true
    fi
  done
}
trap stop_all EXIT

# A display of our own: the first free number from 90 on.
display_number=90
while [ -e "/tmp/.X11-unix/X$display_number" ] || [ -e "/tmp/.X$display_number-lock" ]; do
  display_number=$((display_number + 1))
done
export DISPLAY=":$display_number"
Xvfb "$DISPLAY" -screen 0 1280x860x24 -nolisten tcp >"$work_dir/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.1
done

address_file="$work_dir/server-address"
"$build_dir/tools/demo-server/tobrin-demo-server" >"$address_file" &
pids+=($!)
line=""
for _ in $(seq 600); do
  if IFS= read -r line <"$address_file" && [ -n "$line" ]; then
    break
  fi
  sleep 0.1
done
# tobrin-demo-server url=URL user=USER password=PASSWORD
read -r tag url_field user_field password_field <<<"$line"
if [ "$tag" != "tobrin-demo-server" ]; then
  echo "The demo server did not say where it listens." >&2
  exit 1
fi
url=${url_field#url=}
user=${user_field#user=}
password=${password_field#password=}

env XDG_CONFIG_HOME="$work_dir/config" XDG_DATA_HOME="$work_dir/data" XDG_CACHE_HOME="$work_dir/cache" \
  XDG_RUNTIME_DIR="$work_dir/runtime" \
  dbus-run-session --config-file="$PWD/scripts/demo-session-bus.conf" -- \
  "$build_dir/app/tobrin" --server "$url" --user "$user" >"$work_dir/tobrin.log" 2>&1 &
pids+=($!)

window=""
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --name '^Tobrin$' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "Tobrin's window did not appear; see $work_dir/tobrin.log." >&2
  exit 1
fi
xdotool windowmove "$window" 0 0 windowactivate --sync "$window" 2>/dev/null || true
sleep 1.5

# The window alone, from its place on the screen.
capture() {
  local geometry
  geometry=$(xdotool getwindowgeometry --shell "$window")
  local WIDTH HEIGHT X Y
  eval "$(grep -E '^(X|Y|WIDTH|HEIGHT)=' <<<"$geometry")"
  xwd -root -silent | xwdtopnm 2>/dev/null | pamcut -left "$X" -top "$Y" -width "$WIDTH" -height "$HEIGHT" |
    pnmtopng >"$1"
  echo "Saved $1"
}

capture "$out_dir/sign-in.png"

# The sign-in form's other states, from the form as it opened (focus in the Server field):
# the plain-HTTP caption under an http:// address, the error line after a wrong password, and
# the form with its error at the window's smallest size, where it scrolls rather than squeezes.
# It leaves the form as it found it: the demo address typed in, no password, focus on Server.
capture_sign_in_states() {
  xdotool key --window "$window" ctrl+a 2>/dev/null
  xdotool type --window "$window" --delay 10 "http://books.example.org" 2>/dev/null
  sleep 0.5
  capture "$out_dir/sign-in-plain-http.png"
  xdotool key --window "$window" ctrl+a 2>/dev/null
  xdotool type --window "$window" --delay 10 "$url" 2>/dev/null
  xdotool key --window "$window" Return Return 2>/dev/null
  xdotool type --window "$window" --delay 20 "not-the-password" 2>/dev/null
  xdotool key --window "$window" Return 2>/dev/null
  sleep 3
  capture "$out_dir/sign-in-error.png"
  xdotool windowsize --sync "$window" 640 480 2>/dev/null || true
  sleep 1
  capture "$out_dir/sign-in-640x480.png"
  xdotool windowsize --sync "$window" 1100 740 2>/dev/null || true
  sleep 1
  xdotool key --window "$window" ctrl+a BackSpace shift+Tab shift+Tab 2>/dev/null
}
capture_sign_in_states

# The server and user fields are filled in: Return moves on to the password.
xdotool key --window "$window" Return Return 2>/dev/null
xdotool type --window "$window" --delay 20 "$password" 2>/dev/null
xdotool key --window "$window" Return 2>/dev/null
# The catalogue replaces the form and fills its sidebar.
sleep 6
capture "$out_dir/catalogue.png"

# The first mapped top-level window other than the catalogue window that is at least
# reader-sized (menus and popups are smaller), or nothing. Only the root's own children count:
# a search of all windows also finds the web engine's short-lived inner windows.
reader_window() {
  local id width height
  while read -r id width height; do
    [ "$((id))" = "$window" ] && continue
    if [ "$width" -ge 480 ] && [ "$height" -ge 360 ] &&
      [[ "$(xwininfo -id "$id" 2>/dev/null)" == *"Map State: IsViewable"* ]]; then
      echo "$((id))"
      return
    fi
  done < <(xwininfo -root -children 2>/dev/null |
    sed -nE 's/^ *(0x[0-9a-f]+) .* ([0-9]+)x([0-9]+)\+-?[0-9]+\+-?[0-9]+ +\+-?[0-9]+\+-?[0-9]+$/\1 \2 \3/p')
}

# A window that appeared after the catalogue may be drawn black in a capture of the root
# window (there is no window manager), so the reader window is captured by itself once it has
# settled: two captures a second apart are the same (the opening state's busy bar moves), or
# after 30 s. It is looked up again for every capture, as Qt gives the window a new native
# window when the web view arrives.
capture_reader() {
  local previous="$work_dir/previous.png" current="$work_dir/current.png" id
  rm -f "$previous" "$current"
  for _ in $(seq 30); do
    id=$(reader_window)
    if [ -n "$id" ] && xwd -id "$id" -silent 2>/dev/null >"$work_dir/capture.xwd"; then
      xwdtopnm <"$work_dir/capture.xwd" 2>/dev/null | pnmtopng >"$current"
      if [ -f "$previous" ] && cmp -s "$previous" "$current"; then
        break
      fi
      mv "$current" "$previous"
    fi
    sleep 1
  done
  [ -f "$current" ] || mv "$previous" "$current"
  mv "$current" "$1"
  echo "Saved $1"
}

# Opens the reader of the book whose cover is at (x, y) in the catalogue window through the
# book's menu ("Details", "Download and Read", …), waits for the book to show with the chrome
# faded in, saves the window to $3 and closes it again (Ctrl+W).
read_book() {
  xdotool mousemove "$1" "$2" click 3
  sleep 1
  xdotool mousemove $(($1 + 60)) $(($2 + 33)) click 1
  local reader=""
  for _ in $(seq 200); do
    reader=$(reader_window)
    [ -n "$reader" ] && break
    sleep 0.1
  done
  if [ -z "$reader" ]; then
    echo "No reader window appeared; see $work_dir/tobrin.log." >&2
    exit 1
  fi
  # The pointer near the top brings the chrome's buttons in.
  xdotool mousemove 480 300 sleep 0.3 mousemove 470 80 sleep 1
  capture_reader "$3"
  reader=$(reader_window)
  [ -n "$reader" ] && xdotool windowfocus --sync "$reader" key ctrl+w 2>/dev/null || true
  sleep 1
}

read_book 325 202 "$out_dir/reader-epub.png"
xdotool mousemove 39 602 click 1
sleep 4
read_book 490 202 "$out_dir/reader-pdf.png"

# The gallery: every screen of the catalogue, settings and reader windows in the light and the
# dark appearance, shown and saved by tobrin-screenshots on this display (with its own demo
# library inside), then made small (256 colours) with a 320-pixel-wide thumbnail each, and
# listed in docs/screenshots.md between its gallery markers.
gallery_dir="$out_dir/gallery"
rm -rf "$gallery_dir"
mkdir -p "$gallery_dir/thumbs"
gallery_home="$work_dir/gallery-home"
mkdir -p "$gallery_home/config" "$gallery_home/data" "$gallery_home/cache"
env XDG_CONFIG_HOME="$gallery_home/config" XDG_DATA_HOME="$gallery_home/data" XDG_CACHE_HOME="$gallery_home/cache" \
  XDG_RUNTIME_DIR="$work_dir/runtime" \
  dbus-run-session --config-file="$PWD/scripts/demo-session-bus.conf" -- \
  "$build_dir/tools/screenshots/tobrin-screenshots" "$work_dir/gallery-raw" >"$work_dir/gallery.log" 2>&1 || {
  echo "tobrin-screenshots failed; see $work_dir/gallery.log." >&2
  exit 1
}
for raw in "$work_dir/gallery-raw"/*.png; do
  name=$(basename "$raw")
  pngtopnm "$raw" | pnmquant 256 2>/dev/null | pnmtopng -compression 9 >"$gallery_dir/$name"
  pngtopnm "$raw" | pamscale -width 320 | pnmquant 256 2>/dev/null | pnmtopng -compression 9 \
    >"$gallery_dir/thumbs/$name"
done
echo "Saved the gallery in $gallery_dir"

# One row per screen: its light and its dark picture, each linked to its full size.
gallery_rows=(
  "sign-in|The sign-in form"
  "dashboard|Dashboard"
  "collection-grid|All Books, grid"
  "collection-list|All Books, list"
  "genres|Genres"
  "tags|Tags"
  "tag-collection|A tag's books, under Tags › the tag"
  "series|Series"
  "authors|Authors"
  "shelves|Shelves"
  "book|A book's page"
  "book-on-device|A book's page, pinned on this computer"
  "account|Account"
  "settings-general|Settings: General"
  "settings-library|Settings: Library"
  "settings-device|Settings: Device (storage)"
  "settings-account|Settings: Account"
  "reader-epub|EPUB reader"
  "reader-epub-contents|EPUB reader, contents"
  "reader-epub-appearance|EPUB reader, appearance panel"
  "reader-pdf|PDF reader"
)
gallery_table="$work_dir/gallery.md"
{
  echo "| Screen | Light | Dark |"
  echo "|---|---|---|"
  for row in "${gallery_rows[@]}"; do
    name=${row%%|*}
    title=${row#*|}
    cells=""
    for look in light dark; do
      file="$name-$look.png"
      if [ -f "$gallery_dir/$file" ]; then
        cells+=" [![$title, $look](screenshots/gallery/thumbs/$file)](screenshots/gallery/$file) |"
      else
        cells+=" – |"
      fi
    done
    echo "| $title |$cells"
  done
} >"$gallery_table"
awk -v table="$gallery_table" '
  /<!-- gallery:start -->/ { print; while ((getline line < table) > 0) print line; skip = 1; next }
  /<!-- gallery:end -->/ { skip = 0 }
  !skip { print }
' docs/screenshots.md >"$work_dir/screenshots.md" && mv "$work_dir/screenshots.md" docs/screenshots.md
echo "Updated the gallery in docs/screenshots.md"
