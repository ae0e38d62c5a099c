#pragma once

#include "model/BookSummary.h"

#include <QPointer>
#include <QString>
#include <QStringList>

class QFont;
class QLabel;
class QWidget;

namespace tobrin {

class CatalogCoverArtwork;
class CatalogStore;

// What the book cells of the horizontal rails (the dashboard's, the book page's) share.
namespace CatalogBookCell {

// "Title — Author, Author", or the title alone: the cell's tooltip and accessible name.
QString toolTipText(const BookSummary &book);

// Lays `cell` out as a column `width` wide: `cover` (width × 1.5·width, with its shadow), the
// title in medium weight on at most two lines, and `meta` as a caption elided to the width. The
// labels are plain text and named `namePrefix` + "Title" and + "Meta". Returns the meta label.
// Around the column runs a margin of focusMargin, where paintFocus draws.
QLabel *layOut(QWidget &cell, CatalogCoverArtwork *cover, const QString &title, const QString &meta, int width,
               const QString &namePrefix);

// `text` in lines of at most `width` in `font`, broken between words or, in a word
// longer than a line, inside it; at most `maxLines`, the last of them elided with "…" when the
// text goes on. One empty line for an empty text.
QStringList titleLines(const QFont &font, const QString &text, int width, int maxLines);

constexpr int focusMargin = 4;
// The keyboard focus ring round `cell`, while it shows the focus; call from its paintEvent.
void paintFocus(QWidget &cell);

} // namespace CatalogBookCell

// Asks the store for a cell's cover the first time the cell paints in each cover-load
// generation, so only cells on screen ask, and a refresh or a cleared cover cache asks again.
// The request is queued, never made from inside the paint: loading publishes store state.
class CatalogCellCoverRequest {
public:
    CatalogCellCoverRequest(QWidget &cell, CatalogStore &store, const BookSummary &book);

    // Call from the cell's paintEvent.
    void painted();

private:
    QWidget &m_cell;
    QPointer<CatalogStore> m_store;
    qint64 m_bookID;
    QString m_revision;
    qint64 m_requestedGeneration = -1;
    bool m_queued = false;
};

} // namespace tobrin
