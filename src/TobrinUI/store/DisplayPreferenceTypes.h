#pragma once

#include "model/RawValue.h"

#include <optional>

namespace tobrin {

// How the catalogue shows its books.
enum class CatalogViewMode {
    grid,
    list,
};

template<>
struct RawValueCases<CatalogViewMode> {
    static constexpr const char *typeName = "CatalogViewMode";
    static constexpr bool codesAsJson = true;
    static constexpr std::array cases{
        std::pair{CatalogViewMode::grid, "grid"},
        std::pair{CatalogViewMode::list, "list"},
    };
};

QString title(CatalogViewMode mode);
QString systemImage(CatalogViewMode mode);

// The cover-size presets of the settings.
enum class CoverDensity {
    comfortable,
    compact,
    dense,
};

template<>
struct RawValueCases<CoverDensity> {
    static constexpr const char *typeName = "CoverDensity";
    static constexpr bool codesAsJson = true;
    static constexpr std::array cases{
        std::pair{CoverDensity::comfortable, "comfortable"},
        std::pair{CoverDensity::compact, "compact"},
        std::pair{CoverDensity::dense, "dense"},
    };
};

QString title(CoverDensity density);

// What happens when another device is further along in a book: the reader moves there by
// itself ("Auto"), the user is asked, or nothing is synchronised.
enum class ProgressSyncMode {
    jump,
    ask,
    off,
};

template<>
struct RawValueCases<ProgressSyncMode> {
    static constexpr const char *typeName = "ProgressSyncMode";
    static constexpr bool codesAsJson = true;
    static constexpr std::array cases{
        std::pair{ProgressSyncMode::jump, "jump"},
        std::pair{ProgressSyncMode::ask, "ask"},
        std::pair{ProgressSyncMode::off, "off"},
    };
};

QString title(ProgressSyncMode mode);

// The colour scheme chosen for the catalogue and settings windows.
enum class CatalogAppearance {
    system,
    light,
    dark,
};

template<>
struct RawValueCases<CatalogAppearance> {
    static constexpr const char *typeName = "CatalogAppearance";
    static constexpr bool codesAsJson = true;
    static constexpr std::array cases{
        std::pair{CatalogAppearance::system, "system"},
        std::pair{CatalogAppearance::light, "light"},
        std::pair{CatalogAppearance::dark, "dark"},
    };
};

enum class CatalogColorScheme {
    light,
    dark,
};

QString title(CatalogAppearance appearance);
// The fixed scheme of an appearance; nullopt for `system`, which follows the platform.
std::optional<CatalogColorScheme> colorScheme(CatalogAppearance appearance);

} // namespace tobrin
