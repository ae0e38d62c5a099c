#include "shell/CatalogLibraryHome.h"

#include "kit/CatalogTheme.h"
#include "kit/StoreTasks.h"
#include "kit/SymbolIcons.h"
#include "shell/CatalogLibraryHomeModel.h"
#include "store/CatalogStore.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace tobrin {

namespace {

using Kind = CatalogLibraryHomeModel::Kind;

// Draws a row: the highlight tint, the symbol and title, and the count at the trailing edge.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The symbol in the secondary text colour of the palette it is painted with.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const QString symbol = index.data(CatalogLibraryHomeModel::SymbolRole).toString();
        if (symbol.isEmpty())
            return;
        // The size is the list's icon size, which the view put in the option.
        option->icon = SymbolIcons::icon(symbol, CatalogTheme::secondaryText(option->palette));
        option->features |= QStyleOptionViewItem::HasDecoration;
    }

public:
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const auto kind = Kind(index.data(CatalogLibraryHomeModel::KindRole).toInt());
        if (index.data(CatalogLibraryHomeModel::HighlightedRole).toBool()) {
            QColor tint = opt.palette.color(QPalette::Highlight);
            tint.setAlphaF(0.13);
            painter->fillRect(opt.rect, tint);
        }
        // The list's own selection is only the keyboard's place; the highlight above is the
        // store's.
        opt.state &= ~QStyle::State_Selected;
        if (kind == Kind::header || kind == Kind::emptyText)
            opt.palette.setColor(QPalette::Text, opt.palette.color(QPalette::PlaceholderText));

        const QVariant count = index.data(CatalogLibraryHomeModel::CountRole);
        const QString countText = count.isValid() ? QLocale().toString(count.toLongLong()) : QString();
        QFont countFont = opt.font;
        countFont.setPointSizeF(countFont.pointSizeF() * 0.85);
        const int countWidth = countText.isEmpty() ? 0 : QFontMetrics(countFont).horizontalAdvance(countText) + 9;
        opt.rect.setRight(opt.rect.right() - countWidth);
        QStyledItemDelegate::paint(painter, opt, index);
        if (!countText.isEmpty()) {
            painter->save();
            painter->setFont(countFont);
            painter->setPen(opt.palette.color(QPalette::PlaceholderText));
            const QRect countRect(opt.rect.right(), option.rect.top(), countWidth - 4, option.rect.height());
            painter->drawText(countRect, Qt::AlignRight | Qt::AlignVCenter, countText);
            painter->restore();
        }
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(std::max(size.height(), 26));
        return size;
    }
};

// The footer's caption. It is as tall in every connection state: as tall as its longest text,
// the one that adds "readable now", needs at its width. A caption that took a second line only
// when the server went away would take that line from the list above it and push its last
// entries out of view.
class FooterCaption : public QLabel {
public:
    using QLabel::QLabel;

    void setTexts(const QString &text, const QString &longest)
    {
        m_longest = longest;
        setText(text);
        updateGeometry();
    }

    int heightForWidth(int width) const override
    {
        const QMargins margins = contentsMargins();
        const int inner = std::max(0, width - margins.left() - margins.right() - 2 * margin());
        const QRect longest =
            fontMetrics().boundingRect(QRect(0, 0, inner, 100000), int(alignment()) | Qt::TextWordWrap, m_longest);
        return std::max(QLabel::heightForWidth(width),
                        longest.height() + margins.top() + margins.bottom() + 2 * margin());
    }

private:
    QString m_longest;
};

// Return activates the current row; everything else is the list's.
class SidebarList : public QListView {
public:
    explicit SidebarList(CatalogLibraryHome *home)
        : QListView(home)
        , m_home(home)
    {
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
            m_home->activate(currentIndex());
            return;
        }
        QListView::keyPressEvent(event);
    }

private:
    CatalogLibraryHome *m_home;
};

} // namespace

CatalogLibraryHome::CatalogLibraryHome(CatalogStore &store, SelectSection select, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_select(std::move(select))
    , m_model(new CatalogLibraryHomeModel(store, this))
    , m_list(new SidebarList(this))
    , m_footer(new FooterCaption(this))
{
    setObjectName(QStringLiteral("catalogLibraryHome"));
    m_list->setObjectName(QStringLiteral("sidebarList"));
    setFocusProxy(m_list);
    m_list->setAccessibleName(QStringLiteral("Tobrin"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new RowDelegate(m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setIconSize(QSize(16, 16));

    m_footer->setObjectName(QStringLiteral("onDeviceFooter"));
    m_footer->setTextFormat(Qt::PlainText);
    m_footer->setContentsMargins(14, 9, 14, 9);
    // A narrow sidebar breaks the caption between words, never inside one.
    m_footer->setWordWrap(true);
    QFont caption = m_footer->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_footer->setFont(caption);
    const auto updateFooter = [this] {
        static_cast<FooterCaption *>(m_footer)->setTexts(
            m_store.onDeviceSidebarCaption(), CatalogStore::onDeviceCaption(m_store.onDeviceBookIDs().size(), true));
    };
    updateFooter();
    connect(&m_store, &CatalogStoreState::onDeviceBookIDsChanged, m_footer, updateFooter);
    connect(&m_store, &CatalogStoreState::connectionStateChanged, m_footer, updateFooter);
    connect(&m_store, &CatalogStore::storeChanged, m_footer, updateFooter);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_footer);

    connect(m_list, &QListView::clicked, this, &CatalogLibraryHome::activate);

    // The rows are rebuilt as the store publishes (while the first load arrives, too): the
    // keyboard's place stays on the same row, so the arrow keys go on from where they were.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        const QModelIndex current = m_list->currentIndex();
        m_keptRow = current.isValid() ? std::optional(m_model->row(current.row())) : std::nullopt;
    });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        if (!m_keptRow)
            return;
        const CatalogLibraryHomeModel::Row kept = *std::exchange(m_keptRow, std::nullopt);
        for (int i = 0; i < m_model->rowCount(); ++i) {
            const CatalogLibraryHomeModel::Row row = m_model->row(i);
            if (row.kind == kept.kind && row.title == kept.title && row.section == kept.section &&
                row.scope == kept.scope) {
                m_list->selectionModel()->setCurrentIndex(m_model->index(i), QItemSelectionModel::ClearAndSelect);
                return;
            }
        }
    });
}

CatalogLibraryHome::~CatalogLibraryHome() = default;

void CatalogLibraryHome::activate(const QModelIndex &index)
{
    if (!index.isValid() || index.model() != m_model)
        return;
    const CatalogLibraryHomeModel::Row row = m_model->row(index.row());
    if (row.kind == Kind::section) {
        if (m_select)
            m_select(row.section);
    } else if (row.kind == Kind::collection) {
        startDetached(m_store.openSidebarCollection(row.title, row.scope, BookSort::title, SortDirection::ascending));
    }
}

} // namespace tobrin
