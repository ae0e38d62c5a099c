#include "server/VellacorCatalogMapping.h"

#include <QDate>

namespace tobrin::VellacorCatalogMapping {

namespace {

// Seconds from 1970-01-01 to the start of `date` (UTC).
qint64 unixSecondsOfDay(const QDate &date)
{
    static const qint64 unixEpochJulianDay = QDate(1970, 1, 1).toJulianDay();
    return (date.toJulianDay() - unixEpochJulianDay) * 86400;
}

// Reads the text as it goes: digits, fixed characters, and whether the end was reached. Every
// row of a book page carries several dates, so they are read without a regular expression and
// without making a string per part.
class DateText {
public:
    explicit DateText(QStringView text)
        : m_text(text)
    {
    }

    // `count` ASCII digits as a number.
    std::optional<int> digits(int count)
    {
        if (m_position + count > m_text.size())
            return std::nullopt;
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const char16_t c = m_text[m_position + i].unicode();
            if (c < u'0' || c > u'9')
                return std::nullopt;
            value = value * 10 + (c - u'0');
        }
        m_position += count;
        return value;
    }

    // One or more ASCII digits, as text.
    QStringView digitRun()
    {
        const qsizetype start = m_position;
        while (m_position < m_text.size() && m_text[m_position] >= u'0' && m_text[m_position] <= u'9')
            ++m_position;
        return m_text.mid(start, m_position - start);
    }

    bool skip(char16_t c)
    {
        if (m_position >= m_text.size() || m_text[m_position] != c)
            return false;
        ++m_position;
        return true;
    }

    std::optional<char16_t> next() const
    {
        if (m_position >= m_text.size())
            return std::nullopt;
        return m_text[m_position].unicode();
    }

    bool atEnd() const { return m_position == m_text.size(); }

private:
    QStringView m_text;
    qsizetype m_position = 0;
};

// The value of "0." followed by the digits, rounded to the nearest double. Up to 15 digits the
// digits as a whole number and the power of ten are both exact doubles, so their quotient is
// the correctly rounded value; longer fractions go through the general conversion.
double decimalFraction(QStringView digits)
{
    if (digits.size() > 15) {
        QString number = QStringLiteral("0.");
        number += digits;
        return number.toDouble();
    }
    qint64 whole = 0;
    double scale = 1;
    for (const QChar digit : digits) {
        whole = whole * 10 + (digit.unicode() - u'0');
        scale *= 10;
    }
    return double(whole) / scale;
}

// "yyyy-MM-dd" at the reader's position, a real calendar day.
std::optional<QDate> readDay(DateText &reader)
{
    const auto year = reader.digits(4);
    if (!year || !reader.skip(u'-'))
        return std::nullopt;
    const auto month = reader.digits(2);
    if (!month || !reader.skip(u'-'))
        return std::nullopt;
    const auto day = reader.digits(2);
    if (!day)
        return std::nullopt;
    const QDate date(*year, *month, *day);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

} // namespace

std::optional<Timestamp> DateParser::parse(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    DateText reader(*text);
    const std::optional<QDate> date = readDay(reader);
    if (!date || !reader.skip(u'T'))
        return std::nullopt;
    const auto hour = reader.digits(2);
    if (!hour || !reader.skip(u':'))
        return std::nullopt;
    const auto minute = reader.digits(2);
    if (!minute || !reader.skip(u':'))
        return std::nullopt;
    const auto second = reader.digits(2);
    if (!second || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    double fraction = 0;
    if (reader.skip(u'.')) {
        const QStringView fractionDigits = reader.digitRun();
        if (fractionDigits.isEmpty())
            return std::nullopt;
        fraction = decimalFraction(fractionDigits);
    }
    qint64 offsetSeconds = 0;
    if (!reader.skip(u'Z')) {
        const std::optional<char16_t> sign = reader.next();
        if (sign != u'+' && sign != u'-')
            return std::nullopt;
        reader.skip(*sign);
        const auto offsetHours = reader.digits(2);
        if (!offsetHours || !reader.skip(u':'))
            return std::nullopt;
        const auto offsetMinutes = reader.digits(2);
        if (!offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = (*offsetHours * 3600 + *offsetMinutes * 60) * (*sign == u'-' ? -1 : 1);
    }
    if (!reader.atEnd())
        return std::nullopt;
    const qint64 unixSeconds = unixSecondsOfDay(*date) + *hour * 3600 + *minute * 60 + *second - offsetSeconds;
    return double(unixSeconds) - kReferenceDateUnixSeconds + fraction;
}

std::optional<Timestamp> DateParser::parseDay(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    DateText reader(*text);
    const std::optional<QDate> date = readDay(reader);
    if (!date || !reader.atEnd())
        return std::nullopt;
    return double(unixSecondsOfDay(*date)) - kReferenceDateUnixSeconds;
}

} // namespace tobrin::VellacorCatalogMapping
