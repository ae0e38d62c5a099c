#!/usr/bin/env bash
# Starts an unlocked gnome-keyring (Secret Service) in the current D-Bus session, then runs
# the given command; with TOBRIN_TEST_KEYRING=none, a Secret Service that has no keyring yet.
# The keyring lives in a throw-away home so a real one is never touched.
set -euo pipefail
keyring_home=$(mktemp -d)
trap 'rm -rf "$keyring_home"' EXIT
export XDG_DATA_HOME="$keyring_home/data" XDG_RUNTIME_DIR="$keyring_home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
if [ "${TOBRIN_TEST_KEYRING:-}" = none ]; then
  # A Secret Service without any keyring: a write asks the user to create one, and with no
  # display to ask on, that prompt ends as if the user had cancelled it.
  eval "$(gnome-keyring-daemon --components=secrets --daemonize </dev/null)"
  export TOBRIN_TEST_SECRET_SERVICE_WITHOUT_KEYRING=1
else
  eval "$(printf 'tobrin-test' | gnome-keyring-daemon --unlock --components=secrets --daemonize)"
  # Tells the keychain tests that an unlocked Secret Service of their own is running.
  export TOBRIN_TEST_SECRET_SERVICE=1
fi
export GNOME_KEYRING_CONTROL
"$@"
