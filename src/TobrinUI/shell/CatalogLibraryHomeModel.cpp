/*
 * Turns the store's state into the flat list of rows the sidebar shows. The rows are always built
 * as a whole: rowsFor reads the store and returns a new list, which the constructor keeps as the
 * first one. Later store signals run rebuild, which compares the new list with the kept one and
 * either refreshes the rows in place or resets the model. Views read through data and flags, which
 * answer from the kept rows and not from the store, so a change shows only after a rebuild.
 */
#include "shell/CatalogLibraryHomeModel.h"

#include "model/VellacorIcon.h"
#include "store/CatalogStore.h"

#include <QFont>

namespace tobrin {

namespace {

using Row = CatalogLibraryHomeModel::Row;
using Kind = CatalogLibraryHomeModel::Kind;

// Anything below one becomes "no count": 0 gives nullopt and the row shows no number, 12 stays 12.
std::optional<qint64> countOf(qint64 count)
{
    return count >= 1 ? std::optional<qint64>(count) : std::nullopt;
}

Row header(const QString &title)
{
    return Row{Kind::header, title, {}, std::nullopt, {}, CatalogScope::all(), false};
}

// Compares what the rows stand for, in order, and leaves out titles, symbols, counts and
// highlights. A shelf going from 3 to 4 books keeps the shape; shelves 5 and 7 changing places do
// not.
bool sameShape(const std::vector<Row> &a, const std::vector<Row> &b)
{
    // The loop below indexes b by a's size, so unequal lengths must leave first.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].section != b[i].section || a[i].scope.kind() != b[i].scope.kind() ||
            a[i].scope.id() != b[i].scope.id())
            return false;
    }
    return true;
}

} // namespace

CatalogLibraryHomeModel::CatalogLibraryHomeModel(CatalogStore &store, QObject *parent)
    : QAbstractListModel(parent)
    , m_store(store)
    , m_rows(rowsFor(store))
{
    // The lambda is generic because the signals are members of two classes. The model is the
    // receiver, so the connections end with it.
    const auto rebuildOn = [this](auto signal) { connect(&m_store, signal, this, &CatalogLibraryHomeModel::rebuild); };
    rebuildOn(&CatalogStoreState::catalogBookCountChanged);
    rebuildOn(&CatalogStoreState::onDeviceBookIDsChanged);
    rebuildOn(&CatalogStoreState::filterOptionsChanged);
    rebuildOn(&CatalogStoreState::seriesChanged);
    rebuildOn(&CatalogStoreState::authorsChanged);
    rebuildOn(&CatalogStoreState::librariesChanged);
    rebuildOn(&CatalogStoreState::shelvesChanged);
    rebuildOn(&CatalogStoreState::unshelvedCountChanged);
    rebuildOn(&CatalogStoreState::magicShelvesChanged);
    rebuildOn(&CatalogStoreState::sectionChanged);
    rebuildOn(&CatalogStore::baseScopeChanged);
    rebuildOn(&CatalogStoreState::booksChanged);
    rebuildOn(&CatalogStoreState::pathChanged);
    rebuildOn(&CatalogStore::storeChanged);
}

