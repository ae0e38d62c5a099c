/*
 * Serves a private copy of the store's book list to views as table rows, and turns store signals
 * into model changes as narrow as it can find. The copy, the id-to-row map and the recorded
 * revision describe one state of the list and have to move together. A page added at the end takes
 * a short path; other list changes go through a full comparison, which does nothing when the
 * revision is already recorded. Titles and authors come from the copy, while progress, search
 * matches, device state and covers are asked of the store on each read, so their signals only
 * announce which roles to read again.
 */
#include "browse/CatalogBookListModel.h"

#include "kit/Formats.h"
#include "store/CatalogStoreState.h"

#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tobrin {

namespace {

QString joinedAuthors(const BookSummary &book)
{
    return book.authors.join(QStringLiteral(", "));
}

QString seriesLine(const BookSummary &book)
{
    // A name without a usable number gives no line at all rather than a bare name, and the finite
    // check keeps NaN and infinity out of the text.
    if (!book.seriesName || book.seriesName->isEmpty() || !book.seriesNumber || !std::isfinite(*book.seriesNumber))
        return {};
    return *book.seriesName + QStringLiteral(" #") + Formats::number(*book.seriesNumber);
}

} // namespace

CatalogBookListModel::CatalogBookListModel(CatalogStoreState &store, QObject *parent)
    : QAbstractTableModel(parent)
    , m_store(&store)
    , m_books(store.books())
    , m_booksRevision(store.booksRevision())
{
    // The map has to be filled before a signal arrives, since bookChanged finds its row through
    // it.
    reindex();
    connect(&store, &CatalogStoreState::booksAppended, this, &CatalogBookListModel::takeAppendedBooks);
    connect(&store, &CatalogStoreState::booksChanged, this, &CatalogBookListModel::syncBooks);
    // Passing this as the context ends the connection with the model, so the lambda cannot run on
    // a destroyed one.
    connect(&store, &CatalogStoreState::bookCoverChanged, this, [this](qint64 bookID) {
        bookChanged(bookID, {CoverRole, Qt::DecorationRole});
    });
    connect(&store, &CatalogStoreState::bookDeviceStateChanged, this, [this](qint64 bookID) {
        bookChanged(bookID, {OnDeviceRole, PinnedRole, DownloadProgressRole});
    });
    // DisplayRole is among the roles because the status column's text is made from the progress.
    connect(&store, &CatalogStoreState::shownProgressChanged, this, [this](qint64 bookID) {
        bookChanged(bookID, {Qt::DisplayRole, ReadProgressRole, ReadStatusRole});
    });
    connect(&store, &CatalogStoreState::appliedSearchChanged, this, [this] {
        // An empty list has no first or last cell to name, hence the check.
        if (!m_books.empty())
            Q_EMIT dataChanged(index(0, 0), index(int(m_books.size()) - 1, ColumnCount - 1), {SearchMatchRole});
    });
}

int CatalogBookListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_books.size());
}

int CatalogBookListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

const BookSummary *CatalogBookListModel::book(int row) const
{
    // The range is tested on the signed row, as a negative one would turn into a huge index once
    // cast. The pointer leads into m_books and holds only until the list next changes.
    return row >= 0 && row < int(m_books.size()) ? &m_books[std::size_t(row)] : nullptr;
}

const BookSummary *CatalogBookListModel::book(const QModelIndex &index) const
{
    // An index of a proxy model may carry the same row number for a different book, so only this
    // model's own indexes are accepted.
    return index.isValid() && index.model() == this ? book(index.row()) : nullptr;
}

int CatalogBookListModel::row(qint64 bookID) const
{
    return m_rows.value(bookID, -1);
}

Qt::ItemFlags CatalogBookListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QString CatalogBookListModel::helpText(const BookSummary &book)
{
    const QString authors = joinedAuthors(book);
    return authors.isEmpty() ? book.title : book.title + QStringLiteral(" — ") + authors;
}

bool CatalogBookListModel::showsProgressBar(const ShownProgress &progress)
{
    return progress.inProgress();
}

QString CatalogBookListModel::readStatusText(const ShownProgress &progress)
{
    return Formats::titleCasedCode(progress.readStatus.isEmpty() ? QStringLiteral("Unread") : progress.readStatus);
}

ShownProgress CatalogBookListModel::progress(const BookSummary &book) const
{
    // m_store turns null when the store is destroyed; the progress then comes from the book alone.
    return m_store ? m_store->shownProgress(book) : ShownProgress::listed(book);
}

