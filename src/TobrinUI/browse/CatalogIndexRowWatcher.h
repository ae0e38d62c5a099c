#pragma once

#include <QAbstractItemView>
#include <QModelIndexList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>

namespace tobrin {

// Tells when one of a few watched rows of a view comes into view: index lists page on their last
// loaded item, so a screen watches only that row (or, in the series tree, each expanded series'
// last book as well). A row that stays on screen is reported once; one that leaves and comes
// back is reported again, and so is a row that becomes the watched one while on screen.
//
// Scrolling, resizes, showing and model changes schedule one check on a zero-delay timer.
class CatalogIndexRowWatcher : public QObject {
    Q_OBJECT

public:
    // `watched` gives the rows to watch now; `keyRole` the text that identifies a row.
    CatalogIndexRowWatcher(QAbstractItemView &view, std::function<QModelIndexList()> watched, int keyRole);

    void schedule();
    void checkNow();

Q_SIGNALS:
    void shown(const QModelIndex &index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QAbstractItemView> m_view;
    std::function<QModelIndexList()> m_watched;
    int m_keyRole;
    QTimer m_timer;
    QSet<QString> m_onScreen;
};

} // namespace tobrin
