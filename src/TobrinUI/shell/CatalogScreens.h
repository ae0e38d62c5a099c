#pragma once

#include "kit/CatalogTheme.h"
#include "model/CatalogSection.h"
#include "store/CatalogRoute.h"

#include <QColor>
#include <QWidget>

#include <functional>

namespace tobrin {

class CatalogStore;
class CatalogWindowContext;

// The screens of the catalogue's detail column, made fresh for every visit. Each creator
// returns a new widget without a parent; the split view owns and destroys it. Until a screen of
// its own exists, a place shows the catalogue background with its title. A screen sets its own
// window title; the window shows the title of the screen on top.
struct CatalogScreens {
    std::function<QWidget *(CatalogSection, CatalogStore &, CatalogWindowContext &)> section;
    std::function<QWidget *(const CatalogCollectionRoute &, CatalogStore &, CatalogWindowContext &)> collection;
    std::function<QWidget *(qint64 bookID, const QString &title, CatalogStore &, CatalogWindowContext &)> book;
    std::function<QWidget *(qint64 bookID, const QString &title, CatalogStore &, CatalogWindowContext &)> reader;

    // The stand-ins.
    static CatalogScreens standard();
};

// A place of the catalogue without its own screen yet: the background and a title.
class CatalogPlaceholderScreen : public QWidget {
    Q_OBJECT

public:
    explicit CatalogPlaceholderScreen(const QString &title, QWidget *parent = nullptr);
    QString title() const { return m_title; }

private:
    QString m_title;
};

} // namespace tobrin
