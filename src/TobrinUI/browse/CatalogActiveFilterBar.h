#pragma once

#include "model/BookFilters.h"
#include "model/LibrarySummary.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <vector>

class QHBoxLayout;
class QPushButton;

namespace tobrin {

class CatalogStore;

// One removable chip of the active-filter bar.
struct FilterChip {
    QString id;    // "status-READ", "type-epub", "genre-…", "tag-…", "library", "search"
    QString label; // shown as plain text
    // Removes what the chip stands for, reading the store's filters when it runs.
    std::function<QCoro::Task<void>()> clear;
};

// A strip of removable chips, one for each applied filter value and for the applied search, in
// that order (read statuses, file types, genres, tags, library, search), with "Clear All" once
// there are two or more. With no chips the bar is hidden. Chips change state only through the
// store; the search chip also empties the search field's text.
class CatalogActiveFilterBar : public QWidget {
    Q_OBJECT

public:
    explicit CatalogActiveFilterBar(CatalogStore &store, QWidget *parent = nullptr);

    // The chips for the store's current filters, libraries and applied search.
    static std::vector<FilterChip> chips(CatalogStore &store);
    // "READING" → "Reading", "UNREAD" → "Unread", "READ" → "Finished"; any other value with "_"
    // as spaces and each word capitalised.
    static QString readStatusLabel(const QString &status);

    // The ids of the chips shown, in order.
    QStringList chipIDs() const { return m_ids; }

private:
    void scheduleRebuild();
    void rebuild();

    CatalogStore &m_store;
    QWidget *m_strip;
    QHBoxLayout *m_row;
    QList<QWidget *> m_chipWidgets;
    QPushButton *m_clearAll;
    QStringList m_ids;
    bool m_rebuildPending = false;
};

} // namespace tobrin
