#!/usr/bin/env bash
# Fails when a source file includes a layer it may not use. The layers, lowest first:
#   TobrinKit: support <- model <- server <- {library, sync}   (library and sync are siblings)
#   TobrinUI:  store <- {shell, browse, book, reader}
# TobrinKit includes no Qt Widgets, WebEngine or PDF header and nothing of TobrinUI.
# The build runs this check, so a wrong include fails it.
set -euo pipefail
cd "$(dirname "$0")/.."

grep -rnE --include='*.h' --include='*.cpp' '^#include [<"]' src | awk '
BEGIN {
    allowed["TobrinKit/support"] = " support "
    allowed["TobrinKit/model"] = " support model "
    allowed["TobrinKit/server"] = " support model server "
    allowed["TobrinKit/library"] = " support model server library "
    allowed["TobrinKit/sync"] = " support model server sync "
    allowed["TobrinUI/store"] = " support model server library sync store "
    ui = " support model server library sync store shell browse book reader "
    status = 0
}
{
    # src/<lib>/<layer>/...:<line>:#include ...
    split($0, parts, ":")
    file = parts[1]; line = parts[2]
    n = split(file, dirs, "/")
    lib = dirs[2]; layer = lib "/" dirs[3]
    text = substr($0, length(file) + length(line) + 3)
    if (match(text, /^#include "[^"]+"/)) {
        target = substr(text, 11, RLENGTH - 11)
        slash = index(target, "/")
        if (slash == 0) next # a file beside this one
        top = substr(target, 1, slash - 1)
        ok = (layer in allowed) ? allowed[layer] : (lib == "TobrinUI" ? ui : "")
        if (index(ok, " " top " ") == 0) {
            printf "%s:%s: %s may not include \"%s\"\n", file, line, layer, target > "/dev/stderr"
            status = 1
        }
    } else if (lib == "TobrinKit" && text ~ /^#include <(Qt(Widgets|WebEngine[A-Za-z]*|WebChannel|Pdf[A-Za-z]*)\/|QWidget|QApplication>|QMainWindow|QWebEngine|QPdf)/) {
        printf "%s:%s: TobrinKit may not use Qt Widgets, WebEngine or PDF (%s)\n", file, line, text > "/dev/stderr"
        status = 1
    }
}
END { exit status }
'
