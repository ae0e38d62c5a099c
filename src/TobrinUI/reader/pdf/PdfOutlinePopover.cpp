/*
 * Shows a PDF's outline as a popup list and reports the entry the reader picks. The list model
 * holds the flat entries and works out the active row from the current page, whichever of the two
 * is set first; the delegate draws each row from the model's roles, with depth as an indent and
 * the page number at the right. Whether an entry can be chosen is decided in flags(), and painting
 * and choosing both follow it. The popover places itself, starts the keyboard at the active row
 * and signals a choice or its closing to its owner.
 */
#include "reader/pdf/PdfOutlinePopover.h"

#include "kit/CatalogTheme.h"
#include "kit/ScreenPlacement.h"
#include "reader/ReaderTheme.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace tobrin {

namespace {

constexpr int rowPadding = 6;
constexpr int sidePadding = 10;
constexpr int numberGap = 8;
constexpr int maxLabelLines = 2;

QFont labelFont(const QFont &base, bool active)
{
    QFont font = base;
    font.setWeight(active ? QFont::DemiBold : QFont::Normal);
    return font;
}

// Slightly smaller than the label but not below 6 points; at a base of 10 points it is 8.5. A font
// sized in pixels reports -1 points and so gets the minimum.
QFont numberFont(const QFont &base)
{
    QFont font = base;
    font.setPointSizeF(std::max(6.0, base.pointSizeF() * 0.85));
    font.setStyleHint(QFont::Monospace);
    font.setFamily(QStringLiteral("monospace"));
    return font;
}

// The label laid out in `width`, at most two lines, the second elided when more would follow.
QStringList labelLines(const QString &label, const QFont &font, int width)
{
    QStringList lines;
    QTextLayout layout(label, font);
    layout.beginLayout();
    while (lines.size() < maxLabelLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width decides where the line breaks, so the line's start and length are read only
        // after it is set.
        line.setLineWidth(width);
        const QString text = label.mid(line.textStart(), line.textLength());
        // On the last line allowed, with text still to come, everything left is elided at once;
        // the wrapped piece alone would end without a sign that more follows.
        if (lines.size() == maxLabelLines - 1 && line.textStart() + line.textLength() < label.size()) {
            lines.append(QFontMetrics(font).elidedText(label.mid(line.textStart()), Qt::ElideRight, width));
            break;
        }
        lines.append(text.trimmed());
    }
    layout.endLayout();
    return lines;
}

} // namespace

// The active row is worked out anew inside the reset, since the old row number may point past the
// new entries.
void PdfOutlineListModel::setEntries(std::vector<PdfOutlineEntry> entries)
{
    beginResetModel();
    m_entries = std::move(entries);
    m_active = PdfOutline::activeEntry(m_entries, m_currentPage);
    endResetModel();
}

// Called as pages turn, so it stays quiet while the same entry is active. Otherwise just the row
// losing the mark and the row gaining it are repainted, and either may be absent.
void PdfOutlineListModel::setCurrentPage(int page)
{
    m_currentPage = page;
    const std::optional<qsizetype> active = PdfOutline::activeEntry(m_entries, page);
    if (active == m_active)
        return;
    const std::optional<qsizetype> previous = m_active;
    m_active = active;
    for (const std::optional<qsizetype> &row : {previous, active}) {
        if (row)
            emit dataChanged(index(int(*row)), index(int(*row)), {ActiveRole});
    }
}

std::optional<int> PdfOutlineListModel::activeRow() const
{
    if (!m_active)
        return std::nullopt;
    return int(*m_active);
}

int PdfOutlineListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has no children under a row; nesting is told by DepthRole alone.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant PdfOutlineListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_entries.size()))
        return {};
    const PdfOutlineEntry &entry = m_entries[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return entry.label;
    case DepthRole:
        return entry.depth;
    case PageNumberRole:
        // Pages are counted from 0 inside and from 1 on screen: index 3 shows as 4. An invalid
        // value tells the delegate to draw no number.
        return entry.pageIndex ? QVariant(*entry.pageIndex + 1) : QVariant();
    case ActiveRole:
        return m_active && *m_active == index.row();
    default:
        return {};
    }
}

Qt::ItemFlags PdfOutlineListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= int(m_entries.size()))
        return Qt::NoItemFlags;
    // An entry that leads nowhere cannot be chosen.
    if (!m_entries[size_t(index.row())].hasDestination())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

double PdfOutlineDelegate::opacity(const QModelIndex &index)
{
    return index.flags().testFlag(Qt::ItemIsEnabled) ? 1.0 : disabledOpacity;
}

