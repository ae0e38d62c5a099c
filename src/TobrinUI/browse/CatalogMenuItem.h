#pragma once

#include <QString>

#include <functional>
#include <vector>

class QMenu;

namespace tobrin {

// One entry of a menu the catalogue builds from the store: an action, a separator or a
// submenu. A plain value, so the lists can be built and checked without any widget; fillMenu()
// turns a list into QActions.
struct CatalogMenuItem {
    enum class Kind { action, separator, submenu };

    Kind kind = Kind::action;
    QString title;  // plain text, as shown
    QString symbol; // a bundled symbol name, or empty
    bool checked = false;
    bool enabled = true;
    bool destructive = false;
    std::function<void()> call;         // actions only; may be empty
    std::vector<CatalogMenuItem> items; // submenus only

    static CatalogMenuItem action(QString title, std::function<void()> call, bool checked = false, bool enabled = true);
    static CatalogMenuItem separator();
    static CatalogMenuItem submenu(QString title, std::vector<CatalogMenuItem> items);
};

// Appends the items to `menu` as QActions owned by it. Titles are shown as given: an "&" is a
// character, never a mnemonic. An action with a check mark is checkable; the others are not.
void fillMenu(QMenu *menu, const std::vector<CatalogMenuItem> &items);

// The title of an action as QAction wants it: every "&" doubled.
QString actionText(const QString &title);

} // namespace tobrin
