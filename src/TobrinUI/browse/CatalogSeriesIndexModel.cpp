/*
 * Presents the store's series, with their loaded books beneath them, as a two-level tree. The
 * model keeps its own copy of the rows and answers views from that copy. When the store signals a
 * change, reloadSeries() or reloadChildren() compares copy and store and announces the difference,
 * so views can keep their expanded and selected rows where possible. An index carries its place in
 * the tree in its internal ID, which ties child indexes to the row number of their series.
 */
#include "browse/CatalogSeriesIndexModel.h"

#include "kit/Formats.h"
#include "model/CoverRevision.h"
#include "store/CatalogStoreState.h"

namespace tobrin {

namespace {

// Top-level rows carry 0; a child carries its series' row + 1.
constexpr quintptr kTopLevel = 0;

// The series name is part of the key, so one book listed under two series has two different keys.
// The line break separates the name from the ID.
QString bookKey(const QString &seriesName, qint64 id)
{
    return QStringLiteral("b:") + seriesName + QLatin1Char('\n') + QString::number(id);
}

} // namespace

CatalogSeriesIndexModel::CatalogSeriesIndexModel(CatalogStoreState &store, QObject *parent)
    : QAbstractItemModel(parent)
    , m_store(&store)
{
    // The books and the loading state share one slot, because childrenOf() derives a series' rows
    // from both together.
    connect(&store, &CatalogStoreState::seriesChanged, this, &CatalogSeriesIndexModel::reloadSeries);
    connect(&store, &CatalogStoreState::seriesBooksChanged, this, &CatalogSeriesIndexModel::reloadChildren);
    connect(&store, &CatalogStoreState::seriesBooksLoadingChanged, this, &CatalogSeriesIndexModel::reloadChildren);
    // Takes over the series the store already has, since no signal will come for those.
    reloadSeries();
}

QString CatalogSeriesIndexModel::seriesCountLine(qint64 count)
{
    return QString::number(count) + QStringLiteral(" books");
}

// An empty result means the book has no number; callers test for that and leave the line out.
QString CatalogSeriesIndexModel::seriesNumberLine(std::optional<double> number)
{
    if (!number)
        return {};
    return QStringLiteral("Book ") + Formats::number(*number);
}

// Works out the rows a series should have now. Loading without known books gives one progress row,
// known books give a row each, and loading on top of known books adds a progress row at the end.
// With neither, the result is empty.
std::vector<CatalogSeriesIndexModel::Child> CatalogSeriesIndexModel::childrenOf(const QString &seriesName) const
{
    std::vector<Child> children;
    if (!m_store)
        return children;
    const bool loading = m_store->seriesBooksLoading().contains(seriesName);
    const auto books = m_store->seriesBooks().constFind(seriesName);
    // A series with an entry but an empty list counts as known, so while it loads it gets the
    // "more" row and not the "first" one.
    const bool known = books != m_store->seriesBooks().constEnd();
    if (loading && !known) {
        children.push_back({Kind::progress, {}, QStringLiteral("p:first:") + seriesName});
        return children;
    }
    if (known) {
        children.reserve(books->size() + 1);
        for (const BookSummary &book : *books)
            children.push_back({Kind::book, book, bookKey(seriesName, book.id)});
    }
    if (loading)
        children.push_back({Kind::progress, {}, QStringLiteral("p:more:") + seriesName});
    return children;
}

// Takes the quiet path when the new list starts with the present names in the same order. Going
// from A, B to A, B, C updates two rows and inserts one, while B, A or just A resets the model,
// which makes views forget what was expanded.
void CatalogSeriesIndexModel::reloadSeries()
{
    if (!m_store)
        return;
    const std::vector<SeriesSummary> &incoming = m_store->series();
    bool extends = incoming.size() >= m_rows.size();
    // Names alone decide this. A changed count or author list is a change to the row and must not
    // cause a reset.
    for (std::size_t i = 0; extends && i < m_rows.size(); ++i)
        extends = incoming[i].seriesName == m_rows[i].series.seriesName;
    if (!extends) {
        beginResetModel();
        m_rows.clear();
        m_rows.reserve(incoming.size());
        for (const SeriesSummary &series : incoming)
            m_rows.push_back({series, childrenOf(series.seriesName)});
        endResetModel();
        return;
    }
    // Updates the series' own data and leaves the children alone; those are refreshed through
    // reloadChildren().
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (!(m_rows[i].series == incoming[i])) {
            m_rows[i].series = incoming[i];
            const QModelIndex changed = index(int(i), 0);
            Q_EMIT dataChanged(changed, changed);
        }
    }
    if (incoming.size() > m_rows.size()) {
        const int first = int(m_rows.size());
        // Qt expects the last row inclusive: growing from 2 to 5 rows announces 2 to 4. The rows
        // may be added only between the begin and end calls, or views and model would disagree on
        // the count.
        beginInsertRows(QModelIndex(), first, int(incoming.size()) - 1);
        for (std::size_t i = m_rows.size(); i < incoming.size(); ++i)
            m_rows.push_back({incoming[i], childrenOf(incoming[i].seriesName)});
        endInsertRows();
    }
}

