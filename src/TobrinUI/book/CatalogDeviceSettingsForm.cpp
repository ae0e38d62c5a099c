/*
 * Builds the storage page of the settings and keeps its figures, download list and disclosure in
 * step with a storage report and the store. The constructor makes the fixed widgets once; after
 * that updateCounters(), rebuildDownloads() and updateDisclosure() fill them from the report's
 * current state. Clicks don't touch the labels or the list: they change the report or start work
 * in the store, and the result comes back through the connected signals. While the report has no
 * snapshot, updateCounters() falls back on the store where it has a figure.
 */
#include "book/CatalogDeviceSettingsForm.h"

#include "book/CatalogDownloadStorageRow.h"
#include "book/CatalogPrompts.h"
#include "book/CatalogStorageReport.h"
#include "kit/CatalogPaneGroup.h"
#include "kit/CatalogPaneRow.h"
#include "kit/Formats.h"
#include "store/CatalogStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tobrin {

namespace {

QString footerText()
{
    return QStringLiteral("Catalog pages stay on this device for offline browsing. Pinned books are kept when "
                          "removing unpinned downloads.");
}

} // namespace

// A null `prompts` selects the standard message boxes. The store is held by reference and must
// outlive the form; the report is held by a QPointer, which turns null when the report is
// destroyed, so each method that uses it checks first.
CatalogDeviceSettingsForm::CatalogDeviceSettingsForm(CatalogStore &store, CatalogStorageReport &report,
                                                     std::shared_ptr<CatalogPrompts> prompts, QWidget *parent)
    : CatalogSettingsFormPage(parent)
    , m_store(store)
    , m_report(&report)
    , m_prompts(prompts ? std::move(prompts) : CatalogPrompts::standard())
{
    setObjectName(QStringLiteral("deviceSettingsForm"));
    m_group = new CatalogPaneGroup(QString(), footerText(), widget());

    m_books = valueLabel(QStringLiteral("booksUsage"));
    m_books->setForegroundRole(QPalette::WindowText);
    m_books->setFont(monoDigits(m_books->font()));
    m_group->addRow(row(QStringLiteral("Books"), m_books));

    auto *cache = new QWidget;
    auto *cacheLayout = new QHBoxLayout(cache);
    cacheLayout->setContentsMargins(0, 0, 0, 0);
    cacheLayout->setSpacing(8);
    m_coverCache = valueLabel(QStringLiteral("coverCacheSize"), cache);
    m_coverCache->setFont(monoDigits(m_coverCache->font()));
    m_clear = new QPushButton(QStringLiteral("Clear"), cache);
    m_clear->setObjectName(QStringLiteral("clearCoverCacheButton"));
    m_clear->setAccessibleName(QStringLiteral("Clear Cover Cache"));
    cacheLayout->addWidget(m_coverCache);
    cacheLayout->addWidget(m_clear);
    m_group->addRow(row(QStringLiteral("Cover Cache"), cache));
    // The result of clearCoverCache() goes to the report's reloadAfter(); with a snapshot on show,
    // the new size appears when snapshotChanged runs updateCounters().
    connect(m_clear, &QPushButton::clicked, this, [this] {
        if (m_report)
            m_report->reloadAfter(m_store.clearCoverCache());
    });

    m_pinned = valueLabel(QStringLiteral("pinnedCount"));
    m_pinned->setForegroundRole(QPalette::WindowText);
    m_pinned->setFont(monoDigits(m_pinned->font()));
    m_group->addRow(row(QStringLiteral("Pinned"), m_pinned));

    m_reclaimable = valueLabel(QStringLiteral("reclaimableSize"));
    m_reclaimable->setForegroundRole(QPalette::WindowText);
    m_reclaimable->setFont(monoDigits(m_reclaimable->font()));
    m_group->addRow(row(QStringLiteral("Reclaimable"), m_reclaimable));

    m_disclosure = new QToolButton;
    m_disclosure->setObjectName(QStringLiteral("downloadsDisclosure"));
    m_disclosure->setCheckable(true);
    m_disclosure->setAutoRaise(true);
    m_disclosure->setFocusPolicy(Qt::StrongFocus);
    m_disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_disclosure->setAccessibleName(QStringLiteral("Downloads"));
    // clicked, unlike toggled, isn't emitted by setChecked(), so updateDisclosure() can set the
    // button from the report without this handler writing back.
    connect(m_disclosure, &QToolButton::clicked, this, [this](bool open) {
        if (m_report)
            m_report->setDownloadsExpanded(open);
    });
    m_disclosureRow = new QWidget;
    auto *disclosureLayout = new QHBoxLayout(m_disclosureRow);
    disclosureLayout->setContentsMargins(8, 4, 14, 4);
    disclosureLayout->addWidget(m_disclosure);
    disclosureLayout->addStretch(1);
    m_group->addRow(m_disclosureRow);
    m_downloads = new QWidget;
    m_downloads->setObjectName(QStringLiteral("downloadsList"));
    auto *downloadsLayout = new QVBoxLayout(m_downloads);
    downloadsLayout->setContentsMargins(0, 0, 0, 0);
    downloadsLayout->setSpacing(0);
    m_group->addRow(m_downloads);

    m_removeUnpinned = new QPushButton(QStringLiteral("Remove Unpinned Downloads"));
    m_removeUnpinned->setObjectName(QStringLiteral("removeUnpinnedButton"));
    m_removeUnpinned->setAccessibleName(QStringLiteral("Remove Unpinned Downloads"));
    markDestructive(m_removeUnpinned);
    connect(m_removeUnpinned, &QPushButton::clicked, this, &CatalogDeviceSettingsForm::confirmRemoveUnpinned);
    auto *removeRow = new QWidget;
    auto *removeLayout = new QHBoxLayout(removeRow);
    removeLayout->setContentsMargins(14, 8, 14, 8);
    removeLayout->addWidget(m_removeUnpinned);
    removeLayout->addStretch(1);
    m_group->addRow(removeRow);
    addGroup(m_group);

    // Store changes refresh only the counters and the remove button. The list follows snapshots
    // alone, so a pin changed in the store shows in its row after the next snapshotChanged.
    for (auto signal : {&CatalogStoreState::onDeviceBookIDsChanged, &CatalogStoreState::pinnedBookIDsChanged,
                        &CatalogStoreState::cacheDiskUsageChanged})
        connect(&m_store, signal, this, &CatalogDeviceSettingsForm::updateCounters);
    connect(&report, &CatalogStorageReport::snapshotChanged, this, [this] {
        rebuildDownloads();
        updateCounters();
    });
    connect(&report, &CatalogStorageReport::downloadsExpandedChanged, this,
            &CatalogDeviceSettingsForm::updateDisclosure);
    // The signals tell only of later changes, and the report may already hold a snapshot, so the
    // first fill is done by hand.
    rebuildDownloads();
    updateCounters();
}

