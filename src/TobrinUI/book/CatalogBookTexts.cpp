/*
 * Turns a book's series, progress and page count into the wording of its page and keeps no state:
 * chromeTitleShown() gets its previous answer back from the caller.
 */
#include "book/CatalogBookTexts.h"

#include "kit/Formats.h"
#include "model/PdfPagePosition.h"

#include <algorithm>
#include <cmath>

namespace tobrin::CatalogBookTexts {

QString seriesLabel(const QString &seriesName, std::optional<double> seriesNumber)
{
    if (!seriesNumber || !std::isfinite(*seriesNumber))
        return seriesName;
    return seriesName + QStringLiteral(" · Book ") + Formats::number(*seriesNumber);
}

std::optional<qint64> pageReached(double progress, std::optional<qint64> pageCount)
{
    if (!pageCount || *pageCount < 1)
        return std::nullopt;
    // Progress is a percentage and the helper takes a fraction: 50 becomes 0.5.
    return pdfPageForFraction(progress / 100.0, pageCount);
}

QString pageText(double progress, std::optional<qint64> pageCount)
{
    const std::optional<qint64> page = pageReached(progress, pageCount);
    if (!page)
        return QStringLiteral("In progress");
    // A page came back, so pageCount passed the check in pageReached() and can be dereferenced.
    return QStringLiteral("Page ") + Formats::count(*page) + QStringLiteral(" of ") + Formats::count(*pageCount);
}

QString readTitle(const ShownProgress &progress, bool onDevice)
{
    if (progress.inProgress())
        return QStringLiteral("Continue Reading");
    // Matched anywhere in the status and in any case, so "Currently Reading" counts even when
    // inProgress() is false.
    if (progress.readStatus.toLower().contains(QStringLiteral("reading")))
        return QStringLiteral("Continue Reading");
    return onDevice ? QStringLiteral("Read") : QStringLiteral("Download and Read");
}

bool chromeTitleShown(bool shownNow, double heroTop)
{
    // Between −80 and −56 the last answer stands: at −70 a shown title stays and a hidden one
    // stays hidden.
    return shownNow ? heroTop < -56 : heroTop < -80;
}

QString hiddenChromeTitle()
{
    return QString(QChar(0x200B));
}

} // namespace tobrin::CatalogBookTexts
