#pragma once

#include "model/BookSummary.h"
#include "store/OwnReadingPositions.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QPointer>

#include <vector>

namespace tobrin {

class CatalogStoreState;

// The store's `books` as a table model: one row per book in the store's order, with the list's
// columns (Cover, Title, Author, Status, Format; the grid shows column 0). It keeps a copy of
// the list only to tell what changed:
// - a page added at the end is rowsInserted (taken from the store's booksAppended without
//   looking at the rows before, when the model held the list just before), books dropped from the list (keeping the
//   order of the rest) are rowsRemoved, a book changed in place is that row's dataChanged; any other change (a new
//   query) resets the model;
// - a book's new cover, or its on-device, pinned or download state, is one row's dataChanged;
// - a new applied search changes the match line of every row.
//
// Server text comes out as it is (display roles); the tooltip is escaped rich text, so that no
// title is read as markup.
class CatalogBookListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { CoverColumn, TitleColumn, AuthorColumn, StatusColumn, FormatColumn, ColumnCount };
    enum Role {
        BookIDRole = Qt::UserRole + 1, // qint64
        CoverRevisionRole,             // QString
        AuthorsRole,                   // QString: the authors joined with ", "
        SeriesLineRole,                // QString: "Saga #2.5", empty without name and number
        ReadProgressRole,              // double, percent; invalid when absent
        ReadStatusRole,                // QString: the status cell's text
        SearchMatchRole,               // QString: "Title · Author", empty without a match
        FormatRole,                    // QString: "EPUB", "PDF" or "—"
        OnDeviceRole,                  // bool
        PinnedRole,                    // bool
        DownloadProgressRole,          // double 0…1 while downloading; invalid otherwise
        CoverRole,                     // bool: the store holds cover bytes for the book
    };

    explicit CatalogBookListModel(CatalogStoreState &store, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The book of a row; null for an index of another model or out of range.
    const BookSummary *book(const QModelIndex &index) const;
    const BookSummary *book(int row) const;
    // The row of a book; -1 when it is not listed.
    int row(qint64 bookID) const;

    // "Title — Author, Author", or the title alone without authors.
    static QString helpText(const BookSummary &book);
    // The status cell's text when it shows no bar: the status title-cased, "Unread" without one.
    static QString readStatusText(const ShownProgress &progress);
    // The status cell shows a bar for a progress strictly between 0 and 100.
    static bool showsProgressBar(const ShownProgress &progress);
    // The book's progress as the store shows it.
    ShownProgress progress(const BookSummary &book) const;

private:
    void syncBooks();
    void takeAppendedBooks(qsizetype firstRow);
    void bookChanged(qint64 bookID, const QList<int> &roles);
    void reindex();

    QPointer<CatalogStoreState> m_store;
    std::vector<BookSummary> m_books;
    QHash<qint64, int> m_rows;
    quint64 m_booksRevision = 0; // the store's list m_books is a copy of
};

} // namespace tobrin