// Runs through every series, since the slot is not told which one changed. A series whose children
// are the same emits nothing.
void CatalogSeriesIndexModel::reloadChildren()
{
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        replaceChildren(int(i), childrenOf(m_rows[i].series.seriesName));
}

// Turns the present child rows into the new ones with few signals. When a page arrives, book 1,
// book 2, progress becomes books 1 to 4: the first two match, row 2 is removed, and rows 2 to 3
// are inserted.
void CatalogSeriesIndexModel::replaceChildren(int seriesRow, std::vector<Child> children)
{
    std::vector<Child> &current = m_rows[std::size_t(seriesRow)].children;
    const QModelIndex parent = index(seriesRow, 0);
    // The rows both lists start with stay; what follows is removed and inserted.
    std::size_t same = 0;
    while (same < current.size() && same < children.size() && current[same].key == children[same].key)
        ++same;
    int firstChanged = -1;
    int lastChanged = -1;
    for (std::size_t i = 0; i < same; ++i) {
        // Matching keys already imply the same kind and series, so the book's data is all that can
        // differ.
        if (!(current[i].book == children[i].book)) {
            current[i] = children[i];
            if (firstChanged < 0)
                firstChanged = int(i);
            lastChanged = int(i);
        }
    }
    // One signal spans the first to the last changed row, and may take in unchanged rows between
    // them.
    if (firstChanged >= 0)
        Q_EMIT dataChanged(index(firstChanged, 0, parent), index(lastChanged, 0, parent));
    if (current.size() > same) {
        // Removal comes before insertion, so that the list ends at the last matching row and the
        // new rows can simply be appended. The parent index stays valid throughout because no
        // top-level row moves.
        beginRemoveRows(parent, int(same), int(current.size()) - 1);
        current.resize(same);
        endRemoveRows();
    }
    if (children.size() > same) {
        beginInsertRows(parent, int(same), int(children.size()) - 1);
        for (std::size_t i = same; i < children.size(); ++i)
            current.push_back(std::move(children[i]));
        endInsertRows();
    }
}

// Null for an invalid index, an index of another model or a child row. The pointer leads into the
// model's own rows, so it must not be kept across a reload.
const SeriesSummary *CatalogSeriesIndexModel::series(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this || index.internalId() != kTopLevel)
        return nullptr;
    return &m_rows[std::size_t(index.row())].series;
}

const BookSummary *CatalogSeriesIndexModel::book(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this || index.internalId() == kTopLevel)
        return nullptr;
    // The internal ID is the series' row + 1, so 1 is taken off to find the series. A progress row
    // yields null, like an index that is not a book at all.
    const Child &child = m_rows[std::size_t(index.internalId() - 1)].children[std::size_t(index.row())];
    return child.kind == Kind::book ? &child.book : nullptr;
}

// An invalid index counts as a series. The model of the index is not checked, so callers must pass
// one of this model's own.
CatalogSeriesIndexModel::Kind CatalogSeriesIndexModel::kind(const QModelIndex &index) const
{
    if (!index.isValid() || index.internalId() == kTopLevel)
        return Kind::series;
    return m_rows[std::size_t(index.internalId() - 1)].children[std::size_t(index.row())].kind;
}

bool CatalogSeriesIndexModel::hasProgressRows() const
{
    for (const Row &row : m_rows) {
        for (const Child &child : row.children) {
            if (child.kind == Kind::progress)
                return true;
        }
    }
    return false;
}