QVariant CatalogBookListModel::data(const QModelIndex &index, int role) const
{
    const BookSummary *shown = book(index);
    if (!shown)
        return {};
    const BookSummary &b = *shown;
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        // The grid shows column 0 and its delegate draws this role's text under the cover, so the
        // cover column answers with the title too.
        case CoverColumn:
        case TitleColumn:
            return b.title;
        case AuthorColumn:
            return joinedAuthors(b);
        case StatusColumn: {
            const ShownProgress shown = progress(b);
            // Reading percent without a check relies on showsProgressBar being true only when
            // there is one. It is divided because the formatter is given a fraction: 42 goes in as
            // 0.42.
            return showsProgressBar(shown) ? Formats::percent(*shown.percent / 100.0) : readStatusText(shown);
        }
        case FormatColumn:
            return b.preferredReadableFileType().value_or(QStringLiteral("—")).toUpper();
        default:
            return {};
        }
    case Qt::ToolTipRole:
        // Tooltips that look like markup are shown as rich text: escape, never interpret.
        return Qt::convertFromPlainText(helpText(b), Qt::WhiteSpaceNormal);
    case Qt::AccessibleTextRole:
        return b.title;
    case Qt::AccessibleDescriptionRole:
        return joinedAuthors(b);
    case BookIDRole:
        return b.id;
    case CoverRevisionRole:
        return b.coverRevision();
    case AuthorsRole:
        return joinedAuthors(b);
    case SeriesLineRole:
        return seriesLine(b);
    case ReadProgressRole:
        // An absent percent gives an invalid value, not 0, and the poster delegate tells the two
        // apart with isValid.
        if (const std::optional<double> percent = progress(b).percent)
            return *percent;
        return {};
    case ReadStatusRole:
        return readStatusText(progress(b));
    case SearchMatchRole:
        return m_store ? b.searchMatchLabel(m_store->appliedSearch()).value_or(QString()) : QString();
    case FormatRole:
        return b.preferredReadableFileType().value_or(QStringLiteral("—")).toUpper();
    case OnDeviceRole:
        return m_store && m_store->onDeviceBookIDs().contains(b.id);
    case PinnedRole:
        return m_store && m_store->pinnedBookIDs().contains(b.id);
    case DownloadProgressRole: {
        if (!m_store)
            return {};
        // A book without an entry gives an invalid value, so that a download still at 0 differs
        // from no download.
        const auto found = m_store->downloadProgressByBookID().constFind(b.id);
        if (found == m_store->downloadProgressByBookID().cend())
            return {};
        return *found;
    }
    case CoverRole:
        return m_store && m_store->covers().contains(b.id);
    default:
        return {};
    }
}

QVariant CatalogBookListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case CoverColumn:
        return QStringLiteral("Cover");
    case TitleColumn:
        return QStringLiteral("Title");
    case AuthorColumn:
        return QStringLiteral("Author");
    case StatusColumn:
        return QStringLiteral("Status");
    case FormatColumn:
        return QStringLiteral("Format");
    default:
        return {};
    }
}

void CatalogBookListModel::bookChanged(qint64 bookID, const QList<int> &roles)
{
    const int at = row(bookID);
    // The store may report a book that is not listed here; it has no row to refresh.
    if (at >= 0)
        Q_EMIT dataChanged(index(at, 0), index(at, ColumnCount - 1), roles);
}

void CatalogBookListModel::reindex()
{
    m_rows.clear();
    m_rows.reserve(qsizetype(m_books.size()));
    for (std::size_t i = 0; i < m_books.size(); ++i)
        m_rows.insert(m_books[i].id, int(i));
}

// The rows before firstRow are not compared, so the signal is taken only one step after the
// recorded state: with 50 rows at revision 7, it must bring revision 8 and firstRow 50.
void CatalogBookListModel::takeAppendedBooks(qsizetype firstRow)
{
    // A model that missed a change, or whose rows differ from the store's start, leaves it to
    // syncBooks, which compares everything.
    if (!m_store || m_store->booksRevision() != m_booksRevision + 1 || firstRow != qsizetype(m_books.size()))
        return;
    const std::vector<BookSummary> &incoming = m_store->books();
    // Once recorded, the same revision makes syncBooks return at once.
    m_booksRevision = m_store->booksRevision();
    const std::size_t before = m_books.size();
    const std::size_t after = incoming.size();
    if (after <= before)
        return;
    // The last row is inclusive: growing from 50 to 75 books announces rows 50 to 74.
    beginInsertRows({}, int(before), int(after) - 1);
    // As much room as the store made for its list, so that a long list paged in is not moved
    // (or its index rehashed) page after page.
    if (m_books.capacity() < after)
        m_books.reserve(std::max(after, incoming.capacity()));
    if (std::size_t(m_rows.capacity()) < after)
        m_rows.reserve(qsizetype(std::max(after, incoming.capacity())));
    m_books.insert(m_books.end(), incoming.begin() + qsizetype(before), incoming.end());
    // The map is filled before endInsertRows, whose signal may lead a listener to call row() for a
    // new book.
    for (std::size_t i = before; i < after; ++i)
        m_rows.insert(m_books[i].id, int(i));
    endInsertRows();
}

