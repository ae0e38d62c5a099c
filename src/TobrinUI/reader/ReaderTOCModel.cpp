/*
 * Serves a book's contents entries to Qt views as a flat list, beside a parallel list of flags
 * that says which rows belong to the file being read. setEntries works out the flags from the
 * entries and the current href within one model reset, and the row queries then only read the two
 * stored lists. currentEntries compares hrefs after filePath and fileName have cut them down.
 */
#include "ReaderTOCModel.h"

#include "ReaderTheme.h"

#include <QBrush>

namespace tobrin {

ReaderTOCModel::ReaderTOCModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void ReaderTOCModel::setEntries(QList<ReaderTOCEntry> entries, std::optional<QString> currentHref)
{
    beginResetModel();
    // This must come before the move below, which empties `entries`. It gives one flag per entry,
    // and data relies on that when it reads both lists at the same row.
    m_current = currentEntries(entries, currentHref);
    m_entries = std::move(entries);
    endResetModel();
}

int ReaderTOCModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant ReaderTOCModel::data(const QModelIndex &index, int role) const
{
    // A stale index whose row is now past the end gets an empty value here instead of reaching
    // at().
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ReaderTOCEntry &entry = m_entries.at(index.row());
    const bool current = m_current.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return entry.label;
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        return entry.leadsNowhere ? QVariant(nowhereText()) : QVariant();
    case Qt::ForegroundRole:
        return current ? QVariant(QBrush(ReaderPalette::accent())) : QVariant();
    case DepthRole:
        return entry.depth;
    case IsCurrentRole:
        return current;
    case HrefRole:
        return entry.href;
    default:
        return {};
    }
}

Qt::ItemFlags ReaderTOCModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || !checkIndex(index, CheckIndexOption::ParentIsInvalid))
        return Qt::NoItemFlags;
    if (m_entries.at(index.row()).leadsNowhere)
        return Qt::ItemNeverHasChildren;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QString ReaderTOCModel::nowhereText()
{
    return tr("This entry leads nowhere in the book.");
}

QHash<int, QByteArray> ReaderTOCModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(DepthRole, "depth");
    names.insert(IsCurrentRole, "isCurrent");
    names.insert(HrefRole, "href");
    return names;
}

QString ReaderTOCModel::filePath(const QString &href)
{
    // The first non-empty piece of a split at "#" (at most one split, empty pieces dropped).
    qsizetype start = 0;
    while (start < href.size() && href.at(start) == u'#')
        ++start;
    // In "ch1.xhtml#s2" start is 0 and end is 9, which gives "ch1.xhtml". In "#s2" start is 1 and
    // no further "#" follows, so the length -1 takes the rest, "s2".
    const qsizetype end = href.indexOf(u'#', start);
    return href.mid(start, end < 0 ? -1 : end - start);
}

QString ReaderTOCModel::fileName(const QString &href)
{
    const QStringList parts = filePath(href).split(u'/', Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

QList<bool> ReaderTOCModel::currentEntries(const QList<ReaderTOCEntry> &entries,
                                           const std::optional<QString> &currentHref)
{
    QList<bool> current(entries.size(), false);
    if (!currentHref || currentHref->isEmpty())
        return current;
    const QString path = filePath(*currentHref);
    // One exact match anywhere switches the whole list to path comparison. With "Text/ch1.xhtml"
    // current, the entries "Text/ch1.xhtml" and "Notes/ch1.xhtml" mark only the first; without the
    // first, the second is marked by its name.
    bool exact = false;
    for (const ReaderTOCEntry &entry : entries)
        exact = exact || filePath(entry.href) == path;
    const QString name = fileName(path);
    for (qsizetype i = 0; i < entries.size(); ++i)
        current[i] = exact ? filePath(entries.at(i).href) == path : fileName(entries.at(i).href) == name;
    return current;
}

} // namespace tobrin
