#pragma once

#include "book/CatalogSettingsFormPage.h"
#include "store/DeviceStorage.h"

#include <QPointer>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace tobrin {

class CatalogPaneGroup;
class CatalogPrompts;
class CatalogStorageReport;
class CatalogStore;

// The Device tab of the settings: what this computer keeps (downloaded books, the cover cache,
// pins, what a purge would free), every download with its pin and remove buttons, clearing
// the cover cache and removing the unpinned downloads after a question. Until the first report
// arrives, the counters come from the store.
class CatalogDeviceSettingsForm : public CatalogSettingsFormPage {
    Q_OBJECT

public:
    CatalogDeviceSettingsForm(CatalogStore &store, CatalogStorageReport &report,
                              std::shared_ptr<CatalogPrompts> prompts, QWidget *parent = nullptr);

    // "3 · 12.3 MB" with a report; the bare number of downloaded books without one.
    static QString booksUsage(const std::optional<DeviceStorageSnapshot> &snapshot, qsizetype onDeviceCount);
    // Whether there is anything a purge could remove, as far as the form knows.
    static bool canRemoveUnpinned(const std::optional<DeviceStorageSnapshot> &snapshot, qsizetype onDeviceCount);

    // Asks before removing the unpinned downloads.
    void confirmRemoveUnpinned();

private:
    void updateCounters();
    void rebuildDownloads();
    void updateDisclosure();

    CatalogStore &m_store;
    QPointer<CatalogStorageReport> m_report;
    std::shared_ptr<CatalogPrompts> m_prompts;
    CatalogPaneGroup *m_group = nullptr;
    QLabel *m_books = nullptr;
    QLabel *m_coverCache = nullptr;
    QPushButton *m_clear = nullptr;
    QLabel *m_pinned = nullptr;
    QLabel *m_reclaimable = nullptr;
    QWidget *m_disclosureRow = nullptr;
    QToolButton *m_disclosure = nullptr;
    QWidget *m_downloads = nullptr;
    QPushButton *m_removeUnpinned = nullptr;
};

} // namespace tobrin
