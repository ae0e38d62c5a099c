#!/usr/bin/env bash
# Installs what is missing, builds and starts Tobrin. Without a display it starts under Xvfb.
#
#   scripts/run.sh                              a demo library: starts tobrin-demo-server on
#                                               127.0.0.1, prints its address, user and password,
#                                               and starts Tobrin signed out with the sign-in form
#                                               filled in but for the password
#   scripts/run.sh --server URL [--user NAME]   your own server: the form starts with URL and NAME
#
# The demo run keeps everything under build/demo/ (configuration, data, cache, its running-instance
# socket), starts afresh each time, runs on a private D-Bus session without a keychain (so its
# sign-in is kept in a file only you can read there, never in your keyring) and stops the demo
# server when Tobrin quits. With --server, Tobrin uses your own folders and keychain. Other
# arguments go to Tobrin.
set -euo pipefail
cd "$(dirname "$0")/.."

server=""
user=""
tobrin_arguments=()
while (($#)); do
  case "$1" in
    --server) server=${2:?--server needs a URL}; shift 2 ;;
    --server=*) server=${1#--server=}; shift ;;
    --user) user=${2:?--user needs a name}; shift 2 ;;
    --user=*) user=${1#--user=}; shift ;;
    *) tobrin_arguments+=("$1"); shift ;;
  esac
done

scripts/setup.sh
scripts/build.sh
build_dir=${TOBRIN_BUILD_DIR:-build}

# The web engine behind the EPUB reader refuses to start its sandbox for root and ends the
# program instead; the README's commands run as root on a fresh machine, so there (and only
# there) the reader's processes run without that sandbox. Run Tobrin as a normal user to keep it.
if [ "$(id -u)" = 0 ] && [ -z "${QTWEBENGINE_DISABLE_SANDBOX:-}" ]; then
  echo "Running as root: the EPUB reader's web engine runs without its sandbox." >&2
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi

with_display=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  with_display=(xvfb-run -a -s "-screen 0 1440x900x24")
fi

if [ -n "$server" ]; then
  prefill=(--server "$server")
  [ -n "$user" ] && prefill+=(--user "$user")
  exec "${with_display[@]}" "$build_dir/app/tobrin" "${prefill[@]}" "${tobrin_arguments[@]}"
fi

demo_dir="$PWD/$build_dir/demo"
rm -rf "$demo_dir"
mkdir -p "$demo_dir/config" "$demo_dir/data" "$demo_dir/cache" "$demo_dir/runtime"
chmod 700 "$demo_dir" "$demo_dir/runtime"

server_pid=""
stop_server() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

address_file="$demo_dir/server-address"
"$build_dir/tools/demo-server/tobrin-demo-server" >"$address_file" &
server_pid=$!
line=""
for _ in $(seq 600); do
  if IFS= read -r line <"$address_file" && [ -n "$line" ]; then
    break
  fi
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "The demo server stopped before it listened." >&2
    exit 1
  fi
  sleep 0.1
done
rm -f "$address_file"
# tobrin-demo-server url=URL user=USER password=PASSWORD
read -r tag url_field user_field password_field <<<"$line"
if [ "$tag" != "tobrin-demo-server" ]; then
  echo "The demo server did not say where it listens." >&2
  exit 1
fi
url=${url_field#url=}
user=${user_field#user=}
password=${password_field#password=}

cat <<TEXT
Demo library: $url
  User:     $user
  Password: $password
Type the password into Tobrin's sign-in form. The demo server stops when Tobrin quits.
TEXT

status=0
env XDG_CONFIG_HOME="$demo_dir/config" XDG_DATA_HOME="$demo_dir/data" XDG_CACHE_HOME="$demo_dir/cache" \
  XDG_RUNTIME_DIR="$demo_dir/runtime" \
  "${with_display[@]}" dbus-run-session --config-file="$PWD/scripts/demo-session-bus.conf" -- \
  "$build_dir/app/tobrin" --server "$url" --user "$user" "${tobrin_arguments[@]}" || status=$?
exit "$status"
