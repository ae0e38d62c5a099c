#pragma once

#include <QString>
#include <QTextDocument>

namespace tobrin::test {

// The text a tooltip shows: Qt lays a tooltip that might be rich text out as HTML and shows any
// other as it is, so an escaped text not marked as rich shows its entities.
inline QString shownToolTip(const QString &toolTip)
{
    if (!Qt::mightBeRichText(toolTip))
        return toolTip;
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

} // namespace tobrin::test
