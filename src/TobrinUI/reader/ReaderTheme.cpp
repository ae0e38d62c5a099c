/*
 * Turns the reader's appearance choices into translated titles, colours and layout numbers. The
 * functions hold no state: each looks its argument up in a switch or a comparison. The page and
 * ink colours are kept as hexadecimal texts, and pageColor and inkColor pass those through
 * ReaderPalette::color. These lookups don't know the system appearance, so a caller that wants
 * automatic to turn dark has to pass the theme through resolved first.
 */
#include "ReaderTheme.h"

#include <QCoreApplication>

#include <limits>

namespace tobrin {

QString title(ReaderTheme theme)
{
    switch (theme) {
    case ReaderTheme::automatic:
        return QCoreApplication::translate("ReaderTheme", "Automatic");
    case ReaderTheme::paper:
        return QCoreApplication::translate("ReaderTheme", "Paper");
    case ReaderTheme::sepia:
        return QCoreApplication::translate("ReaderTheme", "Sepia");
    case ReaderTheme::black:
        return QCoreApplication::translate("ReaderTheme", "Black");
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // that checks enum switches can warn when a new theme is not handled.
    return {};
}

QString title(ReaderMargins margins)
{
    switch (margins) {
    case ReaderMargins::narrow:
        return QCoreApplication::translate("ReaderMargins", "Narrow");
    case ReaderMargins::normal:
        return QCoreApplication::translate("ReaderMargins", "Normal");
    case ReaderMargins::wide:
        return QCoreApplication::translate("ReaderMargins", "Wide");
    }
    return {};
}

QString title(ReaderLineHeight lineHeight)
{
    switch (lineHeight) {
    case ReaderLineHeight::compact:
        return QCoreApplication::translate("ReaderLineHeight", "Compact");
    case ReaderLineHeight::normal:
        return QCoreApplication::translate("ReaderLineHeight", "Normal");
    case ReaderLineHeight::relaxed:
        return QCoreApplication::translate("ReaderLineHeight", "Relaxed");
    }
    return {};
}

QString title(ReaderTypeface typeface)
{
    switch (typeface) {
    case ReaderTypeface::publisher:
        return QCoreApplication::translate("ReaderTypeface", "Publisher");
    case ReaderTypeface::serif:
        return QCoreApplication::translate("ReaderTypeface", "Serif");
    case ReaderTypeface::sans:
        return QCoreApplication::translate("ReaderTypeface", "Sans");
    }
    return {};
}

QString pageHex(ReaderTheme theme)
{
    switch (theme) {
    case ReaderTheme::automatic:
    case ReaderTheme::paper:
        return QStringLiteral("#f5f3ef");
    case ReaderTheme::sepia:
        return QStringLiteral("#f3ead8");
    case ReaderTheme::black:
        return QStringLiteral("#000000");
    }
    return {};
}

QString inkHex(ReaderTheme theme)
{
    switch (theme) {
    case ReaderTheme::automatic:
    case ReaderTheme::paper:
        return QStringLiteral("#2a2724");
    case ReaderTheme::sepia:
        return QStringLiteral("#4a3f2f");
    case ReaderTheme::black:
        return QStringLiteral("#d8d8d8");
    }
    return {};
}

QColor pageColor(ReaderTheme theme)
{
    // A theme outside the enumeration has an empty text, which color reads as black.
    return ReaderPalette::color(pageHex(theme));
}

QColor inkColor(ReaderTheme theme)
{
    return ReaderPalette::color(inkHex(theme));
}

bool isDark(ReaderTheme theme)
{
    // An unresolved automatic counts as light here, whatever the system appearance is.
    return theme == ReaderTheme::black;
}

ReaderTheme resolved(ReaderTheme theme, bool dark)
{
    if (theme != ReaderTheme::automatic)
        return theme;
    return dark ? ReaderTheme::black : ReaderTheme::paper;
}

double points(ReaderMargins margins)
{
    switch (margins) {
    case ReaderMargins::narrow:
        return 0;
    case ReaderMargins::normal:
        return 28;
    case ReaderMargins::wide:
        return 56;
    }
    // A value outside the enumeration gets the normal margin.
    return 28;
}

double value(ReaderLineHeight lineHeight)
{
    switch (lineHeight) {
    case ReaderLineHeight::compact:
        return 1.4;
    case ReaderLineHeight::normal:
        return 1.6;
    case ReaderLineHeight::relaxed:
        return 1.9;
    }
    return 1.6;
}

QColor ReaderPalette::color(const QString &hex)
{
    // Surrounding spaces and a single "#" are dropped. A second "#" is not a digit, so it ends the
    // number at once and the result is black.
    QStringView text = QStringView(hex).trimmed();
    if (text.startsWith(u'#'))
        text = text.mid(1);
    // The longest hexadecimal prefix as an unsigned 64-bit number; like a number scanner, a
    // prefix too long for 64 bits reads as the largest number.
    quint64 number = 0;
    for (const QChar c : text) {
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c.unicode() - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c.unicode() - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c.unicode() - u'A' + 10;
        // Digits read before the unreadable character still count: "12zz" gives 0x12, a very dark
        // blue with red 0, green 0 and blue 18.
        if (digit < 0)
            break;
        // Above this limit the top four bits are in use and the shift below would lose them. The
        // number then stays at the maximum for all remaining digits, so 17 digits that start with
        // "1" end as white. Leading zeros don't bring the limit closer.
        if (number > (std::numeric_limits<quint64>::max() >> 4)) {
            number = std::numeric_limits<quint64>::max();
            continue;
        }
        // The shift leaves the low four bits clear for the new digit: "2a" goes from 2 to 32 | 10
        // = 42.
        number = (number << 4) | quint64(digit);
    }
    // "#f3ead8" splits into red 243, green 234 and blue 216; higher bits are masked away.
    return QColor::fromRgb(int((number >> 16) & 0xff), int((number >> 8) & 0xff), int(number & 0xff));
}

QColor ReaderPalette::accent()
{
    return QColor::fromRgbF(0.72f, 0.42f, 0.16f);
}

} // namespace tobrin
