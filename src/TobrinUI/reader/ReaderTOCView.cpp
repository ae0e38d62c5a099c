#include "ReaderTOCView.h"

#include "ReaderTOCModel.h"
#include "ReaderTheme.h"
#include "kit/ScreenPlacement.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace tobrin {

namespace {

// Paints a row: the label indented by its depth, at most two lines, and a checkmark in the
// accent colour at the trailing edge of the current entries. The label is wrapped in the room
// the indent and the checkmark leave it, so that no row is ever wider than the list: the list
// gives every row the width of its widest, and a wider row would carry each checkmark past the
// sheet's edge.
class TOCDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem label = option;
        label.rect = labelRect(option.rect, index);
        label.textElideMode = Qt::ElideRight;
        QStyledItemDelegate::paint(painter, label, index);
        if (!index.data(ReaderTOCModel::IsCurrentRole).toBool())
            return;
        painter->save();
        QFont font = option.font;
        font.setWeight(QFont::DemiBold);
        painter->setFont(font);
        painter->setPen(ReaderPalette::accent());
        painter->drawText(ReaderTOCView::checkmarkRect(option.rect), Qt::AlignCenter, QStringLiteral("\u2713"));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The row is as wide as the list shows it; its label wraps in what is left of that.
        int rowWidth = option.rect.width();
        if (const auto *view = qobject_cast<const QAbstractItemView *>(option.widget))
            rowWidth = view->viewport()->width();
        QStyleOptionViewItem label = option;
        label.rect = labelRect(QRect(0, 0, std::max(rowWidth, 1), QWIDGETSIZE_MAX), index);
        label.features |= QStyleOptionViewItem::WrapText;
        QSize size = QStyledItemDelegate::sizeHint(label, index);
        const int lineHeight = option.fontMetrics.lineSpacing();
        size.setHeight(std::min(size.height(), 2 * lineHeight + 8));
        size.setWidth(std::min(size.width() + rowWidth - label.rect.width(), rowWidth));
        return size;
    }

private:
    // The label's part of a row: past the indent, before the checkmark and the gap beside it.
    static QRect labelRect(const QRect &row, const QModelIndex &index)
    {
        const int indent = ReaderTOCView::indent(index.data(ReaderTOCModel::DepthRole).toInt(), row.width());
        QRect rect = row.adjusted(indent, 0, -(ReaderTOCView::checkmarkWidth + ReaderTOCView::checkmarkGap), 0);
        rect.setWidth(std::max(rect.width(), 1));
        return rect;
    }
};

} // namespace

ReaderTOCView::ReaderTOCView(QList<ReaderTOCEntry> items, std::optional<QString> currentHref, SelectHandler onSelect,
                             QWidget *parent)
    : QDialog(parent)
    , m_model(new ReaderTOCModel(this))
    , m_list(new QListView(this))
    , m_stack(new QStackedWidget(this))
    , m_onSelect(std::move(onSelect))
{
    setObjectName(QStringLiteral("readerContents"));
    setWindowTitle(tr("Contents"));
    setWindowModality(Qt::WindowModal);
    // The reader window's page palette reaches its dialogs.
    setAttribute(Qt::WA_WindowPropagation);
    setMinimumSize(340, 320);
    resize(400, 520);

    m_list->setObjectName(QStringLiteral("readerContentsList"));
    m_list->setAccessibleName(tr("Contents"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new TOCDelegate(m_list));
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setWordWrap(true);
    m_list->setTextElideMode(Qt::ElideRight);
    m_list->setUniformItemSizes(false);
    connect(m_list, &QListView::clicked, this, &ReaderTOCView::choose);
    connect(m_list, &QListView::activated, this, &ReaderTOCView::choose);

    auto *empty = new QWidget(this);
    empty->setObjectName(QStringLiteral("readerContentsEmpty"));
    auto *emptyLayout = new QVBoxLayout(empty);
    auto *emptyTitle = new QLabel(tr("No table of contents"), empty);
    auto *emptyText = new QLabel(tr("This book doesn’t provide a contents list."), empty);
    for (QLabel *label : {emptyTitle, emptyText}) {
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
    }
    QFont titleFont = emptyTitle->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setWeight(QFont::DemiBold);
    emptyTitle->setFont(titleFont);
    emptyText->setForegroundRole(QPalette::PlaceholderText);
    emptyLayout->addStretch();
    emptyLayout->addWidget(emptyTitle);
    emptyLayout->addWidget(emptyText);
    emptyLayout->addStretch();

    m_stack->addWidget(m_list);
    m_stack->addWidget(empty);

    // Said in the sheet when an entry that leads nowhere is chosen; the sheet stays open.
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("readerContentsNote"));
    m_note->setTextFormat(Qt::PlainText);
    m_note->setWordWrap(true);
    m_note->hide();

    auto *buttons = new QDialogButtonBox(this);
    m_done = buttons->addButton(tr("Done"), QDialogButtonBox::AcceptRole);
    m_done->setObjectName(QStringLiteral("readerContentsDone"));
    m_done->setAccessibleName(tr("Done"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_stack, 1);
    layout->addWidget(m_note);
    layout->addWidget(buttons);

    setItems(std::move(items), std::move(currentHref));
}

void ReaderTOCView::setItems(QList<ReaderTOCEntry> items, std::optional<QString> currentHref)
{
    m_model->setEntries(std::move(items), std::move(currentHref));
    m_stack->setCurrentIndex(m_model->rowCount() == 0 ? 1 : 0);
}

bool ReaderTOCView::showsEmptyState() const
{
    return m_stack->currentIndex() == 1;
}

void ReaderTOCView::choose(const QModelIndex &index)
{
    // A click may also activate the row; the first of the two chooses.
    if (m_chosen || !index.isValid())
        return;
    const ReaderTOCEntry entry = m_model->entries().at(index.row());
    if (entry.leadsNowhere) {
        m_note->setText(ReaderTOCModel::nowhereText());
        m_note->show();
        return;
    }
    m_chosen = true;
    const QPointer<ReaderTOCView> self(this);
    if (m_onSelect)
        m_onSelect(entry);
    if (self)
        accept();
}

QLabel *ReaderTOCView::note() const
{
    return m_note->isVisible() ? m_note : nullptr;
}

void ReaderTOCView::showEvent(QShowEvent *event)
{
    m_chosen = false;
    m_note->hide();
    QDialog::showEvent(event);
    // Over the middle of the reader, and whole on its screen however long the list is.
    if (const QWidget *reader = parentWidget()) {
        const QRect area(reader->mapToGlobal(QPoint(0, 0)), reader->size());
        placeOnScreen(this, reader, area.center() - QPoint(width() / 2, height() / 2));
    }
    // The keys start at the entry of the place read: arrows move from it, typing finds an entry
    // by its label, Return goes there and Escape closes.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QModelIndex index = m_model->index(row);
        if (index.data(ReaderTOCModel::IsCurrentRole).toBool()) {
            m_list->setCurrentIndex(index);
            m_list->scrollTo(index, QAbstractItemView::PositionAtCenter);
            break;
        }
    }
    m_list->setFocus(Qt::PopupFocusReason);
}

} // namespace tobrin