void CatalogBookListModel::syncBooks()
{
    if (!m_store || m_store->booksRevision() == m_booksRevision)
        return;
    m_booksRevision = m_store->booksRevision();
    const std::vector<BookSummary> &incoming = m_store->books();
    const std::size_t before = m_books.size();
    const std::size_t after = incoming.size();

    // The rows the old list keeps, in order: every kept book is matched to the next book of the
    // new list with its id; a book met out of order means anything else happened.
    const auto sameIDs = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (m_books[i].id != incoming[i].id)
                return false;
        }
        return true;
    };
    // Needs the first count ids to match already, since it leaves m_rows alone. One signal spans
    // the first to the last difference: changes in rows 3 and 9 announce 3 to 9, unchanged rows
    // between them included.
    const auto changedInPlace = [&](std::size_t count) {
        int first = -1;
        int last = -1;
        for (std::size_t i = 0; i < count; ++i) {
            if (!(m_books[i] == incoming[i])) {
                if (first < 0)
                    first = int(i);
                last = int(i);
                m_books[i] = incoming[i];
            }
        }
        if (first >= 0)
            Q_EMIT dataChanged(index(first, 0), index(last, ColumnCount - 1));
    };

    // The size test comes first because sameIDs reads incoming up to the old length.
    if (after >= before && sameIDs(before)) {
        changedInPlace(before);
        if (after > before) {
            beginInsertRows({}, int(before), int(after) - 1);
            m_books.insert(m_books.end(), incoming.begin() + qsizetype(before), incoming.end());
            for (std::size_t i = before; i < after; ++i)
                m_rows.insert(m_books[i].id, int(i));
            endInsertRows();
        }
        return;
    }

    // The books both lists hold, met in the same order in both (a reload whose pages moved a
    // few books, the rows around a book that came or went): the rows that went are removed and
    // those that came are inserted, so that the view keeps its place. Anything else is a new list.
    QHash<qint64, std::size_t> incomingRows;
    incomingRows.reserve(qsizetype(after));
    for (std::size_t i = 0; i < after; ++i)
        incomingRows.insert(incoming[i].id, i);
    // Lists with no book in common also stay in order: every old row is removed and every new one
    // inserted, without a reset.
    bool inOrder = true;
    std::optional<std::size_t> lastKept;
    for (const BookSummary &book : m_books) {
        const auto found = incomingRows.constFind(book.id);
        if (found == incomingRows.cend())
            continue;
        // Old A, B, C against new B, A, C finds rows 1 and then 0, which is out of order. Equality
        // counts as well, so an id held twice by the old list ends in a reset.
        if (lastKept && *found <= *lastKept) {
            inOrder = false;
            break;
        }
        lastKept = *found;
    }
    if (inOrder) {
        std::vector<std::pair<int, int>> runs; // removed rows [first, last] in the old list
        for (std::size_t i = 0; i < before; ++i) {
            if (incomingRows.contains(m_books[i].id))
                continue;
            // Neighbouring rows share one removal: if rows 1, 2 and 5 went, the runs are 1 to 2
            // and 5 to 5.
            if (!runs.empty() && runs.back().second == int(i) - 1)
                runs.back().second = int(i);
            else
                runs.emplace_back(int(i), int(i));
        }
        // From the end, so that earlier rows keep their numbers while removing.
        for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
            beginRemoveRows({}, run->first, run->second);
            m_books.erase(m_books.begin() + run->first, m_books.begin() + run->second + 1);
            endRemoveRows();
        }
        // Every row left is a book of the new list, in its order: what comes before each is new.
        for (std::size_t i = 0; i < after;) {
            // Rows before i already match the new list. With A, D left and A, B, C, D wanted, A is
            // passed at 0, D belongs at 3, so rows 1 and 2 are inserted and i moves to 3. Past the
            // last kept row, the rest of the new list goes in at once.
            std::size_t end = i < m_books.size() ? incomingRows.value(m_books[i].id) : after;
            if (end == i) {
                ++i;
                continue;
            }
            beginInsertRows({}, int(i), int(end) - 1);
            m_books.insert(m_books.begin() + qsizetype(i), incoming.begin() + qsizetype(i),
                           incoming.begin() + qsizetype(end));
            endInsertRows();
            i = end;
        }
        // The removals and insertions shifted rows without touching the map, so it is rebuilt once
        // after the last of them.
        reindex();
        // Kept books still hold their old contents; ids and length now agree with the new list, as
        // changedInPlace needs.
        changedInPlace(after);
        return;
    }

    beginResetModel();
    m_books = incoming;
    reindex();
    endResetModel();
}

} // namespace tobrin