// Has no side effects. The order of the pushes is the order on screen.
std::vector<Row> CatalogLibraryHomeModel::rowsFor(const CatalogStore &store)
{
    std::vector<Row> rows;
    // A selected collection takes the highlight away from the section rows, even from the one
    // store.section() still names.
    const bool collectionSelected = store.hasSidebarCollectionSelected();
    // A count can be missing in two ways: nullopt from the caller, or a zero that countOf drops.
    const auto section = [&](CatalogSection s, std::optional<qint64> count) {
        rows.push_back(Row{Kind::section, title(s), systemImage(s), count ? countOf(*count) : std::nullopt, s,
                           CatalogScope::all(), !collectionSelected && store.section() == s});
    };
    // allBooks is only a filler here: the scope tells collection rows apart, and SectionRole means
    // something for section rows only.
    const auto collection = [&](const QString &name, const QString &symbol, std::optional<qint64> count,
                                CatalogScope scope, bool selected) {
        rows.push_back(Row{Kind::collection, name, symbol, count ? countOf(*count) : std::nullopt,
                           CatalogSection::allBooks, std::move(scope), selected});
    };

    rows.push_back(header(QStringLiteral("Home")));
    section(CatalogSection::dashboard, std::nullopt);
    section(CatalogSection::allBooks, store.catalogBookCount());
    section(CatalogSection::onThisDevice, store.onDeviceBookIDs().size());
    section(CatalogSection::categories, qint64(store.filterOptions().categories.size()));
    section(CatalogSection::tags, qint64(store.filterOptions().tags.size()));
    section(CatalogSection::series, qint64(store.series().size()));
    section(CatalogSection::authors, qint64(store.authors().size()));

    rows.push_back(header(QStringLiteral("Libraries")));
    // Replacing this line by a first library leaves the number of rows the same, but the kind
    // differs, so rebuild resets the model.
    if (store.libraries().empty())
        rows.push_back(
            Row{Kind::emptyText, QStringLiteral("No libraries yet"), {}, std::nullopt, {}, CatalogScope::all(), false});
    for (const LibrarySummary &library : store.libraries())
        collection(library.name, VellacorIcon::library(library), library.bookCount,
                   CatalogScope::library(library.id, library.name), store.selectedLibraryID() == library.id);

    rows.push_back(header(QStringLiteral("Shelves")));
    // Pushed ahead of the loop, so this group has a row even when the server has no shelves.
    const CatalogScope unshelved = CatalogScope::unshelved();
    collection(unshelved.title(), VellacorIcon::unshelved(), store.unshelvedCount(), unshelved,
               store.isUnshelvedSelected());
    for (const ShelfSummary &shelf : store.shelves())
        collection(shelf.name, VellacorIcon::shelf(shelf), shelf.bookCount, CatalogScope::shelf(shelf.id, shelf.name),
                   store.selectedShelfID() == shelf.id);

    if (!store.magicShelves().empty()) {
        rows.push_back(header(QStringLiteral("Magic Shelves")));
        for (const MagicShelfSummary &shelf : store.magicShelves())
            collection(shelf.name, VellacorIcon::magicShelf(shelf), shelf.bookCount,
                       CatalogScope::magicShelf(shelf.id, shelf.name), store.selectedMagicShelfID() == shelf.id);
    }

    section(CatalogSection::account, std::nullopt);
    section(CatalogSection::settings, std::nullopt);
    return rows;
}

// The new rows are complete before any view is told of a change.
void CatalogLibraryHomeModel::rebuild()
{
    std::vector<Row> rows = rowsFor(m_store);
    // Refreshing in place lets the view keep its current row and scroll position, which a reset
    // would drop.
    if (sameShape(rows, m_rows)) {
        m_rows = std::move(rows);
        if (!m_rows.empty())
            Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1));
        return;
    }
    // The swap has to stay between these two calls: the sidebar reads the old row in
    // modelAboutToBeReset and looks for its match in modelReset.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int CatalogLibraryHomeModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant CatalogLibraryHomeModel::data(const QModelIndex &index, int role) const
{
    // row() uses at(), which throws for a position outside the list.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row &r = row(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
        // Display text is drawn as plain text by the delegate; the tooltip is escaped.
        if (role == Qt::ToolTipRole) {
            if (r.kind != Kind::collection)
                return {};
            // Marked as rich text, so that the escaped server text shows exactly as it is.
            return QString(QStringLiteral("<qt>") + r.title.toHtmlEscaped() + QStringLiteral("</qt>"));
        }
        return r.title;
    case SymbolRole:
        if (r.kind == Kind::section || r.kind == Kind::collection)
            return r.symbol;
        return {};
    // Starts from the application's default font. At 10 points a header comes out at 8.5.
    case Qt::FontRole: {
        QFont font;
        if (r.kind == Kind::header) {
            font.setPointSizeF(font.pointSizeF() * 0.85);
            font.setWeight(QFont::DemiBold);
        } else if (r.highlighted) {
            font.setWeight(QFont::DemiBold);
        }
        return font;
    }
    case KindRole:
        return int(r.kind);
    // An invalid value tells the delegate to draw no number and keep no width for one.
    case CountRole:
        return r.count ? QVariant(*r.count) : QVariant();
    case HighlightedRole:
        return r.highlighted;
    case SectionRole:
        return int(r.section);
    default:
        return {};
    }
}

// Headers and the empty line are not enabled, so the arrow keys pass over them.
Qt::ItemFlags CatalogLibraryHomeModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return Qt::NoItemFlags;
    const Kind kind = row(index.row()).kind;
    if (kind == Kind::section || kind == Kind::collection)
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    return Qt::ItemNeverHasChildren;
}

} // namespace tobrin
