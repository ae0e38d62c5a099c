#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QAbstractItemView;

namespace tobrin {

class CatalogBookListModel;
class CatalogStore;

// Keeps a book list's place while the store shows only this device's books by itself (the
// server cannot be reached, or the user works offline): the book at the top of the view when
// the store switched is remembered, and once it shows everything again and the book is listed,
// the view scrolls it back to the top. Another list (a new query) forgets it.
class CatalogTopRowKeeper : public QObject {
    Q_OBJECT

public:
    // `shownView` gives the grid's or the list's view while one is shown, else null; the keeper
    // is made after the model and the screen follow the store, so that it looks at rows they
    // already hold.
    CatalogTopRowKeeper(CatalogStore &store, CatalogBookListModel &model,
                        std::function<QAbstractItemView *()> shownView, QObject *parent = nullptr);

    // The book waiting to be brought back to the top, if any.
    std::optional<qint64> keptBookID() const { return m_kept; }

private:
    void switched();
    void bringBack();

    QPointer<CatalogStore> m_store;
    CatalogBookListModel &m_model;
    std::function<QAbstractItemView *()> m_shownView;
    std::optional<qint64> m_kept;
    // Everything is shown again: the next rows published are the list the book belongs to.
    bool m_due = false;
};

} // namespace tobrin