// The page number is drawn first because its width sets how much room the label has. Pen, font and
// opacity are changed between save() and restore(), so they do not leak into the focus ring or the
// next row.
void PdfOutlineDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
    const bool active = index.data(PdfOutlineListModel::ActiveRole).toBool();
    const QVariant number = index.data(PdfOutlineListModel::PageNumberRole);
    const QRect area = option.rect.adjusted(sidePadding, rowPadding, -sidePadding, -rowPadding);

    painter->save();
    painter->setOpacity(opacity(index));
    // Hover is shown only on rows that can be chosen. The exact comparison holds because opacity()
    // returns the literal 1.0 for them.
    if (option.state.testFlag(QStyle::State_MouseOver) && opacity(index) == 1.0)
        painter->fillRect(option.rect, option.palette.color(QPalette::Midlight));
    const QColor ink = active ? ReaderPalette::accent() : option.palette.color(QPalette::Text);
    QColor secondary = ink;
    secondary.setAlphaF(0.6f);

    int labelRight = area.right();
    if (number.isValid()) {
        const QFont font = numberFont(option.font);
        const QString text = QString::number(number.toInt());
        const int width = QFontMetrics(font).horizontalAdvance(text);
        painter->setFont(font);
        painter->setPen(secondary);
        // The box is one line high, so the number stands beside the label's first line even when
        // the label takes two.
        painter->drawText(QRect(area.right() - width, area.top(), width, QFontMetrics(font).height()),
                          Qt::AlignRight | Qt::AlignVCenter, text);
        labelRight -= width + numberGap;
    }
    const QFont font = labelFont(option.font, active);
    const int left = area.left() + indent(index.data(PdfOutlineListModel::DepthRole).toInt(), area.width());
    // A deep indent in a narrow list could leave nothing; the layout still gets a width of at
    // least 1.
    const int width = std::max(1, labelRight - left);
    painter->setFont(font);
    painter->setPen(ink);
    const QFontMetrics metrics(font);
    int y = area.top();
    for (const QString &line : labelLines(index.data().toString(), font, width)) {
        painter->drawText(QRect(left, y, width, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += metrics.lineSpacing();
    }
    painter->restore();
    // The row the keyboard is on: the popover's keys act at once (arrows, typing, Return), so
    // it shows whenever the list has the focus, which it has while it shows.
    if (option.state.testFlag(QStyle::State_HasFocus))
        CatalogTheme::paintFocusRing(*painter, QRectF(option.rect).adjusted(2, 1, -2, -1), 4, option.palette);
}

QSize PdfOutlineDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Measured in the heavier weight whether or not the row is active, so its height does not
    // depend on which page is shown.
    const QFont font = labelFont(option.font, true);
    // Before the list has been laid out the rectangle may be empty or tiny; 120 keeps labels from
    // being measured in almost no width.
    const int rowWidth = std::max(120, option.rect.width()) - 2 * sidePadding;
    // A fixed 40 is set aside for the page number. A row 360 wide has 340 between its paddings,
    // and its label is measured in 300 less the indent.
    const int width = rowWidth - indent(index.data(PdfOutlineListModel::DepthRole).toInt(), rowWidth) - 40;
    const qsizetype lines =
        std::max<qsizetype>(1, labelLines(index.data().toString(), font, std::max(1, width)).size());
    const QFontMetrics metrics(font);
    return {std::max(1, option.rect.width()), int(lines) * metrics.lineSpacing() + 2 * rowPadding};
}

PdfOutlinePopover::PdfOutlinePopover(QWidget *parent)
    : QWidget(parent, Qt::Popup)
    , m_model(new PdfOutlineListModel(this))
    , m_list(new QListView(this))
{
    setObjectName(QStringLiteral("pdfOutlinePopover"));
    setMinimumSize(320, 360);
    resize(360, 440);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *title = new QLabel(tr("Contents"), this);
    title->setTextFormat(Qt::PlainText);
    QFont headline = title->font();
    headline.setWeight(QFont::DemiBold);
    headline.setPointSizeF(headline.pointSizeF() * 1.1);
    title->setFont(headline);
    title->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(title);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    layout->addWidget(divider);

    m_list->setObjectName(QStringLiteral("pdfOutlineList"));
    m_list->setAccessibleName(tr("Contents"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setModel(m_model);
    // A view does not take ownership of its delegate, so the list is made its parent and deletes
    // it.
    m_list->setItemDelegate(new PdfOutlineDelegate(m_list));
    // Rows are one or two lines high; uniform sizes would let the view apply one row's height to
    // the others.
    m_list->setUniformItemSizes(false);
    m_list->setMouseTracking(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Label wrapping depends on the width, so the rows are laid out again when the list is
    // resized.
    m_list->setResizeMode(QListView::Adjust);
    m_list->setWordWrap(true);
    layout->addWidget(m_list, 1);

    connect(m_list, &QListView::clicked, this, &PdfOutlinePopover::choose);
    // Covers the keyboard: Return on the current row activates it.
    connect(m_list, &QListView::activated, this, &PdfOutlinePopover::choose);
}

void PdfOutlinePopover::popUp(QPoint globalPosition)
{
    placeOnScreen(this, parentWidget(), globalPosition);
    show();
    // The keys start from the entry of the page shown: arrows move from it, typing finds an
    // entry by its label, Return goes there and Escape closes.
    if (const std::optional<int> row = m_model->activeRow()) {
        // The active entry has a page by definition, so its row is enabled and can be current.
        // With no active entry the list's current row is left as it was.
        m_list->setCurrentIndex(m_model->index(*row));
        m_list->scrollTo(m_model->index(*row), QAbstractItemView::PositionAtCenter);
    }
    m_list->setFocus(Qt::PopupFocusReason);
}

// Tied to hiding itself, so the owner hears of it however the popup was closed: by Escape, by a
// click outside or from code.
void PdfOutlinePopover::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    emit closed();
}

void PdfOutlinePopover::choose(const QModelIndex &index)
{
    // The enabled flag also proves that the row lies within the entries, which the lookup below
    // relies on.
    if (!index.isValid() || !index.flags().testFlag(Qt::ItemIsEnabled))
        return;
    // Only reports the choice; neither moving to the page nor hiding the popover happens here.
    emit entryChosen(m_model->entries()[size_t(index.row())]);
}

} // namespace tobrin
