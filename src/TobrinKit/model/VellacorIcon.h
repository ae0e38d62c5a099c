#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tobrin {

struct LibrarySummary;
struct MagicShelfSummary;
struct ShelfSummary;

// Turns the icon the server stores for a library, shelf or magic shelf into a symbol-image
// name, falling back to a fixed symbol per kind of entry.
class VellacorIcon {
public:
    VellacorIcon() = delete;

    // The icon type names the icon set: "LUCIDE" (the default; names are translated through a
    // fixed table), "SYSTEM" (already a symbol name) or "CUSTOM_SVG" (never shown: fallback).
    static QString systemImage(const std::optional<QString> &name, const std::optional<QString> &type,
                               const QString &fallback);

    static QString library(const LibrarySummary &library);     // fallback "books.vertical"
    static QString shelf(const ShelfSummary &shelf);           // fallback "bookmark"
    static QString magicShelf(const MagicShelfSummary &shelf); // fallback "sparkles"
    // The list of books on no shelf.
    static QString unshelved() { return QStringLiteral("tray"); }

    // Every name the mapping itself can give, its fallbacks included, each once, so that a window
    // can bundle a symbol for each. ("SYSTEM" and dotted names pass through as the server sent them.)
    static QStringList symbolNames();
};

} // namespace tobrin
