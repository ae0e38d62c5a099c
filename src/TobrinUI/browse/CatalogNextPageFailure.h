#pragma once

#include "kit/CatalogFailureLine.h"

#include <QPointer>

namespace tobrin {

class CatalogStore;

// The end of a book list whose next page could not be loaded: why, in the list's own words,
// and "Try Again", which asks for that page once more. Shown only while the store holds such a
// failure and the list shows rows (an empty list says why in its own empty state).
class CatalogNextPageFailure : public CatalogFailureLine {
    Q_OBJECT

public:
    explicit CatalogNextPageFailure(CatalogStore &store, QWidget *parent = nullptr);

private:
    void follow();

    QPointer<CatalogStore> m_store;
};

} // namespace tobrin
