/*
 * Loads the display settings from a PreferenceStore at construction and keeps them in members from
 * then on. Each setter updates its member, emits the change signal and only then writes the store,
 * so a directly connected slot finds the new value in the member but still the old one in the
 * store. Signals are emitted even when the value stays the same. Two setters carry a second
 * setting along: the density sets the cover width, and the sync mode sets the on/off flag.
 */
#include "store/DisplayPreferences.h"

#include <cmath>

namespace tobrin {

namespace {

// A stored Boolean as older versions may have written it: a Boolean, a number other than 0, or
// the text "true", "yes" or "1" (letter case ignored). Anything else is false.
bool convertedBool(const PreferenceValue &value)
{
    if (const bool *flag = std::get_if<bool>(&value))
        return *flag;
    if (const qint64 *integer = std::get_if<qint64>(&value))
        return *integer != 0;
    if (const double *number = std::get_if<double>(&value))
        return std::isfinite(*number) && *number != 0;
    // The checks above must leave QString as the only remaining alternative, since std::get throws
    // std::bad_variant_access for another type.
    const QString text = std::get<QString>(value).trimmed();
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
        text.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1");
}

// A stored width read as a number: text and values that are not finite read as 0.
double convertedWidth(const PreferenceValue &value)
{
    if (const double *number = std::get_if<double>(&value))
        return std::isfinite(*number) ? *number : 0.0;
    if (const qint64 *integer = std::get_if<qint64>(&value))
        return double(*integer);
    if (const bool *flag = std::get_if<bool>(&value))
        return *flag ? 1.0 : 0.0;
    // Text is not parsed: a stored "150" reads as 0, which the constructor's clamp then raises to
    // the minimum width.
    return 0.0;
}

// A missing key and a text that matches no case both give the fallback. The unknown text is not
// overwritten here; it stays stored until the setting is next changed.
template<typename E>
E storedCase(const PreferenceStore &defaults, const QString &key, E fallback)
{
    if (const auto text = defaults.stringValue(key)) {
        if (const auto value = fromRawValue<E>(*text))
            return *value;
    }
    return fallback;
}

} // namespace

DisplayPreferences::DisplayPreferences(std::shared_ptr<PreferenceStore> defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(std::move(defaults))
{
    PreferenceStore &store = *m_defaults;
    m_appearance = storedCase(store, appearanceKey(), CatalogAppearance::system);
    m_viewMode = storedCase(store, viewKey(), CatalogViewMode::grid);
    m_coverDensity = storedCase(store, densityKey(), CoverDensity::compact);
    m_prefetchCovers = store.boolValue(prefetchKey()).value_or(true);
    m_presence = storedCase(store, presenceKey(), CatalogPresence::everything);
    // A missing key leaves the member at its initial value.
    if (const auto stored = store.value(workOfflineKey()))
        m_workOffline = convertedBool(*stored);
    m_autoSwitchToOnDevice = store.boolValue(autoSwitchToOnDeviceKey()).value_or(true);
    m_hideUnavailableBooks = store.boolValue(hideUnavailableKey()).value_or(true);

    // The mode wins when it holds a known text; otherwise the older on/off flag decides between
    // asking and off. Nothing is written here, so the older flag keeps deciding until a mode is
    // chosen.
    const auto storedMode = store.stringValue(progressSyncModeKey());
    const auto mode = storedMode ? fromRawValue<ProgressSyncMode>(*storedMode) : std::nullopt;
    if (mode) {
        m_progressSyncMode = *mode;
        m_progressSyncEnabled = *mode != ProgressSyncMode::off;
    } else if (const auto older = store.value(progressSyncKey())) {
        // For example, a stored 0 or "no" gives `off`, and 1 or "yes" gives `ask`; `jump` is the
        // default only when neither key decides.
        m_progressSyncEnabled = convertedBool(*older);
        m_progressSyncMode = m_progressSyncEnabled ? ProgressSyncMode::ask : ProgressSyncMode::off;
    } else {
        m_progressSyncEnabled = true;
        m_progressSyncMode = ProgressSyncMode::jump;
    }

    if (const auto stored = store.value(coverKey()))
        m_coverWidth = convertedWidth(*stored);
    else
        m_coverWidth = defaultCoverWidth;

    // Clamps the loaded width and writes it back, so an out-of-range stored value is replaced at
    // once. Nothing can be connected to the new object yet, so the signal reaches no one.
    setCoverWidth(m_coverWidth);
    store.setDouble(coverKey(), m_coverWidth);
    store.setInteger(coverDefaultsVersionKey(), 2);
}

double DisplayPreferences::clampedCoverWidth(double width)
{
    // A NaN would fail both comparisons below and come out unclamped. As 0 it becomes the minimum,
    // and so does positive infinity.
    if (!std::isfinite(width))
        width = 0;
    if (width <= minimumCoverWidth)
        width = minimumCoverWidth;
    if (width > maximumCoverWidth)
        width = maximumCoverWidth;
    return width;
}

double DisplayPreferences::width(CoverDensity density)
{
    switch (density) {
    case CoverDensity::comfortable:
        return 190;
    case CoverDensity::compact:
        return 150;
    case CoverDensity::dense:
        return 120;
    }
    return defaultCoverWidth;
}

void DisplayPreferences::setViewMode(CatalogViewMode mode)
{
    m_viewMode = mode;
    Q_EMIT viewModeChanged();
    m_defaults->setString(viewKey(), rawValue(mode));
}

void DisplayPreferences::setCoverWidth(double width)
{
    m_coverWidth = clampedCoverWidth(width);
    Q_EMIT coverWidthChanged();
    m_defaults->setDouble(coverKey(), m_coverWidth);
}

// Choosing a preset replaces a width set by hand. The reverse does not hold: setCoverWidth()
// leaves the density as it was. Listeners to coverDensityChanged run before the width has
// followed.
void DisplayPreferences::setCoverDensity(CoverDensity density)
{
    m_coverDensity = density;
    Q_EMIT coverDensityChanged();
    m_defaults->setString(densityKey(), rawValue(density));
    setCoverWidth(width(density));
}

void DisplayPreferences::setPrefetchCovers(bool on)
{
    m_prefetchCovers = on;
    Q_EMIT prefetchCoversChanged();
    m_defaults->setBool(prefetchKey(), on);
}

void DisplayPreferences::setPresence(CatalogPresence presence)
{
    m_presence = presence;
    Q_EMIT presenceChanged();
    m_defaults->setString(presenceKey(), rawValue(presence));
}

void DisplayPreferences::setProgressSyncEnabled(bool on)
{
    m_progressSyncEnabled = on;
    Q_EMIT progressSyncEnabledChanged();
    m_defaults->setBool(progressSyncKey(), on);
}

// Both keys are written so that the older flag agrees with the mode: `off` stores false, `jump`
// and `ask` store true. The mode's signal comes first, while the flag still has its previous
// value.
void DisplayPreferences::setProgressSyncMode(ProgressSyncMode mode)
{
    m_progressSyncMode = mode;
    Q_EMIT progressSyncModeChanged();
    m_defaults->setString(progressSyncModeKey(), rawValue(mode));
    setProgressSyncEnabled(mode != ProgressSyncMode::off);
}

void DisplayPreferences::setAppearance(CatalogAppearance appearance)
{
    m_appearance = appearance;
    Q_EMIT appearanceChanged();
    m_defaults->setString(appearanceKey(), rawValue(appearance));
}

void DisplayPreferences::setWorkOffline(bool on)
{
    m_workOffline = on;
    Q_EMIT workOfflineChanged();
    m_defaults->setBool(workOfflineKey(), on);
}

void DisplayPreferences::setAutoSwitchToOnDevice(bool on)
{
    m_autoSwitchToOnDevice = on;
    Q_EMIT autoSwitchToOnDeviceChanged();
    m_defaults->setBool(autoSwitchToOnDeviceKey(), on);
}

void DisplayPreferences::setHideUnavailableBooks(bool on)
{
    m_hideUnavailableBooks = on;
    Q_EMIT hideUnavailableBooksChanged();
    m_defaults->setBool(hideUnavailableKey(), on);
}

// The clamp in setCoverWidth() bounds the step; at the maximum a further step stores the same
// width and still emits the signal.
void DisplayPreferences::increaseCoverWidth()
{
    setCoverWidth(m_coverWidth + 10);
}

void DisplayPreferences::decreaseCoverWidth()
{
    setCoverWidth(m_coverWidth - 10);
}

// The order matters: setting the density also applies its preset width of 150, and the second call
// then makes defaultCoverWidth the final value. coverWidthChanged is therefore emitted twice.
void DisplayPreferences::resetCoverWidth()
{
    setCoverDensity(CoverDensity::compact);
    setCoverWidth(defaultCoverWidth);
}

} // namespace tobrin
