#pragma once

#include <QPointer>
#include <QScrollArea>

class QHBoxLayout;

namespace tobrin {

class CatalogStore;

// The breadcrumb row of a collection: one flat button per crumb of the store's trail, chevrons
// between them; the last crumb (this screen) is disabled. A click cuts the path back to that
// crumb. Hidden while the trail has fewer than two crumbs. Labels are plain text.
class CatalogBreadcrumbBar : public QScrollArea {
    Q_OBJECT

public:
    explicit CatalogBreadcrumbBar(CatalogStore &store, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    // As tall as its crumbs: a scroll area would ask for room for scroll bars it never shows.
    QSize minimumSizeHint() const override;

private:
    void rebuild();

    QPointer<CatalogStore> m_store;
    QWidget *m_row = nullptr;
    QHBoxLayout *m_layout = nullptr;
};

} // namespace tobrin
