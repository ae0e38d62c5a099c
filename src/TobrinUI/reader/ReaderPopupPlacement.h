#pragma once

#include <QPoint>

class QWidget;

namespace tobrin {

// Where a reader's own top-level panels (the contents sheet, the PDF outline) go: on the screen
// of the reader window, never larger than that screen's free area, with `wantedTopLeft` moved
// just as far as it takes to keep the whole panel on that screen.
void placeOnReaderScreen(QWidget *panel, const QWidget *readerWidget, QPoint wantedTopLeft);

} // namespace tobrin
