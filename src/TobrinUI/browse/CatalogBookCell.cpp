/*
 * Builds the column of cover, title and caption that the rail cells share, and asks the store for
 * a cell's cover once that cell is painted. layOut measures and shortens both texts for the given
 * width up front, and paintFocus later draws in the margin layOut leaves round the column. A cell
 * calls paintFocus and painted from its paintEvent. painted only queues the load; a new cover-load
 * generation repaints the cell, which leads back to painted.
 */
#include "browse/CatalogBookCell.h"

#include "kit/CatalogCoverArtwork.h"
#include "kit/CatalogTheme.h"
#include "kit/StoreTasks.h"
#include "store/CatalogStore.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace tobrin {

QString CatalogBookCell::toolTipText(const BookSummary &book)
{
    const QString authors = book.authorLine();
    return authors.isEmpty() ? book.title : book.title + QStringLiteral(" — ") + authors;
}

void CatalogBookCell::paintFocus(QWidget &cell)
{
    if (!CatalogTheme::showsFocus(&cell))
        return;
    QPainter painter(&cell);
    CatalogTheme::paintFocusRing(painter, QRectF(cell.rect()), focusMargin + 2, cell.palette());
}

QStringList CatalogBookCell::titleLines(const QFont &font, const QString &text, int width, int maxLines)
{
    const QFontMetrics metrics(font);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // With maxLines 2, the first pass sees 0 + 1 and appends a normal line, the second sees 1
        // + 1 and takes everything from its start. elidedText leaves that rest alone if it fits.
        // simplified() turns line breaks in it into spaces, so it stays one line.
        if (lines.size() + 1 == maxLines) {
            // The last line there is room for takes the rest, shortened.
            const QString rest = text.mid(line.textStart()).simplified();
            lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    if (lines.isEmpty())
        lines.append(QString());
    return lines;
}

QLabel *CatalogBookCell::layOut(QWidget &cell, CatalogCoverArtwork *cover, const QString &titleText,
                                const QString &meta, int width, const QString &namePrefix)
{
    // The margin counts on both sides: a width of 150 gives a cell 158 wide with a cover of 150 ×
    // 225.
    cell.setFixedWidth(width + 2 * focusMargin);
    cover->setObjectName(namePrefix + QStringLiteral("Cover"));
    cover->setFixedSize(width, qRound(width * 1.5));
    auto *shadow = new QGraphicsDropShadowEffect(cover);
    shadow->setColor(QColor(0, 0, 0, qRound(0.16 * 255)));
    shadow->setBlurRadius(10);
    shadow->setOffset(0, 6);
    cover->setGraphicsEffect(shadow);

    auto *title = new QLabel(&cell);
    title->setObjectName(namePrefix + QStringLiteral("Title"));
    // Left to detect the format itself, QLabel could read a title containing tags as rich text.
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::Medium);
    title->setFont(titleFont);
    // Broken into its lines here rather than wrapped by the label: a wrapping label asks for a
    // height its width does not give it (the cell then squeezed it over the cover), and never
    // breaks a word longer than the cell.
    const QStringList lines = titleLines(title->font(), titleText, width, 2);
    title->setText(lines.join(QLatin1Char('\n')));
    // The label's own text may be cut short and holds line breaks, so screen readers get the full
    // title.
    title->setAccessibleName(titleText);
    // The height is taken after font and text are set: a title of one line gets a lower label, and
    // the caption moves up under it.
    title->setFixedSize(width, title->sizeHint().height());
    title->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    // A click anywhere on the cell is the cell's.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto *metaLabel = new QLabel(&cell);
    metaLabel->setObjectName(namePrefix + QStringLiteral("Meta"));
    metaLabel->setTextFormat(Qt::PlainText);
    metaLabel->setForegroundRole(QPalette::PlaceholderText);
    QFont caption = metaLabel->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    metaLabel->setFont(caption);
    // Measured after setFont, so the cut fits the smaller font. The label does not elide by
    // itself: a text set later on the returned label has to be shortened by whoever sets it.
    metaLabel->setText(metaLabel->fontMetrics().elidedText(meta, Qt::ElideRight, width));
    metaLabel->setAttribute(Qt::WA_TransparentForMouseEvents);

    // The layout installs itself on the cell, so the cell must not have one yet.
    auto *layout = new QVBoxLayout(&cell);
    layout->setContentsMargins(focusMargin, focusMargin, focusMargin, focusMargin);
    layout->setSpacing(6);
    layout->addWidget(cover);
    layout->addWidget(title);
    layout->addWidget(metaLabel);
    // Takes the spare height when the cell is taller than its contents, keeping the column at the
    // top.
    layout->addStretch(1);
    return metaLabel;
}

CatalogCellCoverRequest::CatalogCellCoverRequest(QWidget &cell, CatalogStore &store, const BookSummary &book)
    : m_cell(cell)
    , m_store(&store)
    , m_bookID(book.id)
    , m_revision(book.coverRevision())
{
    QObject::connect(&store, &CatalogStoreState::coverLoadGenerationChanged, &cell, [&cell] { cell.update(); });
}

void CatalogCellCoverRequest::painted()
{
    // Several paints before the event loop runs again make one request, and later paints in the
    // same generation make none.
    if (!m_store || m_queued || m_requestedGeneration == m_store->coverLoadGeneration())
        return;
    m_queued = true;
    // The cell is the timer's context, so a destroyed cell drops the call. The lambda also uses
    // this object, which therefore has to last as long as the cell.
    QTimer::singleShot(0, &m_cell, [this] {
        m_queued = false;
        if (!m_store)
            return;
        // Read now rather than at the paint, so a generation that changed in between is covered by
        // this one load. It is noted before loading starts, so a repaint caused by the load does
        // not ask again.
        m_requestedGeneration = m_store->coverLoadGeneration();
        startDetached(m_store->loadCover(m_bookID, m_revision));
    });
}

} // namespace tobrin
