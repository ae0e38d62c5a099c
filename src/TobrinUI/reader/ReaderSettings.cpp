/*
 * Holds the reader's appearance choices in memory and mirrors them in a preference store. The
 * constructor reads the store once, with a fallback for each setting whose stored value is missing
 * or not recognised. After that the members answer the getters, and a setter changes the member,
 * then the store, then emits, so a slot finds the new value in both places. jsConfiguration()
 * turns the current members into the map for the page, with the theme already resolved to colours.
 */
#include "ReaderSettings.h"

#include "support/PreferenceStore.h"

#include <QGuiApplication>
#include <QPalette>

#include <cmath>

namespace tobrin {

namespace {

const QString themeKey = QStringLiteral("tobrin.reader.theme");
const QString fontScaleKey = QStringLiteral("tobrin.reader.font-scale");
const QString marginsKey = QStringLiteral("tobrin.reader.margins");
const QString lineHeightKey = QStringLiteral("tobrin.reader.line-height");
const QString publisherStylesKey = QStringLiteral("tobrin.reader.publisher-styles");
const QString typefaceKey = QStringLiteral("tobrin.reader.typeface");

// A stored value read as a number: integers, doubles and Booleans as their number, texts in
// the C locale with 0 for what does not read as one.
double storedNumber(const PreferenceValue &value)
{
    if (const auto *b = std::get_if<bool>(&value))
        return *b ? 1.0 : 0.0;
    if (const auto *i = std::get_if<qint64>(&value))
        return double(*i);
    if (const auto *d = std::get_if<double>(&value))
        return *d;
    bool ok = false;
    // The value must hold text by now, since std::get throws for any other alternative.
    const double number = QLocale::c().toDouble(std::get<QString>(value).trimmed(), &ok);
    return ok ? number : 0.0;
}

// Returns a count of tenths, not a scale: 1.26 gives 13. The step methods add or take one from
// that whole number and divide once, so repeated steps do not pile up the error of adding 0.1.
double roundedTenths(double scale)
{
    return std::round(scale * 10); // halves away from zero
}

} // namespace

ReaderSettings::ReaderSettings(std::shared_ptr<PreferenceStore> defaults, ReaderTheme defaultTheme, QObject *parent)
    : QObject(parent)
    , m_defaults(std::move(defaults))
{
    QString themeText = m_defaults->stringValue(themeKey).value_or(QString());
    // A stored "dark" is replaced in the store as well as here, so the next construction reads
    // "black" directly.
    if (themeText == u"dark") {
        themeText = QStringLiteral("black");
        m_defaults->setString(themeKey, themeText);
    }
    // The fallback theme is not written back, so a later construction may pass another default and
    // have it apply.
    m_theme = fromRawValue<ReaderTheme>(themeText).value_or(defaultTheme);

    // Read as a raw value, so a scale stored as an integer or as text counts too. Text that is not
    // a number becomes 0 and is clamped to 0.5; the default of 1.0 is for a missing value.
    const std::optional<PreferenceValue> storedScale = m_defaults->value(fontScaleKey);
    m_fontScale = clampFontScale(storedScale ? storedNumber(*storedScale) : defaultFontScale);

    m_margins = fromRawValue<ReaderMargins>(m_defaults->stringValue(marginsKey).value_or(QString()))
                    .value_or(ReaderMargins::normal);
    m_lineHeight = fromRawValue<ReaderLineHeight>(m_defaults->stringValue(lineHeightKey).value_or(QString()))
                       .value_or(ReaderLineHeight::normal);

    const std::optional<ReaderTypeface> typeface =
        fromRawValue<ReaderTypeface>(m_defaults->stringValue(typefaceKey).value_or(QString()));
    if (typeface) {
        m_typeface = *typeface;
    } else {
        // Without a recognised typeface the older Boolean decides: a stored false means serif,
        // while true or nothing means publisher. The result is not stored, so this key is
        // consulted until setTypeface() writes the newer one.
        const std::optional<bool> legacy = m_defaults->boolValue(publisherStylesKey);
        m_typeface = (legacy && !*legacy) ? ReaderTypeface::serif : ReaderTypeface::publisher;
    }
}

void ReaderSettings::setTheme(ReaderTheme theme)
{
    m_theme = theme;
    m_defaults->setString(themeKey, rawValue(theme));
    emit themeChanged();
}

void ReaderSettings::setFontScale(double scale)
{
    m_fontScale = clampFontScale(scale);
    m_defaults->setDouble(fontScaleKey, m_fontScale);
    emit fontScaleChanged();
}

void ReaderSettings::setMargins(ReaderMargins margins)
{
    m_margins = margins;
    m_defaults->setString(marginsKey, rawValue(margins));
    emit marginsChanged();
}

void ReaderSettings::setLineHeight(ReaderLineHeight lineHeight)
{
    m_lineHeight = lineHeight;
    m_defaults->setString(lineHeightKey, rawValue(lineHeight));
    emit lineHeightChanged();
}

void ReaderSettings::setTypeface(ReaderTypeface typeface)
{
    m_typeface = typeface;
    m_defaults->setString(typefaceKey, rawValue(typeface));
    emit typefaceChanged();
}

void ReaderSettings::setPublisherStyles(bool on)
{
    // Turning the styles on and off again from sans ends at serif, since the earlier typeface is
    // not remembered.
    setTypeface(on ? ReaderTypeface::publisher : ReaderTypeface::serif);
}

void ReaderSettings::increaseFontScale()
{
    setFontScale((roundedTenths(m_fontScale) + 1) / 10);
}

void ReaderSettings::decreaseFontScale()
{
    // At the lower limit 0.5 becomes 5 tenths, then 0.4, which setFontScale() clamps back to 0.5.
    setFontScale((roundedTenths(m_fontScale) - 1) / 10);
}

double ReaderSettings::clampFontScale(double scale)
{
    // NaN is no size at all: the default stands in for it, so a number is always stored.
    if (std::isnan(scale))
        return defaultFontScale;
    if (scale <= minimumFontScale)
        return minimumFontScale;
    if (scale > maximumFontScale)
        return maximumFontScale;
    return scale;
}

ReaderTheme ReaderSettings::resolvedTheme() const
{
    return resolved(m_theme, systemAppearanceIsDark());
}

QVariantMap ReaderSettings::jsConfiguration(bool dark) const
{
    const ReaderTheme theme = resolved(m_theme, dark);
    return QVariantMap{
        {QStringLiteral("page"), pageHex(theme)},           {QStringLiteral("ink"), inkHex(theme)},
        {QStringLiteral("fontScale"), m_fontScale},         {QStringLiteral("lineHeight"), value(m_lineHeight)},
        {QStringLiteral("margin"), points(m_margins)},      {QStringLiteral("publisherStyles"), publisherStyles()},
        {QStringLiteral("typeface"), rawValue(m_typeface)},
    };
}

bool ReaderSettings::systemAppearanceIsDark()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    // Lightness runs from 0 to 255, so 128 splits it in the middle: a black window gives 0 and
    // counts as dark, a white one gives 255 and does not.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

} // namespace tobrin
