#pragma once

#include <QAbstractItemView>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

namespace tobrin {

class CatalogStore;

// Asks the store for the covers of the rows on screen of a series grid or tree (in a tree, of the
// book rows only): one loadCover() per row that shows a cover (a book id above 0) and whose key (its cover revision,
// ":", the store's cover-load generation) is new. A row that leaves the screen forgets its key, so it asks again when
// it comes back (the store skips covers it already has), and its cover, if still waiting, goes behind those of the rows
// on screen. Rows without a cover book ask nothing. Unlike the book grid's driver this never pages a book list.
class CatalogIndexCoverRequests : public QObject {
    Q_OBJECT

public:
    CatalogIndexCoverRequests(QAbstractItemView &view, CatalogStore &store, int bookIDRole, int coverRevisionRole);

    void schedule();
    void checkNow();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QModelIndexList indexesOnScreen() const;
    void putBehind(const QList<qint64> &bookIDs);

    QPointer<QAbstractItemView> m_view;
    QPointer<CatalogStore> m_store;
    int m_bookIDRole;
    int m_coverRevisionRole;
    QTimer m_timer;
    // The key last asked for, per row key (book id) on screen.
    QHash<qint64, QString> m_asked;
};

} // namespace tobrin
