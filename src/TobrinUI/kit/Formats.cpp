/*
 * Turns numbers, status codes and byte counts into display text; the overloads without a locale
 * pass on a default QLocale. percent() and number() round with roundedHalfAwayFromZero() before
 * the locale formats the value, so the formatting has no halves left to decide.
 * bytesFromKilobytes() only converts, and its result can go to byteCount().
 */
#include "kit/Formats.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace tobrin::Formats {

double roundedHalfAwayFromZero(double value, int digits)
{
    if (!std::isfinite(value))
        return value;
    const double scale = std::pow(10.0, digits);
    // Scaled values such as 1.005 × 100 land just below the half; nudging by a few units in the
    // last place makes the printed decimal, not its binary neighbour, decide the rounding.
    const double scaled = value * scale;
    // For 1.005 the scaled value is just under 100.5; the nudge lifts it over, so it rounds to 101
    // and gives 1.01. copysign moves negative values away from zero in the same way.
    const double nudged = scaled + std::copysign(std::abs(scaled) * 4 * std::numeric_limits<double>::epsilon(), scaled);
    const double rounded = std::round(nudged) / scale;
    return rounded == 0 ? 0.0 : rounded; // never "-0"
}

QString percent(double fraction)
{
    return percent(fraction, QLocale());
}

QString percent(double fraction, const QLocale &locale)
{
    const double whole = std::isfinite(fraction) ? roundedHalfAwayFromZero(fraction * 100, 0) : 0.0;
    // A huge finite fraction can overflow to infinity when multiplied by 100, so the product is
    // checked as well.
    if (!std::isfinite(whole))
        return locale.toString(0) + locale.percent();
    return locale.toString(whole, 'f', 0) + locale.percent();
}

QString number(double value)
{
    return number(value, QLocale());
}

QString number(double value, const QLocale &locale)
{
    if (!std::isfinite(value))
        return locale.toString(value);
    const double rounded = roundedHalfAwayFromZero(value, 2);
    // 'f' with two digits, then the trailing zeros and a bare separator dropped.
    QString text = locale.toString(rounded, 'f', 2);
    const QString separator = locale.decimalPoint();
    const qsizetype point = text.lastIndexOf(separator);
    // Without a separator, the loop below would eat zeros of the whole part, turning "100" into
    // "1".
    if (point < 0)
        return text;
    // The zero comes from the locale, as its digits need not be ASCII.
    const QString zero = locale.zeroDigit();
    while (text.endsWith(zero))
        text.chop(zero.size());
    if (text.endsWith(separator))
        text.chop(separator.size());
    return text;
}

QString count(qint64 value)
{
    return QLocale().toString(value);
}

QString titleCasedCode(const QString &code)
{
    QString text = code;
    text.replace(u'_', u' ');
    bool wordStart = true;
    for (QChar &c : text) {
        if (c.isSpace()) {
            wordStart = true;
            continue;
        }
        // Digits end the word start too, so "2ND_PART" becomes "2nd Part".
        c = wordStart ? c.toUpper() : c.toLower();
        wordStart = false;
    }
    return text;
}

QString byteCount(qint64 bytes)
{
    return byteCount(bytes, QLocale());
}

QString byteCount(qint64 bytes, const QLocale &locale)
{
    if (bytes < 0)
        return QString();
    return locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

std::optional<qint64> bytesFromKilobytes(qint64 kilobytes)
{
    // Dividing the limit, not multiplying the input, tests for overflow without causing it.
    if (kilobytes < 0 || kilobytes > std::numeric_limits<qint64>::max() / 1024)
        return std::nullopt;
    return kilobytes * 1024;
}

} // namespace tobrin::Formats
