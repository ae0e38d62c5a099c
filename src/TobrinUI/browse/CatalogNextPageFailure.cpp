#include "browse/CatalogNextPageFailure.h"

#include "kit/StoreTasks.h"
#include "store/CatalogStore.h"

#include <QHBoxLayout>
#include <QLabel>

namespace tobrin {

CatalogNextPageFailure::CatalogNextPageFailure(CatalogStore &store, QWidget *parent)
    : CatalogFailureLine(QStringLiteral("nextPageFailure"), QStringLiteral("nextPageTryAgain"), parent)
    , m_store(&store)
{
    if (auto *row = qobject_cast<QHBoxLayout *>(layout())) {
        row->setContentsMargins(14, 6, 14, 8);
        // The message takes the room left of the button (a wrapping label asks for little width
        // of its own, and broke a one-line failure over two lines); it stands against the button.
        row->addStretch(1);
    }
    messageLabel()->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    connect(this, &CatalogFailureLine::tryAgain, this, [this] {
        if (m_store)
            startDetached(m_store->retryNextPage());
    });
    connect(&store, &CatalogStoreState::nextPageFailureChanged, this, &CatalogNextPageFailure::follow);
    connect(&store, &CatalogStoreState::booksChanged, this, &CatalogNextPageFailure::follow);
    follow();
}

void CatalogNextPageFailure::follow()
{
    if (!m_store)
        return;
    const std::optional<QString> &failure = m_store->nextPageFailure();
    setFailure(failure);
    setVisible(failure.has_value() && !m_store->books().empty());
}

} // namespace tobrin
