#!/usr/bin/env bash
# Fails when a source file includes a layer it may not use. The layers, lowest first:
#   TobrinKit: support <- model <- server <- {library, sync}   (library and sync are siblings)
#   TobrinUI:  store <- kit <- browse <- book;  store <- kit <- reader;  shell above them all
# kit is what every screen may use and knows no screen; the reader and the catalogue screens
# (browse, book) never include each other; shell, the composition root, is included by no layer
# (only app/ includes it). A folder of src/ that is in no layer fails too.
# TobrinKit includes no Qt Widgets, WebEngine or PDF header and nothing of TobrinUI.
# The build runs this check, so a wrong include fails it. With a folder as its argument it checks
# that tree instead of this checkout.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

grep -rnE --include='*.h' --include='*.cpp' '^#include [<"]' src | awk '
BEGIN {
    core = " support model server library sync "
    allowed["TobrinKit/support"] = " support "
    allowed["TobrinKit/model"] = " support model "
    allowed["TobrinKit/server"] = " support model server "
    allowed["TobrinKit/library"] = " support model server library "
    allowed["TobrinKit/sync"] = " support model server sync "
    allowed["TobrinUI/store"] = core "store "
    allowed["TobrinUI/kit"] = core "store kit "
    allowed["TobrinUI/browse"] = core "store kit browse "
    allowed["TobrinUI/book"] = core "store kit browse book "
    allowed["TobrinUI/reader"] = core "store kit reader "
    allowed["TobrinUI/shell"] = core "store kit browse book reader shell "
    status = 0
}
{
    # src/<lib>/<layer>/...:<line>:#include ...
    split($0, parts, ":")
    file = parts[1]; line = parts[2]
    n = split(file, dirs, "/")
    lib = dirs[2]; layer = (n > 3) ? lib "/" dirs[3] : lib
    text = substr($0, length(file) + length(line) + 3)
    if (!(layer in allowed)) {
        if (!(file in reported))
            printf "%s: %s is in no layer\n", file, layer > "/dev/stderr"
        reported[file] = 1
        status = 1
    } else if (match(text, /^#include "[^"]+"/)) {
        target = substr(text, 11, RLENGTH - 11)
        slash = index(target, "/")
        if (slash == 0) next # a file beside this one
        top = substr(target, 1, slash - 1)
        if (index(allowed[layer], " " top " ") == 0) {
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
