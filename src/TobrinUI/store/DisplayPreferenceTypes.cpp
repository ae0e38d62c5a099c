/*
 * Maps the display choices to fixed English labels and icon names, and an appearance to the colour
 * scheme it forces. The switches have no default case, so a compiler that warns about unhandled
 * enumerators can point out a newly added one; the return after each switch covers values outside
 * the enumeration.
 */
#include "store/DisplayPreferenceTypes.h"

namespace tobrin {

QString title(CatalogViewMode mode)
{
    switch (mode) {
    case CatalogViewMode::grid:
        return QStringLiteral("Grid");
    case CatalogViewMode::list:
        return QStringLiteral("List");
    }
    return {};
}

QString systemImage(CatalogViewMode mode)
{
    switch (mode) {
    case CatalogViewMode::grid:
        return QStringLiteral("square.grid.2x2.fill");
    case CatalogViewMode::list:
        return QStringLiteral("list.bullet");
    }
    return {};
}

QString title(CoverDensity density)
{
    switch (density) {
    case CoverDensity::comfortable:
        return QStringLiteral("Comfortable");
    case CoverDensity::compact:
        return QStringLiteral("Compact");
    case CoverDensity::dense:
        return QStringLiteral("Dense");
    }
    return {};
}

QString title(ProgressSyncMode mode)
{
    switch (mode) {
    // The label differs from the raw value "jump" that is saved in the preferences, so rewording
    // it leaves stored settings readable.
    case ProgressSyncMode::jump:
        return QStringLiteral("Auto");
    case ProgressSyncMode::ask:
        return QStringLiteral("Ask");
    case ProgressSyncMode::off:
        return QStringLiteral("Off");
    }
    return {};
}

QString title(CatalogAppearance appearance)
{
    switch (appearance) {
    case CatalogAppearance::system:
        return QStringLiteral("System");
    case CatalogAppearance::light:
        return QStringLiteral("Light");
    case CatalogAppearance::dark:
        return QStringLiteral("Dark");
    }
    return {};
}

std::optional<CatalogColorScheme> colorScheme(CatalogAppearance appearance)
{
    switch (appearance) {
    case CatalogAppearance::system:
        return std::nullopt;
    case CatalogAppearance::light:
        return CatalogColorScheme::light;
    case CatalogAppearance::dark:
        return CatalogColorScheme::dark;
    }
    // A value outside the enumeration is treated like `system`: no scheme is forced.
    return std::nullopt;
}

} // namespace tobrin