QModelIndex CatalogSeriesIndexModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid())
        return row < int(m_rows.size()) ? createIndex(row, 0, kTopLevel) : QModelIndex();
    if (parent.internalId() != kTopLevel || parent.row() >= int(m_rows.size()))
        return {};
    if (row >= int(m_rows[std::size_t(parent.row())].children.size()))
        return {};
    // The added 1 keeps children of the series in row 0 apart from top-level rows: row 3 gives 4,
    // and parent() turns it back into 3. This relies on series keeping their row number, so new
    // ones may be appended, but a change of order needs a reset.
    return createIndex(row, 0, quintptr(parent.row()) + 1);
}

QModelIndex CatalogSeriesIndexModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || child.internalId() == kTopLevel)
        return {};
    return createIndex(int(child.internalId() - 1), 0, kTopLevel);
}

int CatalogSeriesIndexModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(m_rows.size());
    // Children have no rows of their own, which limits the tree to two levels.
    if (parent.column() != 0 || parent.internalId() != kTopLevel)
        return 0;
    return int(m_rows[std::size_t(parent.row())].children.size());
}

int CatalogSeriesIndexModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool CatalogSeriesIndexModel::hasChildren(const QModelIndex &parent) const
{
    // Every series can be expanded, before its books are known too.
    if (!parent.isValid())
        return !m_rows.empty();
    return parent.column() == 0 && parent.internalId() == kTopLevel;
}

QVariant CatalogSeriesIndexModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid indexes, those of another model and rows out of range, so the subscripts
    // below need no checks of their own.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    if (index.internalId() == kTopLevel) {
        const SeriesSummary &series = m_rows[std::size_t(index.row())].series;
        // The first cover book stands for the series. Without one the ID is reported as 0, which
        // the delegates take as no cover to request.
        const SeriesCoverBook *cover = series.coverBooks.empty() ? nullptr : &series.coverBooks.front();
        switch (role) {
        case Qt::DisplayRole:
        case SeriesNameRole:
            return series.seriesName;
        case Qt::AccessibleTextRole:
            return series.seriesName + QStringLiteral(", ") + seriesCountLine(series.bookCount);
        case KindRole:
            return int(Kind::series);
        case KeyRole:
            return QStringLiteral("s:") + series.seriesName;
        case BookIDRole:
            return cover ? cover->bookID : qint64(0);
        case CoverRevisionRole:
            return coverRevision(cover ? cover->coverUpdatedOn : std::nullopt);
        case CountLineRole:
            return seriesCountLine(series.bookCount);
        case AuthorsRole:
            return series.authors.join(QStringLiteral(", "));
        case ReadLineRole:
            return QString::number(series.booksRead) + QLatin1Char('/') + QString::number(series.bookCount);
        default:
            return {};
        }
    }
    const Row &row = m_rows[std::size_t(index.internalId() - 1)];
    const Child &child = row.children[std::size_t(index.row())];
    // These roles mean the same for books and progress rows, so they are answered before the two
    // are told apart.
    switch (role) {
    case KindRole:
        return int(child.kind);
    case KeyRole:
        return child.key;
    case SeriesNameRole:
        return row.series.seriesName;
    case FirstPageRole:
        // The key's prefix, given in childrenOf(), is what marks a first page; the two places must
        // use the same text.
        return child.kind == Kind::progress && child.key.startsWith(QLatin1String("p:first:"));
    default:
        break;
    }
    // A progress row has no title or cover. It still gives assistive technology a text, so the row
    // is not silent.
    if (child.kind != Kind::book)
        return role == Qt::AccessibleTextRole ? QVariant(QStringLiteral("Loading")) : QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return child.book.title;
    case Qt::AccessibleTextRole: {
        const QString number = seriesNumberLine(child.book.seriesNumber);
        return number.isEmpty() ? child.book.title : child.book.title + QStringLiteral(", ") + number;
    }
    case BookIDRole:
        return child.book.id;
    case CoverRevisionRole:
        return child.book.coverRevision();
    case SeriesNumberRole:
        return seriesNumberLine(child.book.seriesNumber);
    default:
        return {};
    }
}

} // namespace tobrin
