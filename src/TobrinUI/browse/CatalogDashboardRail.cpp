/*
 * Builds a sideways-scrolling row of book covers and the clickable cells in it. The rail keeps the
 * books, their meta texts and the cover width; setBooks() and setCoverWidth() compare new values
 * with the kept ones and call rebuild() only on a difference. rebuild() makes the cells anew and
 * fixes the scroll area's height to the tallest of them. A cell reports its paint events to its
 * cover request and opens its book in the store on a click or a key. Rail and cell hold the store
 * through a QPointer and test it before use.
 */
#include "browse/CatalogDashboardRail.h"

#include "browse/CatalogBookCell.h"
#include "browse/CatalogMenuItem.h"
#include "kit/CatalogCoverArtwork.h"
#include "kit/CatalogElidedLabel.h"
#include "kit/CatalogTheme.h"
#include "kit/CoverProgressHairline.h"
#include "kit/LayoutItems.h"
#include "kit/StoreTasks.h"
#include "store/CatalogStore.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tobrin {

namespace {

// The cover with the reading-progress hairline over its bottom edge.
class HairlinedCover : public CatalogCoverArtwork {
public:
    HairlinedCover(CatalogCoverImages *images, std::optional<double> progress, QWidget *parent)
        : CatalogCoverArtwork(images, parent)
        , m_progress(progress)
    {
        // With no text for the progress, the accessible description is left as it was.
        const QString spoken = CoverProgressHairline::accessibleText(progress);
        if (!spoken.isEmpty())
            setAccessibleDescription(spoken);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // The base class paints first, so that the hairline lies over the artwork, and it is
        // finished before the painter below opens: a widget takes only one active painter at a
        // time.
        CatalogCoverArtwork::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        CoverProgressHairline::paint(painter, QRectF(rect()), m_progress);
    }

private:
    std::optional<double> m_progress;
};

} // namespace

CatalogDashboardCell::CatalogDashboardCell(CatalogStore &store, CatalogCoverImages &images, const BookSummary &book,
                                           int width, const QString &meta, QWidget *parent)
    : QWidget(parent)
    , m_store(&store)
    , m_book(book)
    , m_coverRequest(*this, store, book)
{
    setObjectName(QStringLiteral("dashboardCell%1").arg(book.id));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(plainToolTip(toolTipText(book)));
    setAccessibleName(toolTipText(book));

    // The progress is read once, here; the cover keeps this value for as long as the cell lives.
    auto *cover = new HairlinedCover(&images, store.shownProgress(book).percent, this);
    cover->setBook(book.id, book.coverRevision());
    m_meta = CatalogBookCell::layOut(*this, cover, book.title, meta, width, QStringLiteral("dashboardCell"));
}

QString CatalogDashboardCell::meta() const
{
    return m_meta->text();
}

QString CatalogDashboardCell::toolTipText(const BookSummary &book)
{
    return CatalogBookCell::toolTipText(book);
}

