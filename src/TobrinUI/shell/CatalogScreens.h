#pragma once

#include "model/CatalogSection.h"
#include "store/CatalogRoute.h"

#include <QColor>
#include <QWidget>

#include <functional>

namespace tobrin {

class CatalogStore;

// The screens of the catalogue's detail column, made fresh for every visit. Each creator
// returns a new widget without a parent; the split view owns and destroys it. Until a screen of
// its own exists, a place shows the catalogue background with its title.
struct CatalogScreens {
    std::function<QWidget *(CatalogSection, CatalogStore &)> section;
    std::function<QWidget *(const CatalogCollectionRoute &, CatalogStore &)> collection;
    std::function<QWidget *(qint64 bookID, const QString &title, CatalogStore &)> book;
    std::function<QWidget *(qint64 bookID, const QString &title, CatalogStore &)> reader;

    // The stand-ins.
    static CatalogScreens standard();
};

// The catalogue background: "#000000" in a dark palette, "#f5f3ef" otherwise.
QColor catalogBackground(const QPalette &palette);
bool isDarkPalette(const QPalette &palette);

// A place of the catalogue without its own screen yet: the background and a title.
class CatalogPlaceholderScreen : public QWidget {
    Q_OBJECT

public:
    explicit CatalogPlaceholderScreen(const QString &title, QWidget *parent = nullptr);
    QString title() const { return m_title; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyBackground();
    QString m_title;
};

} // namespace tobrin
