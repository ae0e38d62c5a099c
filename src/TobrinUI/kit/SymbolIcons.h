#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QStringList>

namespace tobrin {

// The symbols the windows show (sidebar sections, connection states, the server's library and
// shelf icons) are SVGs bundled as Qt resources, one per symbol name ("books.vertical",
// "person.2", …). Only a bundled name is ever looked up, so a name the server sent can never
// reach another resource; any other name gets the generic fallback symbol.
class SymbolIcons {
public:
    SymbolIcons() = delete;

    // The symbol of `name`, or the fallback. With a valid `color`, its shapes are drawn in it.
    static QIcon icon(const QString &name, const QColor &color = QColor());
    static bool isBundled(const QString &name);
    static QStringList bundledNames(); // sorted, the fallback among them
    static QString fallbackName() { return QStringLiteral("fallback"); }

    // The application's own icon.
    static QIcon applicationIcon();
};

} // namespace tobrin
