#!/usr/bin/env bash
# Installs what Tobrin needs from Debian 12's packages. Quiet and quick when all is there;
# `apt-get update` runs only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git clang-format
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev
  qt6-webengine-dev qt6-webengine-dev-tools libqt6webenginecore6-bin qt6-pdf-dev
  qt6-image-formats-plugins
  qt6-svg-dev  # the bundled symbols and the application icon are SVGs
  qcoro-qt6-dev qtkeychain-qt6-dev libsqlite3-dev
  zlib1g-dev  # the EPUB reader checks what a book's zip entries unpack to
  libsecret-1-0  # QtKeychain loads it at run time to reach the Secret Service
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus dbus-x11 gnome-keyring
  fonts-dejavu-core
  desktop-file-utils  # the tests check the desktop entry with desktop-file-validate
  x11-apps xdotool netpbm  # scripts/screenshot.sh: capture, typing, PNG
  faketime  # trying two computers by hand with clocks apart
  qt6ct  # the appearance test runs under a real platform theme that switches its colours
  openbox xcompmgr libxcb1-dev  # windows grabbed under a real window manager, with and without a compositor
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qx installed; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "Run this as root (or install the packages above) and try again." >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The reader page's script libraries come from the npm registry, pinned by the committed lock
# file. They are installed again only when the lock is newer than the installed tree.
reader_dir="$(cd "$(dirname "$0")/.." && pwd)/resources/reader"
if ! command -v npm >/dev/null 2>&1; then
  echo "Installing: npm"
  if [ "$(id -u)" -ne 0 ]; then
    echo "Run this as root (or install npm) and try again." >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq npm >/dev/null
fi
installed_lock="$reader_dir/node_modules/.package-lock.json"
if [ ! -f "$installed_lock" ] || [ "$reader_dir/package-lock.json" -nt "$installed_lock" ]; then
  echo "Installing the reader page's libraries (npm ci)"
  (cd "$reader_dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
  touch "$installed_lock"
fi
