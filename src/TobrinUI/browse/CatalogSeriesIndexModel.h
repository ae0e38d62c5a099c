#pragma once

#include "model/BookSummary.h"
#include "model/SeriesSummary.h"

#include <QAbstractItemModel>
#include <QPointer>

#include <vector>

namespace tobrin {

class CatalogStoreState;

// The series index as a tree: one top-level row per series of the store (in its order), and
// under each the rows its expanded list shows: a progress row while the series' first books
// load, else one row per loaded book, then a progress row while a further page loads. The grid
// shows the top-level rows only. Follows the store: a further page of series or of a series'
// books inserts rows, so expanded rows and the scroll position stay.
class CatalogSeriesIndexModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum class Kind { series, book, progress };
    enum Role {
        KindRole = Qt::UserRole + 1,
        KeyRole,           // unique in the model: "s:<name>", "b:<series>\n<id>", "p:<series>"
        SeriesNameRole,    // of the row's series
        BookIDRole,        // the book whose cover the row shows; 0 for none
        CoverRevisionRole, // that cover's revision text
        CountLineRole,     // a series' "12 books"
        AuthorsRole,       // a series' authors joined with ", "
        ReadLineRole,      // a series' "3/12"
        SeriesNumberRole,  // a book's "Book 2.5"; empty without a number
        FirstPageRole,     // a progress row: true while the first books load
    };

    explicit CatalogSeriesIndexModel(CatalogStoreState &store, QObject *parent = nullptr);

    // The row's series or book; null for other rows.
    const SeriesSummary *series(const QModelIndex &index) const;
    const BookSummary *book(const QModelIndex &index) const;
    Kind kind(const QModelIndex &index) const;
    // Whether any progress row is shown.
    bool hasProgressRows() const;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // "12 books": always plural, as a series is counted in books.
    static QString seriesCountLine(qint64 count);
    // "Book 3", "Book 2.5", "Book 1.26"; empty without a number.
    static QString seriesNumberLine(std::optional<double> number);

private:
    struct Child {
        Kind kind = Kind::book;
        BookSummary book;
        QString key;
    };
    struct Row {
        SeriesSummary series;
        std::vector<Child> children;
    };

    void reloadSeries();
    void reloadChildren();
    std::vector<Child> childrenOf(const QString &seriesName) const;
    void replaceChildren(int seriesRow, std::vector<Child> children);

    QPointer<CatalogStoreState> m_store;
    std::vector<Row> m_rows;
};

} // namespace tobrin
