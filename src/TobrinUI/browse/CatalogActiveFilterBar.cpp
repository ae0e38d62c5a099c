/*
 * Keeps a row of removable chips in step with the filters and search applied in the store. Three
 * store signals lead to scheduleRebuild, which queues a rebuild; that drops the old chip widgets,
 * takes a fresh list from chips() and builds a widget for each entry. A click runs the chip's
 * clear function, which starts a detached task on the store and leaves the row alone. The chip
 * goes once the store signals the change and the queued rebuild has run.
 */
#include "browse/CatalogActiveFilterBar.h"

#include "kit/CatalogTheme.h"
#include "kit/Formats.h"
#include "kit/StoreTasks.h"
#include "kit/SymbolIcons.h"
#include "store/CatalogStore.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tobrin {

namespace {

// The parameters are taken by value so that they live in the coroutine's frame: the chip that
// started the task may be deleted while the store is still working.
QCoro::Task<void> toggleValue(QPointer<CatalogStore> store, QString value, CatalogStore::FilterList list)
{
    if (!store)
        co_return;
    auto toggle = store->toggleFilterValue(value, list); // reads the filters as they are now
    co_await std::move(toggle);
}

QCoro::Task<void> removeLibraryFilter(QPointer<CatalogStore> store)
{
    if (!store)
        co_return;
    BookFilters filters = store->filters(); // as they are now, not as the chip was made
    // Only the library is reset in this copy, so the other filters go back to the store unchanged.
    filters.libraryID.reset();
    auto apply = store->applyFiltersImmediately(filters);
    co_await std::move(apply);
}

QCoro::Task<void> removeSearch(QPointer<CatalogStore> store)
{
    if (!store)
        co_return;
    // The chip is made from the applied search, not from the search text, so both are emptied.
    store->setSearchText(QString());
    auto apply = store->applySearch(QString());
    co_await std::move(apply);
}

// A capsule on the surface colour with the group hairline around it.
class ChipFrame : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset keeps the 1-wide outline on whole pixels and inside the widget: a
        // 100 by 24 chip gets a 99 by 23 capsule with radius 11.5.
        const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal radius = capsule.height() / 2;
        painter.setBrush(CatalogTheme::surface(palette()));
        painter.setPen(QPen(CatalogTheme::groupHairline(palette()), 1));
        painter.drawRoundedRect(capsule, radius, radius);
    }
};

QWidget *chipWidget(const FilterChip &chip, QWidget *parent)
{
    auto *frame = new ChipFrame(parent);
    frame->setObjectName(QStringLiteral("filterChip"));
    frame->setProperty("chipID", chip.id);
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 4, 8, 4);
    row->setSpacing(6);

    auto *label = new QLabel(frame);
    label->setObjectName(QStringLiteral("filterChipLabel"));
    // Tags, library names and search text can hold markup characters; left to itself, QLabel would
    // guess the format and might render them as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(chip.label);
    QFont caption = label->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    label->setFont(caption);
    row->addWidget(label);

    auto *remove = new QToolButton(frame);
    remove->setObjectName(QStringLiteral("removeFilterChipButton"));
    remove->setAutoRaise(true);
    remove->setFocusPolicy(Qt::StrongFocus);
    SymbolIcons::show(remove, QStringLiteral("xmark"));
    remove->setIconSize(QSize(10, 10));
    remove->setAccessibleName(QStringLiteral("Remove ") + chip.label);
    // Qt guesses a tooltip's format from its text, so this one is declared rich and the label
    // escaped: an ampersand or angle bracket shows as it stands.
    remove->setToolTip(QStringLiteral("<qt>") + (QStringLiteral("Remove ") + chip.label).toHtmlEscaped() +
                       QStringLiteral("</qt>"));
    row->addWidget(remove);
    // The clear function is copied into the connection because the FilterChip itself dies with the
    // local vector in rebuild().
    QObject::connect(remove, &QToolButton::clicked, frame, [clear = chip.clear] { startDetached(clear()); });
    return frame;
}

} // namespace

// The strip must be created before the row and the button, which are built on it; this follows the
// order of the members in the class. It has no parent until the scroll area takes ownership of it.
CatalogActiveFilterBar::CatalogActiveFilterBar(CatalogStore &store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_strip(new QWidget)
    , m_row(new QHBoxLayout(m_strip))
    , m_clearAll(new QPushButton(QStringLiteral("Clear All"), m_strip))
{
    setObjectName(QStringLiteral("activeFilterBar"));
    setAccessibleName(QStringLiteral("Active Filters"));
    m_row->setContentsMargins(14, 8, 14, 8);
    m_row->setSpacing(8);
    m_clearAll->setObjectName(QStringLiteral("clearAllFiltersButton"));
    m_clearAll->setFlat(true);
    QFont caption = m_clearAll->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    m_clearAll->setFont(caption);
    connect(m_clearAll, &QPushButton::clicked, this, [this] { startDetached(m_store.resetArrange()); });
    m_row->addWidget(m_clearAll);
    // The button and the stretch stay at the end of the row; rebuild() inserts chips in front of
    // them, counting from index 0.
    m_row->addStretch(1);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("activeFilterScroll"));
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setWidget(m_strip);
    CatalogTheme::showThrough(scroll);
    // Measured once, while the strip holds just the button, so the button must already be in the
    // row. A hint of 40 gives a height of 56, which stays the same when the button is later
    // hidden.
    scroll->setFixedHeight(m_strip->sizeHint().height() + 16);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(scroll);
    layout->addWidget(divider);

    // The libraries matter too: the library chip takes its name from them and may have been built
    // before they were loaded.
    for (auto signal : {&CatalogStoreState::filtersChanged, &CatalogStoreState::librariesChanged,
                        &CatalogStoreState::appliedSearchChanged})
        connect(&m_store, signal, this, &CatalogActiveFilterBar::scheduleRebuild);
    rebuild();
}

