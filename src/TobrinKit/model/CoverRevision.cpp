#include "model/CoverRevision.h"

#include <charconv>
#include <cmath>

namespace tobrin {

QString coverRevision(std::optional<Timestamp> coverUpdatedOn)
{
    if (!coverUpdatedOn || !std::isfinite(*coverUpdatedOn))
        return QStringLiteral("none");
    const double unixSeconds = *coverUpdatedOn + kReferenceDateUnixSeconds;
    // Fixed notation in the shortest form that round-trips; real dates never need an exponent.
    char buffer[400];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, unixSeconds, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, written.ptr - buffer);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

} // namespace tobrin
