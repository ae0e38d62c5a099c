#pragma once

#include "store/DeviceStorage.h"

#include <QWidget>

class QLabel;
class QToolButton;

namespace tobrin {

class CatalogElidedLabel;
class CatalogStore;

// One downloaded book in the Device tab: its title and size, a pin button and a remove button.
// The row shows the entry as the report had it: its pin button acts on what it shows, not on
// the store's current pins. Removing is refused while a reader shows the book.
class CatalogDownloadStorageRow : public QWidget {
    Q_OBJECT

public:
    CatalogDownloadStorageRow(DeviceStorageEntry entry, CatalogStore &store, QWidget *parent = nullptr);

    const DeviceStorageEntry &entry() const { return m_entry; }
    QToolButton *pinButton() const { return m_pin; }
    QToolButton *removeButton() const { return m_remove; }

private:
    void updateRemovable();

    DeviceStorageEntry m_entry;
    CatalogStore &m_store;
    CatalogElidedLabel *m_title = nullptr;
    QLabel *m_size = nullptr;
    QToolButton *m_pin = nullptr;
    QToolButton *m_remove = nullptr;
};

} // namespace tobrin
