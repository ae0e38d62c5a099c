#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

class QLocale;

namespace tobrin::Formats {

// The texts every screen shows numbers in. They use the system locale unless given one, and
// round halves away from zero (0.425 → "43%", 1.257 → "1.26") — the rounding readers expect
// of a percentage, unlike the banker's rounding of printf.

// A fraction (0.42) as a whole percentage in the locale's form ("42%"). A non-finite fraction
// gives the text of 0.
QString percent(double fraction);
QString percent(double fraction, const QLocale &locale);

// A number with 0 to 2 fraction digits: 3 → "3", 2.5 → "2.5", 1.257 → "1.26".
QString number(double value);
QString number(double value, const QLocale &locale);

// A whole count in the locale's grouping (12345 → "12,345").
QString count(qint64 value);

// A server status code for reading: every "_" a space, then each word capitalised
// ("WANT_TO_READ" → "Want To Read").
QString titleCasedCode(const QString &code);

// A byte count as a file size in decimal units ("12.3 MB", "950 bytes", "1.2 kB"). A negative
// count has no text.
QString byteCount(qint64 bytes);
QString byteCount(qint64 bytes, const QLocale &locale);

// A size the server gives in kilobytes as its byte count (× 1024); none when negative or when
// the byte count does not fit a signed 64-bit integer.
std::optional<qint64> bytesFromKilobytes(qint64 kilobytes);

// Rounds half away from zero to `digits` fraction digits.
double roundedHalfAwayFromZero(double value, int digits);

} // namespace tobrin::Formats