QString CatalogDeviceSettingsForm::booksUsage(const std::optional<DeviceStorageSnapshot> &snapshot,
                                              qsizetype onDeviceCount)
{
    if (!snapshot)
        return QString::number(onDeviceCount);
    return QString::number(snapshot->bookCount) + QStringLiteral(" · ") + Formats::byteCount(snapshot->bookBytes);
}

bool CatalogDeviceSettingsForm::canRemoveUnpinned(const std::optional<DeviceStorageSnapshot> &snapshot,
                                                  qsizetype onDeviceCount)
{
    // Pins aren't consulted here: without a snapshot one downloaded book is enough, even a pinned
    // one. With a snapshot, two pinned entries give false, and so does an empty list.
    if (!snapshot)
        return onDeviceCount > 0;
    return std::any_of(snapshot->entries.begin(), snapshot->entries.end(),
                       [](const DeviceStorageEntry &entry) { return !entry.pinned; });
}

void CatalogDeviceSettingsForm::updateCounters()
{
    if (!m_report)
        return;
    const std::optional<DeviceStorageSnapshot> &snapshot = m_report->snapshot();
    m_books->setText(booksUsage(snapshot, m_store.onDeviceBookIDs().size()));
    m_coverCache->setText(Formats::byteCount(snapshot ? snapshot->coverBytes : m_store.cacheDiskUsage()));
    m_pinned->setText(QString::number(snapshot ? qsizetype(snapshot->pinnedCount) : m_store.pinnedBookIDs().size()));
    // No store figure is used here, so the row shows a dash until a snapshot arrives.
    m_reclaimable->setText(snapshot ? Formats::byteCount(snapshot->reclaimableBytes) : QStringLiteral("—"));
    m_removeUnpinned->setEnabled(canRemoveUnpinned(snapshot, m_store.onDeviceBookIDs().size()));
}

void CatalogDeviceSettingsForm::rebuildDownloads()
{
    if (!m_report)
        return;
    const std::optional<DeviceStorageSnapshot> &snapshot = m_report->snapshot();
    const bool anyEntries = snapshot && !snapshot->entries.empty();
    // Direct children only: deleting a row deletes the widgets inside it, and a recursive list
    // would then hold dangling pointers. The layout isn't a widget, so it survives and takes the
    // new rows.
    for (QWidget *old : m_downloads->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        delete old;
    if (anyEntries) {
        for (const DeviceStorageEntry &entry : snapshot->entries) {
            auto *row = new CatalogDownloadStorageRow(entry, m_store, m_downloads);
            m_downloads->layout()->addWidget(row);
            // At once, not when the layout gets round to it: the list is usable as soon as it shows.
            row->setVisible(true);
        }
        m_disclosure->setText(QStringLiteral("Downloads (%1)").arg(snapshot->entries.size()));
        m_disclosure->setAccessibleName(m_disclosure->text());
    }
    // Must come before updateDisclosure(), which reads this row's hidden state. With no entries
    // the button keeps its old text, unseen.
    m_disclosureRow->setVisible(anyEntries);
    updateDisclosure();
}

void CatalogDeviceSettingsForm::updateDisclosure()
{
    if (!m_report)
        return;
    const bool open = m_report->downloadsExpanded();
    m_disclosure->setChecked(open);
    m_disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    // isHidden() tells the row's own flag and works before the form is on screen, where
    // isVisible() would be false. With the report expanded but no entries, the row is hidden and
    // the list stays hidden too.
    m_downloads->setVisible(open && !m_disclosureRow->isHidden());
}

void CatalogDeviceSettingsForm::confirmRemoveUnpinned()
{
    // One question at a time: the flag is set until the answer comes, so a second click in between
    // does nothing.
    if (!m_report || m_report->confirmingPurge())
        return;
    m_report->setConfirmingPurge(true);
    ConfirmationRequest request;
    request.title = QStringLiteral("Remove unpinned downloads?");
    request.message = QStringLiteral("Pinned books and the book you’re reading stay on this device.");
    request.confirmText = QStringLiteral("Remove Unpinned Downloads");
    request.cancelText = QStringLiteral("Cancel");
    request.destructive = true;
    // The answer comes later, when the report may be gone, so the callback holds its own guarded
    // pointer. It can use `this` because confirm() gets the form as `parent` and doesn't answer
    // once that is destroyed.
    QPointer<CatalogStorageReport> report = m_report;
    m_prompts->confirm(this, request, [this, report](bool confirmed) {
        if (!report)
            return;
        report->setConfirmingPurge(false);
        if (confirmed)
            report->reloadAfter(m_store.removeUnpinnedDownloads());
    });
}

} // namespace tobrin
