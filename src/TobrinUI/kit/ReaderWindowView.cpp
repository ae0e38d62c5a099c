/*
 * Builds the sentences shown while a book opens, when it cannot be opened, and when this device
 * and the server hold different positions. Both position texts format their figures through
 * percent(), so they round alike, and remoteFigure() adds the device name to the server's one. No
 * state is kept; the percentage follows the default QLocale, while the sentences are fixed
 * English.
 */
#include "kit/ReaderWindowView.h"

#include <QLocale>

#include <cmath>

namespace tobrin {

QString ReaderWindowView::percent(double fraction)
{
    // Infinities are replaced along with NaN, as neither has a qint64 value to convert to below.
    if (!std::isfinite(fraction))
        fraction = 0;
    // Rounded to a millionth first, so that 0.425 (stored as 0.42499…) still gives 43.
    const double hundredths = std::round(fraction * 1e6) / 1e4;
    // The range is not limited: 1.2 becomes 120, and 0.424 becomes 42.4 and then 42.
    const double whole = std::round(hundredths); // half away from zero
    const QLocale locale;
    return locale.toString(qint64(whole)) + locale.percent();
}

QString ReaderWindowView::progressQuestion(const ProgressCheckOutcome &outcome)
{
    if (!outcome.asksChoice())
        return {};
    // Past the check above, any kind other than remoteBehind gets the "ahead" wording.
    const QString lead = outcome.kind == ProgressCheckOutcome::Kind::remoteBehind
        ? QStringLiteral("Vellacor is behind (")
        : QStringLiteral("Vellacor is ahead (");
    return lead + remoteFigure(outcome) + QStringLiteral(" vs ") + percent(outcome.local) + QStringLiteral(").");
}

bool ReaderWindowView::keepsThisDeviceByDefault(const ProgressCheckOutcome &outcome)
{
    // The same test picks the "behind" wording in progressQuestion(), so the two must change
    // together.
    return outcome.kind == ProgressCheckOutcome::Kind::remoteBehind;
}

QString ReaderWindowView::conflictNotice(const ProgressCheckOutcome &outcome)
{
    return QStringLiteral("Vellacor has another position of this book (") + remoteFigure(outcome) +
        QStringLiteral("). Yours (") + percent(outcome.local) +
        QStringLiteral(") stays on this computer until you choose: Tobrin asks the next time you open the book.");
}

QString ReaderWindowView::remoteFigure(const ProgressCheckOutcome &outcome)
{
    QString text = percent(outcome.remote);
    // The device stands beside the figure it stored; a blank name names nothing.
    if (outcome.device && !outcome.device->trimmed().isEmpty())
        text += QStringLiteral(" on ") + *outcome.device;
    return text;
}

QString ReaderWindowView::openingText(const QString &title)
{
    return QStringLiteral("Opening ") + title + QStringLiteral("…");
}

QString ReaderWindowView::failedTitle()
{
    return QStringLiteral("Can’t open this book yet");
}

QString ReaderWindowView::unavailableDescription()
{
    return QStringLiteral("Tobrin opens EPUB and PDF — this one is readable in your Vellacor web reader.");
}

QString ReaderWindowView::unsupportedTitle(const std::optional<QString> &formatLabel)
{
    return QStringLiteral("Can’t open ") + formatLabel.value_or(QStringLiteral("Unsupported")) +
        QStringLiteral(" here yet");
}

} // namespace tobrin
