#include "browse/CatalogNextPageFailure.h"

#include "kit/StoreTasks.h"
#include "store/CatalogStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace tobrin {

CatalogNextPageFailure::CatalogNextPageFailure(CatalogStore &store, QWidget *parent)
    : QWidget(parent)
    , m_store(&store)
{
    setObjectName(QStringLiteral("nextPageFailure"));
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("nextPageFailureMessage"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setForegroundRole(QPalette::PlaceholderText);
    m_tryAgain = new QPushButton(QStringLiteral("Try Again"), this);
    m_tryAgain->setObjectName(QStringLiteral("nextPageTryAgain"));
    m_tryAgain->setAccessibleName(QStringLiteral("Try Again"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 6, 14, 8);
    layout->setSpacing(10);
    // The message takes the room left of the button (a wrapping label asks for little width of
    // its own, and broke a one-line failure over two lines); it stands against the button.
    m_message->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(m_message, 1);
    layout->addWidget(m_tryAgain, 0);
    layout->addStretch(1);

    connect(m_tryAgain, &QPushButton::clicked, this, [this] {
        if (m_store)
            startDetached(m_store->retryNextPage());
    });
    connect(&store, &CatalogStoreState::nextPageFailureChanged, this, &CatalogNextPageFailure::follow);
    connect(&store, &CatalogStoreState::booksChanged, this, &CatalogNextPageFailure::follow);
    follow();
}

QString CatalogNextPageFailure::message() const
{
    return m_message->text();
}

void CatalogNextPageFailure::follow()
{
    if (!m_store)
        return;
    const std::optional<QString> &failure = m_store->nextPageFailure();
    m_message->setText(failure.value_or(QString()));
    setVisible(failure.has_value() && !m_store->books().empty());
}

} // namespace tobrin