std::vector<FilterChip> CatalogActiveFilterBar::chips(CatalogStore &store)
{
    using List = CatalogStore::FilterList;
    const QPointer<CatalogStore> guarded(&store);
    const BookFilters &filters = store.filters();
    std::vector<FilterChip> chips;
    // The store gets the raw value back, not the label: file type "epub" gives the id "type-epub",
    // the label "EPUB" and a clear function that toggles "epub".
    auto toggles = [&](const QStringList &values, const QString &prefix, List list, auto label) {
        for (const QString &value : values) {
            chips.push_back(
                {prefix + value, label(value), [guarded, value, list] { return toggleValue(guarded, value, list); }});
        }
    };
    toggles(filters.readStatuses, QStringLiteral("status-"), List::readStatuses, &readStatusLabel);
    toggles(filters.fileTypes, QStringLiteral("type-"), List::fileTypes, [](const QString &v) { return v.toUpper(); });
    toggles(filters.categories, QStringLiteral("genre-"), List::categories, [](const QString &v) { return v; });
    toggles(filters.tags, QStringLiteral("tag-"), List::tags, [](const QString &v) { return v; });
    if (filters.libraryID) {
        // Stands in as the label while no loaded library has the filtered id.
        QString name = QStringLiteral("Library");
        for (const LibrarySummary &library : store.libraries()) {
            if (library.id == *filters.libraryID) {
                name = library.name;
                break;
            }
        }
        chips.push_back({QStringLiteral("library"), name, [guarded] { return removeLibraryFilter(guarded); }});
    }
    if (!store.appliedSearch().isEmpty()) {
        chips.push_back({QStringLiteral("search"),
                         QStringLiteral("\u201C") + store.appliedSearch() + QStringLiteral("\u201D"),
                         [guarded] { return removeSearch(guarded); }});
    }
    return chips;
}

// The comparison is case-sensitive, so "reading" in lower case goes to the general formatter.
QString CatalogActiveFilterBar::readStatusLabel(const QString &status)
{
    if (status == u"READING")
        return QStringLiteral("Reading");
    if (status == u"UNREAD")
        return QStringLiteral("Unread");
    if (status == u"READ")
        return QStringLiteral("Finished");
    return Formats::titleCasedCode(status);
}

void CatalogActiveFilterBar::scheduleRebuild()
{
    // Never inside a chip's own click: its button must outlive the signal it is emitting.
    if (m_rebuildPending)
        return;
    // Further signals before the queued call runs add no second rebuild, so a change that emits
    // all three costs one.
    m_rebuildPending = true;
    QMetaObject::invokeMethod(this, &CatalogActiveFilterBar::rebuild, Qt::QueuedConnection);
}

void CatalogActiveFilterBar::rebuild()
{
    // Cleared first, so that a signal arriving from here on can queue another rebuild.
    m_rebuildPending = false;
    for (QWidget *chip : std::as_const(m_chipWidgets)) {
        // Deletion waits for the event loop, and until then the old chip is still in the layout;
        // hiding it frees its space at once.
        chip->hide();
        chip->deleteLater();
    }
    m_chipWidgets.clear();
    m_ids.clear();
    const std::vector<FilterChip> current = chips(m_store);
    int position = 0;
    QWidget *previous = nullptr;
    for (const FilterChip &chip : current) {
        QWidget *widget = chipWidget(chip, m_strip);
        m_row->insertWidget(position++, widget);
        // A widget created under a parent that is already visible starts hidden.
        widget->show();
        m_chipWidgets.append(widget);
        m_ids.append(chip.id);
        QWidget *remove = widget->findChild<QToolButton *>();
        // Links each remove button to the one before, so Tab goes through the chips from left to
        // right and then to "Clear All".
        if (previous)
            QWidget::setTabOrder(previous, remove);
        previous = remove;
    }
    if (previous)
        QWidget::setTabOrder(previous, m_clearAll);
    m_clearAll->setVisible(current.size() >= 2);
    // No chips, no bar (a bar without a parent is never shown as a window of its own).
    if (current.empty())
        hide();
    else if (parentWidget())
        show();
}

} // namespace tobrin
