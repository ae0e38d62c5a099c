#pragma once

#include <QPointer>
#include <QWidget>

class QTableView;

namespace tobrin {

class CatalogBookListModel;
class CatalogCoverImages;
class CatalogStore;
class VisibleRangeDriver;

// The table of the store's books: "Cover" (34 × 51), "Title" (with "Series #n" under it),
// "Author", "Status" (a bar and percentage while reading, else the status) and "Format".
// Ordering is the store's; the columns sort nothing.
//
// A click on a row, or Return on the current row, opens the book page (CatalogStore::openBook)
// and then emits activated(bookID); no row stays selected. Arrows move the current row. A right
// click on a row, or the menu key on the current row, emits contextMenuRequested(bookID, global
// position); an empty area asks for no menu. Covers and pages follow the rows on screen.
class CatalogBookList : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRowHeight = 59;

    CatalogBookList(CatalogStore &store, CatalogBookListModel &model, CatalogCoverImages &images,
                    QWidget *parent = nullptr);
    ~CatalogBookList() override;

    QTableView *view() const;
    VisibleRangeDriver *visibleRange() const { return m_driver; }

Q_SIGNALS:
    void activated(qint64 bookID);
    void contextMenuRequested(qint64 bookID, QPoint globalPosition);

private:
    class View;
    void open(const QModelIndex &index);

    QPointer<CatalogStore> m_store;
    CatalogBookListModel &m_model;
    View *m_view = nullptr;
    VisibleRangeDriver *m_driver = nullptr;
};

} // namespace tobrin
