/*
 * Builds menu entries as plain values and turns a list of them into menu actions. The factories
 * set just the fields their kind needs, and fillMenu() switches on the kind and calls itself for
 * submenus. It only appends, so a caller that refills a menu has to clear it first.
 */
#include "browse/CatalogMenuItem.h"

#include "kit/CatalogElidedLabel.h"
#include "kit/SymbolIcons.h"

#include <QAction>
#include <QMenu>

namespace tobrin {

CatalogMenuItem CatalogMenuItem::action(QString title, std::function<void()> call, bool checked, bool enabled)
{
    CatalogMenuItem item;
    item.title = std::move(title);
    item.call = std::move(call);
    item.checked = checked;
    item.enabled = enabled;
    return item;
}

CatalogMenuItem CatalogMenuItem::separator()
{
    CatalogMenuItem item;
    item.kind = Kind::separator;
    return item;
}

CatalogMenuItem CatalogMenuItem::submenu(QString title, std::vector<CatalogMenuItem> items)
{
    CatalogMenuItem item;
    item.kind = Kind::submenu;
    item.title = std::move(title);
    item.items = std::move(items);
    return item;
}

QString actionText(const QString &title)
{
    QString text = title;
    // "Arts & Crafts" becomes "Arts && Crafts", which the menu shows with one "&".
    text.replace(u'&', QStringLiteral("&&"));
    return text;
}

void fillMenu(QMenu *menu, const std::vector<CatalogMenuItem> &items)
{
    for (const CatalogMenuItem &item : items) {
        switch (item.kind) {
        case CatalogMenuItem::Kind::separator:
            menu->addSeparator();
            break;
        case CatalogMenuItem::Kind::submenu: {
            QMenu *sub = menu->addMenu(actionText(item.title));
            sub->setToolTipsVisible(false);
            fillMenu(sub, item.items);
            break;
        }
        case CatalogMenuItem::Kind::action: {
            auto *action = new QAction(actionText(item.title), menu);
            action->setToolTip(plainToolTip(item.title));
            if (!item.symbol.isEmpty())
                SymbolIcons::show(action, menu, item.symbol);
            // An unchecked item is not made checkable, so it has no check state to toggle when
            // clicked.
            action->setCheckable(item.checked);
            action->setChecked(item.checked);
            action->setEnabled(item.enabled);
            // The lambda keeps its own copy of the call, so the list may be gone by the time of
            // the click. An empty call is left unconnected, as calling it would throw.
            if (item.call)
                QObject::connect(action, &QAction::triggered, menu, [call = item.call] { call(); });
            menu->addAction(action);
            break;
        }
        }
    }
}

} // namespace tobrin
