#pragma once

#include "ReaderTOCEntry.h"

#include <QAbstractListModel>

#include <optional>

namespace tobrin {

// The contents entries as a list model: the label (plain text) for display, the nesting depth
// and whether the entry points into the reader's current content file.
class ReaderTOCModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { DepthRole = Qt::UserRole + 1, IsCurrentRole, HrefRole };

    explicit ReaderTOCModel(QObject *parent = nullptr);

    void setEntries(QList<ReaderTOCEntry> entries, std::optional<QString> currentHref);
    const QList<ReaderTOCEntry> &entries() const { return m_entries; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    // An entry that leads nowhere is shown disabled: it cannot be chosen.
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // What the sheet says of an entry that leads nowhere.
    static QString nowhereText();
    QHash<int, QByteArray> roleNames() const override;

    // The part of an href before its fragment ("Text/ch1.xhtml#s2" gives "Text/ch1.xhtml"; an
    // href that starts with "#" gives its fragment).
    static QString filePath(const QString &href);
    // The last path component of filePath ("OEBPS/Text/ch1.xhtml#s2" gives "ch1.xhtml").
    static QString fileName(const QString &href);
    // For each entry, whether it is current: every entry whose path equals the current href's
    // path, or, when no entry's path matches exactly, every entry with the same file name.
    // Fragments never count; no current href marks nothing.
    static QList<bool> currentEntries(const QList<ReaderTOCEntry> &entries, const std::optional<QString> &currentHref);

private:
    QList<ReaderTOCEntry> m_entries;
    QList<bool> m_current;
};

} // namespace tobrin