void CatalogDashboardCell::mousePressEvent(QMouseEvent *event)
{
    // Accepting the left press makes this cell the mouse grabber, so the release comes here too.
    // The base class would ignore the press and let it travel to the parent.
    if (event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void CatalogDashboardCell::mouseReleaseEvent(QMouseEvent *event)
{
    // The grab delivers the release even when the pointer has left the cell; the test on rect()
    // lets the user drag off the cover to cancel the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        open();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void CatalogDashboardCell::keyPressEvent(QKeyEvent *event)
{
    // Key_Enter is the keypad's key, apart from Key_Return. Other keys go to the base class, which
    // ignores them, so a parent can still use them for scrolling.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        open();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CatalogDashboardCell::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    CatalogBookCell::paintFocus(*this);
    // Told on each paint, so a cell scrolled out of sight, which is not painted, reports nothing
    // until it comes into view.
    m_coverRequest.painted();
}

void CatalogDashboardCell::open()
{
    if (m_store)
        m_store->openBook(m_book);
}

CatalogDashboardRail::CatalogDashboardRail(CatalogStore &store, CatalogCoverImages &images, const QString &title,
                                           QWidget *parent)
    : QWidget(parent)
    , m_store(&store)
    , m_images(images)
{
    // An empty title makes no label: m_title stays null, and later uses must test it.
    if (!title.isEmpty()) {
        m_title = new QLabel(title, this);
        m_title->setObjectName(QStringLiteral("railTitle"));
        m_title->setTextFormat(Qt::PlainText);
        m_title->setFont(CatalogTheme::displayTitle());
    }
    m_scroll = new QScrollArea(this);
    // No frame and no bars: the viewport then gets the whole of the height that rebuild() fixes.
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Scrolled by wheel, trackpad and the focus moving along it, without a bar under the covers;
    // Tab goes to the covers, not to the row that holds them.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_row = new QWidget(m_scroll);
    m_row->setAutoFillBackground(false);
    m_rowLayout = new QHBoxLayout(m_row);
    m_rowLayout->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    m_scroll->setWidget(m_row);
    // Must follow setWidget(), which turns autoFillBackground on for the widget it takes.
    CatalogTheme::showThrough(m_scroll);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    if (m_title)
        layout->addWidget(m_title);
    layout->addWidget(m_scroll);
    setCompact(false);
}

void CatalogDashboardRail::setBooks(const std::vector<BookSummary> &books, const Meta &meta)
{
    // The texts are worked out before the comparison because they can change while the books do
    // not: an age such as "2m" grows with time. They stay parallel to the books, and rebuild()
    // pairs the two by index.
    QStringList texts;
    for (const BookSummary &book : books)
        texts << meta(book);
    if (books == m_books && texts == m_metaTexts)
        return;
    m_books = books;
    m_metaTexts = texts;
    rebuild();
}

void CatalogDashboardRail::setCompact(bool compact)
{
    m_compact = compact;
    const int margin = compact ? 16 : 32;
    if (m_title)
        m_title->setContentsMargins(margin, 0, margin, 0);
    // The top and bottom margins are 4 in both modes. The fixed height from rebuild() includes
    // them, so switching modes needs no rebuild.
    m_rowLayout->setContentsMargins(margin, 4, margin, 4);
    m_rowLayout->setSpacing(compact ? 12 : 16);
}

void CatalogDashboardRail::setCoverWidth(int width)
{
    if (width == m_coverWidth)
        return;
    m_coverWidth = width;
    rebuild();
}

std::vector<CatalogDashboardCell *> CatalogDashboardRail::cells() const
{
    std::vector<CatalogDashboardCell *> found;
    for (int i = 0; i < m_rowLayout->count(); ++i) {
        // The stretch at the end of the row is an item without a widget; the cast gives null for
        // it and it is skipped.
        if (auto *cell = qobject_cast<CatalogDashboardCell *>(m_rowLayout->itemAt(i)->widget()))
            found.push_back(cell);
    }
    return found;
}

void CatalogDashboardRail::rebuild()
{
    removeLayoutItemsLater(*m_rowLayout);
    if (!m_store)
        return;
    // Measured from the cells themselves: cells made in a rail already on screen stay hidden until
    // the layout shows them from the event loop, and the row's layout leaves hidden cells out.
    int cellHeight = 0;
    for (std::size_t i = 0; i < m_books.size(); ++i) {
        auto *cell =
            new CatalogDashboardCell(*m_store, m_images, m_books[i], m_coverWidth, m_metaTexts.at(qsizetype(i)), m_row);
        m_rowLayout->addWidget(cell);
        // At the cell's own (fixed) width: a title that wraps to two lines there needs the room
        // that its size hint, worked out for a wider label, leaves out.
        const int height =
            cell->hasHeightForWidth() ? cell->heightForWidth(cell->maximumWidth()) : cell->sizeHint().height();
        cellHeight = std::max(cellHeight, height);
    }
    // Takes the width left over, so a few cells stay together at the leading edge instead of
    // spreading.
    m_rowLayout->addStretch(1);
    if (cellHeight > 0) {
        const QMargins margins = m_rowLayout->contentsMargins();
        cellHeight += margins.top() + margins.bottom();
    }
    // Tallest cell plus margins: cells of 240 and 260 give 260 + 4 + 4 = 268. Without cells the
    // height is 0 and the row takes no room.
    m_scroll->setFixedHeight(cellHeight);
}

} // namespace tobrin
