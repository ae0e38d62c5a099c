#pragma once

#include "ReaderTOCEntry.h"

#include <QDialog>
#include <QRect>

#include <algorithm>
#include <functional>
#include <optional>

class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;

namespace tobrin {

class ReaderTOCModel;

// The contents sheet of the EPUB reader: a window-modal dialog listing the book's contents,
// marking the entries of the current location. Choosing an entry calls onSelect with it and
// then closes the sheet; "Done" closes it without a choice.
class ReaderTOCView : public QDialog {
    Q_OBJECT

public:
    using SelectHandler = std::function<void(const ReaderTOCEntry &)>;

    static constexpr int indentPerLevel = 14;
    // A row's indent for its depth: a deep entry is indented no more than half of `rowWidth`, so
    // that its label stays readable.
    static int indent(int depth, int rowWidth) { return std::min(depth * indentPerLevel, std::max(0, rowWidth / 2)); }
    // The checkmark of a current entry stands at the trailing edge of its row, this wide, with
    // at least this gap between it and the label.
    static constexpr int checkmarkWidth = 22;
    static constexpr int checkmarkGap = 8;
    static QRect checkmarkRect(const QRect &row)
    {
        return QRect(row.right() + 1 - checkmarkWidth, row.top(), checkmarkWidth, row.height());
    }

    ReaderTOCView(QList<ReaderTOCEntry> items, std::optional<QString> currentHref, SelectHandler onSelect,
                  QWidget *parent = nullptr);

    // Refreshes the list while the sheet is open.
    void setItems(QList<ReaderTOCEntry> items, std::optional<QString> currentHref);

    ReaderTOCModel *model() const { return m_model; }
    QListView *listView() const { return m_list; }
    QPushButton *doneButton() const { return m_done; }
    // Whether the empty state ("No table of contents") is shown in place of the list.
    bool showsEmptyState() const;
    // The words said under the list (an entry chosen that leads nowhere), while they show.
    QLabel *note() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void choose(const QModelIndex &index);

    ReaderTOCModel *m_model = nullptr;
    QListView *m_list = nullptr;
    QStackedWidget *m_stack = nullptr;
    QPushButton *m_done = nullptr;
    QLabel *m_note = nullptr;
    SelectHandler m_onSelect;
    bool m_chosen = false;
};

} // namespace tobrin
