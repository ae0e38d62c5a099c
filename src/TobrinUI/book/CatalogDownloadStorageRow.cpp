/*
 * Lays out one download as title and size beside a pin and a remove button, and passes clicks to
 * the store as detached tasks. The entry is the row's own copy, so the title, size and pin state
 * are set once in the constructor; a change shows when the owner builds a new row. Only the remove
 * button is live: it follows the store's reader signals through updateRemovable().
 */
#include "book/CatalogDownloadStorageRow.h"

#include "kit/CatalogElidedLabel.h"
#include "kit/CatalogTheme.h"
#include "kit/Formats.h"
#include "kit/StoreTasks.h"
#include "kit/SymbolIcons.h"
#include "store/CatalogStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace tobrin {

// `entry` is moved from in the initialiser list, so the body reads m_entry. The store is a plain
// reference and must outlive the row.
CatalogDownloadStorageRow::CatalogDownloadStorageRow(DeviceStorageEntry entry, CatalogStore &store, QWidget *parent)
    : QWidget(parent)
    , m_entry(std::move(entry))
    , m_store(store)
{
    setObjectName(QStringLiteral("downloadRow%1").arg(m_entry.bookID));

    m_title = new CatalogElidedLabel(this);
    m_title->setObjectName(QStringLiteral("downloadTitle"));
    m_title->setFullText(m_entry.title);
    m_size = new QLabel(Formats::byteCount(m_entry.bytes), this);
    m_size->setObjectName(QStringLiteral("downloadSize"));
    m_size->setTextFormat(Qt::PlainText);
    m_size->setForegroundRole(QPalette::PlaceholderText);
    QFont small = m_size->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_size->setFont(small);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_title);
    texts->addWidget(m_size);

    const bool pinned = m_entry.pinned;
    m_pin = new QToolButton(this);
    m_pin->setObjectName(QStringLiteral("pinButton"));
    m_pin->setAutoRaise(true);
    m_pin->setFocusPolicy(Qt::StrongFocus);
    if (pinned)
        SymbolIcons::show(m_pin, QStringLiteral("pin.fill"), SymbolIcons::role(QPalette::WindowText));
    else
        SymbolIcons::show(m_pin, QStringLiteral("pin"), &CatalogTheme::secondaryText);
    m_pin->setToolTip(pinned ? QStringLiteral("Unpin") : QStringLiteral("Pin — keep on this device"));
    m_pin->setAccessibleName((pinned ? QStringLiteral("Unpin ") : QStringLiteral("Pin ")) + m_entry.title);
    // m_entry.pinned never changes in this class, so repeated clicks ask for the same action until
    // the row is replaced.
    connect(m_pin, &QToolButton::clicked, this, [this] {
        if (m_entry.pinned)
            startDetached(m_store.unpinBook(m_entry.bookID));
        else
            startDetached(m_store.pinBook(m_entry.bookID));
    });

    m_remove = new QToolButton(this);
    m_remove->setObjectName(QStringLiteral("removeButton"));
    m_remove->setAutoRaise(true);
    m_remove->setFocusPolicy(Qt::StrongFocus);
    SymbolIcons::show(m_remove, QStringLiteral("trash"), &CatalogTheme::secondaryText);
    m_remove->setToolTip(QStringLiteral("Remove from this device"));
    m_remove->setAccessibleName(QStringLiteral("Remove ") + m_entry.title);
    // One download goes without a question; the store refuses while a reader shows the book.
    connect(m_remove, &QToolButton::clicked, this, [this] { startDetached(m_store.removeDownload(m_entry.bookID)); });

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 7, 14, 7);
    layout->setSpacing(10);
    // Stretch 1 gives the texts the spare width, which keeps the buttons at the far edge at their
    // own size.
    layout->addLayout(texts, 1);
    layout->addWidget(m_pin);
    layout->addWidget(m_remove);

    connect(&m_store, &CatalogStoreState::openReaderBookIDsChanged, this, &CatalogDownloadStorageRow::updateRemovable);
    connect(&m_store, &CatalogStoreState::readerSessionChanged, this, &CatalogDownloadStorageRow::updateRemovable);
    // The signals announce later changes only; a book already open in a reader needs this first
    // call.
    updateRemovable();
}

void CatalogDownloadStorageRow::updateRemovable()
{
    // Asks the store anew each time, so neither signal has to carry which book it concerns.
    m_remove->setEnabled(!m_store.isReaderOpen(m_entry.bookID));
}

} // namespace tobrin
