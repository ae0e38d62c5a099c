#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. The keychain tests need a Secret
# Service, so the tests run inside a private D-Bus session with an unlocked keyring.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/check-format.sh
scripts/build.sh
build_dir=${TOBRIN_BUILD_DIR:-build}
exec dbus-run-session -- scripts/with-keyring.sh \
  ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" "$@"
