#pragma once

#include "reader/pdf/PdfOutline.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <algorithm>
#include <optional>
#include <vector>

class QListView;

namespace tobrin {

// The rows of the outline popover: one per outline entry, in outline order, marking the entry
// of the page shown. An entry without a destination is a disabled row.
class PdfOutlineListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        DepthRole = Qt::UserRole + 1,
        PageNumberRole, // the destination's page, counted from 1; invalid without one
        ActiveRole,     // the entry of the page shown
    };

    using QAbstractListModel::QAbstractListModel;

    void setEntries(std::vector<PdfOutlineEntry> entries);
    const std::vector<PdfOutlineEntry> &entries() const { return m_entries; }
    // The page shown, counted from 1; the active row follows it.
    void setCurrentPage(int page);
    std::optional<int> activeRow() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    std::vector<PdfOutlineEntry> m_entries;
    int m_currentPage = 1;
    std::optional<qsizetype> m_active;
};

// Draws an outline row: the label indented by its depth, at most two lines, semibold in the
// accent colour when active; the page number trailing in a secondary colour; a disabled row at
// reduced opacity.
class PdfOutlineDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int indentPerLevel = 14;
    static constexpr double disabledOpacity = 0.45;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Where the label starts, from the row's leading edge; a deep entry is indented no more than
    // half of `rowWidth`, so that its label stays readable.
    static int indent(int depth, int rowWidth) { return std::min(depth * indentPerLevel, std::max(0, rowWidth / 2)); }
    // The opacity a row is drawn at.
    static double opacity(const QModelIndex &index);
};

// The popup that lists the outline under the "Contents" button. Choosing an enabled row emits
// entryChosen; the popup closes by itself when the user clicks elsewhere (closed()).
class PdfOutlinePopover : public QWidget {
    Q_OBJECT
public:
    explicit PdfOutlinePopover(QWidget *parent = nullptr);

    PdfOutlineListModel *listModel() const { return m_model; }
    QListView *listView() const { return m_list; }

    // Shows the popup with its top left corner at `globalPosition`, kept on the screen.
    void popUp(QPoint globalPosition);

signals:
    void entryChosen(const tobrin::PdfOutlineEntry &entry);
    void closed();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void choose(const QModelIndex &index);

    PdfOutlineListModel *m_model = nullptr;
    QListView *m_list = nullptr;
};

} // namespace tobrin
