#include "kit/ReaderWindowView.h"

#include <QLocale>

#include <cmath>

namespace tobrin {

QString ReaderWindowView::percent(double fraction)
{
    if (!std::isfinite(fraction))
        fraction = 0;
    // Rounded to a millionth first, so that 0.425 (stored as 0.42499…) still gives 43.
    const double hundredths = std::round(fraction * 1e6) / 1e4;
    const double whole = std::round(hundredths); // half away from zero
    const QLocale locale;
    return locale.toString(qint64(whole)) + locale.percent();
}

QString ReaderWindowView::aheadMessage(const ProgressCheckOutcome &outcome)
{
    if (outcome.kind != ProgressCheckOutcome::Kind::remoteAhead)
        return {};
    QString text = QStringLiteral("Vellacor is ahead (") + percent(outcome.remote) + QStringLiteral(" vs ") +
        percent(outcome.local);
    if (outcome.device)
        text += QStringLiteral(" on ") + *outcome.device;
    return text + QStringLiteral(").");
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
