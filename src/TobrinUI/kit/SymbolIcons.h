#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QString>
#include <QStringList>

#include <functional>

class QAbstractButton;
class QAction;
class QLabel;
class QWidget;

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

    // A symbol's colour, taken from the palette of the widget it shows on.
    using Colour = std::function<QColor(const QPalette &)>;
    static Colour role(QPalette::ColorRole role);

    // Shows the symbol `name` on `button`, on `label` (`side` points square) or on `action` where
    // `shownOn` shows it, in `colour` of that widget's palette, and draws it again whenever the
    // palette changes, as it does when the appearance is switched while the symbol shows. A later
    // call for the same button, label or action replaces the symbol; an empty name removes it.
    static void show(QAbstractButton *button, const QString &name, Colour colour = role(QPalette::ButtonText));
    static void show(QLabel *label, const QString &name, int side, Colour colour = role(QPalette::WindowText));
    static void show(QAction *action, QWidget *shownOn, const QString &name, Colour colour = role(QPalette::Text));
    static bool isBundled(const QString &name);
    static QStringList bundledNames(); // sorted, the fallback among them
    static QString fallbackName() { return QStringLiteral("fallback"); }

    // The application's own icon.
    static QIcon applicationIcon();
};

} // namespace tobrin
