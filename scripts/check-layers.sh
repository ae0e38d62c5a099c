#!/usr/bin/env bash
# Fails when a source file includes a layer it may not use. The layers, lowest first:
#   TobrinKit: support <- model <- server <- {library, sync}   (library and sync are siblings)
#   TobrinUI:  store <- {shell, browse, book, reader}
# TobrinKit includes no Qt Widgets, WebEngine or PDF header and nothing of TobrinUI.
# The build runs this check, so a wrong include fails it.
set -euo pipefail
cd "$(dirname "$0")/.."

allowed_for() {
  case "$1" in
    TobrinKit/support) echo "support" ;;
    TobrinKit/model) echo "support model" ;;
    TobrinKit/server) echo "support model server" ;;
    TobrinKit/library) echo "support model server library" ;;
    TobrinKit/sync) echo "support model server sync" ;;
    TobrinUI/store) echo "support model server library sync store" ;;
    TobrinUI/*) echo "support model server library sync store shell browse book reader" ;;
    *) echo "" ;;
  esac
}

status=0
while IFS= read -r file; do
  rel=${file#src/}
  lib=${rel%%/*}
  rest=${rel#*/}
  layer="$lib/${rest%%/*}"
  allowed=" $(allowed_for "$layer") "
  while IFS= read -r line; do
    target=$(sed -E 's/^[0-9]+:#include "([^"]+)".*/\1/' <<<"$line")
    top=${target%%/*}
    [ "$top" = "$target" ] && continue # a file beside this one
    if [[ "$allowed" != *" $top "* ]]; then
      echo "$file:${line%%:*}: $layer may not include \"$target\"" >&2
      status=1
    fi
  done < <(grep -nE '^#include "' "$file" || true)
  if [ "$lib" = TobrinKit ]; then
    if grep -nE '^#include <(Qt(Widgets|WebEngine[A-Za-z]*|WebChannel|Pdf[A-Za-z]*)/|QWidget|QApplication>|QMainWindow|QWebEngine|QPdf)' "$file" >&2; then
      echo "$file: TobrinKit may not use Qt Widgets, WebEngine or PDF" >&2
      status=1
    fi
  fi
done < <(find src -name '*.cpp' -o -name '*.h' | sort)
exit $status
